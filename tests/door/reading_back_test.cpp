// The whole door, for a caller reading back: the live tail below the
// divider while the game's text keeps coming, Tab completing a word from
// what the game wrote, and Ctrl-R finding a line far back as it is typed,
// with Ctrl-C or Ctrl-G putting the view and the line back; a flood during
// all of it. The caller's terminal (libvterm) keeps a scroll region, as the
// start-up probe finds. On 80 x 24 the older text takes rows 0..15, the
// divider row 16 and the tail rows 17..21 (counted from 0).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/script_server.h"

namespace {

constexpr int kDividerRow = 16;
constexpr int kBottomRow = 21;
constexpr int kStatusRow = 22;
constexpr int kInputRow = 23;
const std::string kDivider = [] {
    std::string line;
    for (int i = 0; i < 80; ++i) line += "\u2500";  // CP437 0xC4 on the caller's screen
    return line;
}();

// Starts the door for the game on port, named on the command line, with
// words after it (/ES).
void start_door(DoorHarness& door, const ScriptServer& game,
                const std::vector<std::string>& words = {}) {
    door.write_ini("[mud]\nName=Test MUD\nHost=127.0.0.1\nPort=" + std::to_string(game.port()) +
                   "\n");
    std::vector<std::string> args = {"mud"};
    args.insert(args.end(), words.begin(), words.end());
    door.start(args);
}

std::string numbered_lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

// Waits until a row of the caller's screen reads text.
bool wait_for_row(DoorHarness& door, int row, const std::string& text) {
    return door.wait_for_screen(
        [row, text](const CallerScreen& screen) { return screen.row_text(row) == text; });
}

// Waits until the status line holds text.
bool wait_for_status(DoorHarness& door, const std::string& text) {
    return door.wait_for_screen([text](const CallerScreen& screen) {
        return screen.row_text(kStatusRow).find(text) != std::string::npos;
    });
}

// Waits until a row above the divider holds text.
bool wait_for_older_row_holding(DoorHarness& door, const std::string& text) {
    return door.wait_for_screen([text](const CallerScreen& screen) {
        for (int row = 0; row < kDividerRow; ++row) {
            if (screen.row_text(row).find(text) != std::string::npos) return true;
        }
        return false;
    });
}

// Ctrl-Q and yes: the door leaves the game (named on the command line) and
// ends.
void leave(DoorHarness& door) {
    door.send("\x11y");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
}

// A fight goes on while the caller reads back: its lines arrive below the
// divider, the rows above it stay, and only the tail's region scrolls;
// Enter brings the whole region back to the newest text.
TEST(ReadingBack, AFightsNewLinesArriveBelowTheDivider) {
    ScriptServer game;
    game.send(numbered_lines(1, 100))
        .wait_go()
        .send("The orc hits you. (1)\r\nThe orc hits you. (2)\r\nThe orc hits you. (3)\r\n")
        .expect("\r\n")
        .send("The orc flees.\r\n")
        .wait_closed(30000);
    game.start();
    DoorHarness door;
    start_door(door, game);
    ASSERT_TRUE(door.wait_for_drawn("line 100")) << door.screen_text();

    door.send("\x02");  // Ctrl-B: a page back
    ASSERT_TRUE(wait_for_status(door, "Looking back 21 lines")) << door.screen_text();
    EXPECT_EQ(door.row_text(0), "line 65");
    EXPECT_EQ(door.row_text(kDividerRow - 1), "line 80");
    EXPECT_EQ(door.row_text(kDividerRow), kDivider);
    EXPECT_EQ(door.cell(kDividerRow, 0).pc_attribute(), 0x17);
    EXPECT_EQ(door.row_text(kDividerRow + 1), "line 96");
    EXPECT_EQ(door.row_text(kBottomRow), "line 100");
    std::vector<std::string> older;
    for (int row = 0; row < kDividerRow; ++row) older.push_back(door.row_text(row));

    const size_t before = door.output().size();
    game.go();
    ASSERT_TRUE(wait_for_row(door, kBottomRow, "The orc hits you. (3)")) << door.screen_text();
    ASSERT_TRUE(wait_for_status(door, "Looking back 24 lines")) << door.screen_text();
    for (int row = 0; row < kDividerRow; ++row) EXPECT_EQ(door.row_text(row), older[row]) << row;
    EXPECT_EQ(door.row_text(kDividerRow), kDivider);
    EXPECT_EQ(door.row_text(kDividerRow + 1), "line 99");
    EXPECT_EQ(door.row_text(kBottomRow - 2), "The orc hits you. (1)");
    // The tail scrolled in a region of its own; the older rows were not sent.
    const std::string fight = door.output().substr(before);
    EXPECT_NE(fight.find("\x1b[18;22r"), std::string::npos);
    EXPECT_EQ(fight.find("line 65"), std::string::npos);

    door.send("\r");
    ASSERT_TRUE(wait_for_row(door, kBottomRow, "The orc flees.")) << door.screen_text();
    EXPECT_EQ(door.row_text(kDividerRow), "line 99");
    EXPECT_EQ(door.screen_text().find("Looking back"), std::string::npos);
    leave(door);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
}

// "griz" and Tab give "grizzled", as the game wrote it; Enter sends it.
TEST(ReadingBack, TabCompletesAWordTheGameWrote) {
    ScriptServer game;
    game.send("A grizzled dwarf glares at you.\r\n")
        .expect("look grizzled\r\n")
        .send("He grunts.\r\n")
        .wait_closed(30000);
    game.start();
    DoorHarness door;
    start_door(door, game);
    ASSERT_TRUE(door.wait_for_drawn("glares at you.")) << door.screen_text();
    door.send("look griz");
    ASSERT_TRUE(wait_for_row(door, kInputRow, "> look griz")) << door.screen_text();
    door.send("\t");
    ASSERT_TRUE(wait_for_row(door, kInputRow, "> look grizzled")) << door.screen_text();
    door.send("\r");
    ASSERT_TRUE(door.wait_for_text("He grunts.")) << door.screen_text();
    leave(door);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
}

// Ctrl-R finds a line 200 lines back as its text is typed, the match
// reversed in the middle of the older text; Ctrl-C (or Ctrl-G) puts the view
// and the line being typed back. In Spanish the prompt and the hint are
// Spanish.
TEST(ReadingBack, CtrlRFindsALine200LinesBackAndCtrlCPutsTheViewBack) {
    struct Case {
        const char* name;
        bool spanish;
        const char* cancel;
        const char* prompt;
        const char* header;
        const char* not_found;
    } cases[] = {
        {"English, Ctrl-C", false, "\x03", "Find: ", "Looking back 194 lines", "not found"},
        {"Spanish, Ctrl-G", true, "\x07", "Buscar: ", "194 líneas atrás", "no encontrado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer game;
        game.send(numbered_lines(1, 99) + "A rusty key lies here.\r\n" + numbered_lines(101, 300))
            .expect("get\r\n")
            .wait_closed(30000);
        game.start();
        DoorHarness door;
        start_door(door, game,
                   c.spanish ? std::vector<std::string>{"/ES"} : std::vector<std::string>{});
        ASSERT_TRUE(door.wait_for_drawn("line 300")) << door.screen_text();
        door.send("get\x12");  // a line begun, then Ctrl-R
        const std::string prompt = c.prompt;
        ASSERT_TRUE(wait_for_row(door, kInputRow, prompt.substr(0, prompt.size() - 1)))
            << door.screen_text();

        // The only game line with an "r" in it is found at the first letter.
        for (const std::string typed : {"r", "ru", "rus", "rust", "rusty"}) {
            SCOPED_TRACE(typed);
            door.send(typed.substr(typed.size() - 1));
            ASSERT_TRUE(wait_for_row(door, kInputRow, prompt + typed)) << door.screen_text();
            ASSERT_TRUE(wait_for_row(door, 8, "A rusty key lies here.")) << door.screen_text();
        }
        ASSERT_TRUE(wait_for_status(door, c.header)) << door.screen_text();
        EXPECT_EQ(door.cell(8, 2).pc_attribute(), 0x70);  // the match, reversed
        EXPECT_EQ(door.cell(8, 6).pc_attribute(), 0x70);
        EXPECT_EQ(door.cell(8, 7).pc_attribute(), 0x07);
        EXPECT_EQ(door.row_text(kBottomRow), "line 300");

        door.send("z");  // "rustyz" is nowhere: the hint says so, the view stays
        ASSERT_TRUE(wait_for_status(door, c.not_found)) << door.screen_text();
        EXPECT_EQ(door.row_text(8), "A rusty key lies here.");

        door.send(c.cancel);
        ASSERT_TRUE(wait_for_row(door, kInputRow, "> get")) << door.screen_text();
        ASSERT_TRUE(wait_for_row(door, kDividerRow, "line 295")) << door.screen_text();
        EXPECT_EQ(door.row_text(kBottomRow), "line 300");
        door.send("\r");
        EXPECT_TRUE(game.wait_received("get\r\n"));
        leave(door);
        EXPECT_TRUE(game.wait_finished());
        EXPECT_EQ(game.failure(), "");
    }
}

// While the game floods, the caller pages back, searches and cancels: every
// key is answered while the tail keeps up with the flood.
TEST(ReadingBack, AFloodDuringLookingBackAndASearch) {
    DoorHarness door;  // outlives the game, whose flood asks it what it has drawn
    ScriptServer game;
    // The door has drawn the last block: its output to the caller has grown.
    auto drawn = [&door, seen = size_t{0}]() mutable {
        const size_t now = door.output().size();
        const bool grown = now > seen;
        seen = now;
        return grown;
    };
    game.send(numbered_lines(1, 50)).flood(combat_block, drawn, 30000);
    game.start();
    start_door(door, game);
    ASSERT_TRUE(door.wait_for_text("the orc swings")) << door.screen_text();

    door.send("\x02");
    ASSERT_TRUE(wait_for_row(door, kDividerRow, kDivider)) << door.screen_text();
    // The tail keeps moving under the flood.
    const std::string tail = door.row_text(kBottomRow);
    ASSERT_TRUE(door.wait_for_screen([&tail](const CallerScreen& screen) {
        return screen.row_text(kBottomRow) != tail &&
               screen.row_text(kBottomRow).find("the orc swings") != std::string::npos;
    })) << door.screen_text();

    door.send("\x12line 7:");
    ASSERT_TRUE(wait_for_row(door, kInputRow, "Find: line 7:")) << door.screen_text();
    ASSERT_TRUE(wait_for_older_row_holding(door, "line 7: the orc swings")) << door.screen_text();
    door.send("\x12\x12");
    ASSERT_TRUE(wait_for_status(door, "^R=older ^G=cancel")) << door.screen_text();
    ASSERT_TRUE(wait_for_older_row_holding(door, "line 7: the orc swings")) << door.screen_text();
    door.send("\x07");
    ASSERT_TRUE(wait_for_row(door, kInputRow, ">")) << door.screen_text();
    ASSERT_TRUE(wait_for_row(door, kDividerRow, kDivider)) << door.screen_text();
    leave(door);
    EXPECT_TRUE(game.wait_finished());
}

}  // namespace
