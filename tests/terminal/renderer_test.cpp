// The screen renderer, byte by byte: the layout of the output region, the
// status line and the input line, and the exact sequences a render sends
// for what changed.
#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "caller/caller_output.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "platform/text.h"
#include "support/caller_pair.h"
#include "support/fake_clock.h"
#include "terminal/renderer_fixture.h"

namespace {

constexpr int kStatusRow = 22;  // on 80 x 24, counted from 0
constexpr int kInputRow = 23;
constexpr KeyCode kCtrlQ = 17;

const std::string kEndOfRender = "\x1b[0m\x1b[24;3H";

class RendererTest : public ::testing::Test {
   protected:
    void TearDown() override { reset_door_state(); }

    // One render; gives what the caller received.
    std::string render() {
        render_screen();
        return caller.received();
    }

    // A full redraw whose bytes are not looked at: the test starts from a
    // screen the caller and the door agree on.
    void settle() {
        request_full_redraw();
        render();
    }

    FakeClock clock{100000};
    CallerPair caller;
};

// Rewrites row 0 (the line being written) with these cells from column 0.
void rewrite_first_line(const std::vector<Cell>& cells) {
    feed_chars("\r");
    for (const Cell& cell : cells) scrollback_put_cell(cell.character, cell.attribute);
}

std::vector<Cell> plain(const std::string& text, uint8_t attribute = kBlankAttribute) {
    std::vector<Cell> cells;
    for (unsigned char c : text) cells.push_back(Cell{c, attribute});
    return cells;
}

void feed_numbered_lines(int count, const char* after_last = "\n") {
    for (int i = 1; i <= count; ++i) {
        feed_chars("line " + std::to_string(i) + (i == count ? after_last : "\n"));
    }
}

}  // namespace

// ---- the first render and the layout -------------------------------------

TEST_F(RendererTest, AFullRedrawOfAnEmptyScreenSendsTheStatusLineAndTheMarker) {
    request_full_redraw();
    mark_screen_dirty();
    std::string expected = "\x1b[0m\x1b[2J";
    expected += "\x1b[23;1H\x1b[0;37;44m" + std::string(64, ' ');
    expected += "\x1b[0;1;36;44m^B=back ^Q=quit\x1b[0;37;44m ";
    expected += "\x1b[24;1H\x1b[0;1;36;40m>";
    expected += kEndOfRender;
    EXPECT_EQ(render(), expected);
    EXPECT_FALSE(render_requests.full_redraw);
    EXPECT_FALSE(render_requests.screen_dirty);
}

TEST_F(RendererTest, TheKeyHintEndsOneColumnBeforeTheRightEdge) {
    struct HintCase {
        bool spanish;
        int width;
        const char* hint;
    };
    const HintCase cases[] = {
        {false, 80, "^B=back ^Q=quit"},
        {true, 80, "^B=atr\xA0s ^Q=salir"},
        {false, 40, "^B=back ^Q=quit"},
        {true, 132, "^B=atr\xA0s ^Q=salir"},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.hint + std::string(" at width ") + std::to_string(c.width));
        caller.start_over(c.width, 24);
        startup_set_spanish(c.spanish);
        render();
        const int length = static_cast<int>(std::string(c.hint).size());
        const int start = c.width - length - 1;
        EXPECT_EQ(frame_text(kStatusRow, start, c.width - 1), c.hint);
        EXPECT_TRUE(frame_attributes_are(kStatusRow, start, c.width - 1, 0x1B));
        EXPECT_EQ(frame_text(kStatusRow, c.width - 1, c.width), " ");
        EXPECT_EQ(frame_attribute(kStatusRow, c.width - 1), 0x17);
        EXPECT_EQ(frame_text(kStatusRow, 0, start), std::string(start, ' '));
        EXPECT_TRUE(frame_attributes_are(kStatusRow, 0, start, 0x17));
    }
}

TEST_F(RendererTest, TheOutputRegionStartsAtTheTopUntilItIsFull) {
    feed_chars("a\nb\nc\n");
    render();
    EXPECT_EQ(frame_line(0), "a");
    EXPECT_EQ(frame_line(1), "b");
    EXPECT_EQ(frame_line(2), "c");
    for (int row = 3; row < kStatusRow; ++row) EXPECT_EQ(frame_line(row), "") << row;
}

TEST_F(RendererTest, TheEmptyLineJustBegunIsHiddenOnceTheRegionIsFull) {
    struct BottomCase {
        int lines;               // finished lines, each ended by a line feed
        const char* after_last;  // what follows the last line's text
        const char* bottom;      // the bottom output row
        const char* top;
    };
    const BottomCase cases[] = {
        {21, "\n", "", "line 1"},         // 22 lines in use: the empty one shows
        {22, "\n", "line 22", "line 1"},  // 23 in use: it is hidden
        {40, "\n", "line 40", "line 19"},
        {40, "\n> ", ">", "line 20"},  // an unfinished prompt is shown
    };
    for (const BottomCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        caller.start_over();
        feed_numbered_lines(c.lines, c.after_last);
        render();
        EXPECT_EQ(frame_line(kStatusRow - 1), c.bottom);
        EXPECT_EQ(frame_line(0), c.top);
    }
}

TEST_F(RendererTest, LookingBackShowsTheHeaderTheHintAndOlderLines) {
    feed_numbered_lines(40, "\n> ");
    vitals_set("hp", "50");
    set_view_offset(5);
    render();
    // The older text above the divider (row 16) ends five lines before the
    // newest ("> "); below it, the newest lines as at offset 0.
    EXPECT_EQ(frame_line(0), "line 21");
    EXPECT_EQ(frame_line(15), "line 36");
    EXPECT_EQ(frame_text(16, 0, 80), std::string(80, '\xC4'));
    EXPECT_TRUE(frame_attributes_are(16, 0, 80, 0x17));
    EXPECT_EQ(frame_line(17), "line 37");
    EXPECT_EQ(frame_line(20), "line 40");
    EXPECT_EQ(frame_line(kStatusRow - 1), ">");
    EXPECT_EQ(frame_text(kStatusRow, 0, 22), " Looking back 5 lines ");
    EXPECT_TRUE(frame_attributes_are(kStatusRow, 1, 21, 0x1E));
    EXPECT_EQ(frame_text(kStatusRow, 48, 79), "PgUp/PgDn (^B/^F)  Enter=newest");
    EXPECT_TRUE(frame_attributes_are(kStatusRow, 48, 79, 0x1B));
    EXPECT_EQ(frame_attribute(kStatusRow, 79), 0x17);
    EXPECT_EQ(frame_text(kStatusRow, 21, 48), std::string(27, ' '));  // no vitals

    startup_set_spanish(true);
    render();
    EXPECT_EQ(frame_text(kStatusRow, 0, 16), " 5 l\xA1neas atr\xA0s ");
    EXPECT_EQ(frame_text(kStatusRow, 47, 79), "RePag/AvPag (^B/^F)  Enter=final");
}

TEST_F(RendererTest, OnANarrowScreenTheLookBackHintCoversTheHeadersEnd) {
    caller.start_over(40, 16);
    feed_numbered_lines(40);
    set_view_offset(123);
    render();
    // The header reaches column 22; the hint starts at 8.
    EXPECT_EQ(frame_text(14, 0, 40), " LookingPgUp/PgDn (^B/^F)  Enter=newest ");
}

// ---- vitals ---------------------------------------------------------------

struct VitalsCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> vitals;
    const char* status;  // the status line's text before the key hint, trailing blanks cut
    int value_column;    // where the first entry's value starts
    int value_length;
    uint8_t value_attribute;
};

const VitalsCase kVitalsCases[] = {
    {"half full is yellow", {{"hp", "50"}, {"maxhp", "100"}}, " HP 50/100", 4, 6, 0x1E},
    {"67 percent is green", {{"hp", "67"}, {"maxhp", "100"}}, " HP 67/100", 4, 6, 0x1A},
    {"66 percent is yellow", {{"hp", "66"}, {"maxhp", "100"}}, " HP 66/100", 4, 6, 0x1E},
    {"34 percent is yellow", {{"hp", "34"}, {"maxhp", "100"}}, " HP 34/100", 4, 6, 0x1E},
    {"33 percent is red", {{"hp", "33"}, {"maxhp", "100"}}, " HP 33/100", 4, 6, 0x1C},
    {"percent is cut toward zero", {{"hp", "2"}, {"maxhp", "3"}}, " HP 2/3", 4, 3, 0x1E},
    {"decimals take part", {{"hp", "2.5"}, {"maxhp", "3"}}, " HP 2.5/3", 4, 5, 0x1A},
    {"negative is red", {{"hp", "-10"}, {"maxhp", "100"}}, " HP -10/100", 4, 7, 0x1C},
    {"a maximum of 0 gauges at 100", {{"hp", "5"}, {"maxhp", "0"}}, " HP 5", 4, 1, 0x1A},
    {"an empty maximum gauges at 100", {{"hp", "5"}, {"maxhp", ""}}, " HP 5", 4, 1, 0x1A},
    {"no maximum is not gauged", {{"hp", "5"}}, " HP 5", 4, 1, 0x1F},
    {"absurd values stay in range", {{"hp", "1e300"}, {"maxhp", "1"}}, " HP 1e300/1", 4, 7, 0x1A},
    {"next level gets its percent", {{"nl", "42"}}, " Next 42%", 6, 3, 0x1F},
    {"next level keeps its own percent", {{"nl", "42%"}}, " Next 42%", 6, 3, 0x1F},
    {"next level with a maximum", {{"nl", "42"}, {"maxnl", "100"}}, " Next 42/100", 6, 6, 0x1E},
    {"only nl gets a percent", {{"xp", "42"}}, " XP 42", 4, 2, 0x1F},
    {"names in any case", {{"HP", "20"}, {"MaxHp", "100"}}, " HP 20/100", 4, 6, 0x1C},
    {"an empty value is skipped", {{"hp", ""}, {"mp", "10"}}, " MP 10", 4, 2, 0x1F},
    {"unknown names are not shown", {{"gold", "10"}, {"mv", "3"}}, " MV 3", 4, 1, 0x1F},
    {"the order is the status line's",
     {{"xp", "5"}, {"moves", "7"}, {"mana", "2"}, {"hp", "20"}},
     " HP 20  MP 2  MV 7  XP 5",
     4,
     2,
     0x1F},
};

class VitalsTest : public RendererTest, public ::testing::WithParamInterface<VitalsCase> {};

TEST_P(VitalsTest, StatusLine) {
    const VitalsCase& c = GetParam();
    for (const auto& vital : c.vitals) vitals_set(vital.first, vital.second);
    render();
    std::string status = frame_text(kStatusRow, 0, 64);
    status.erase(status.find_last_not_of(' ') + 1);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(frame_attributes_are(kStatusRow, 1, c.value_column - 1, 0x17));
    EXPECT_TRUE(frame_attributes_are(kStatusRow, c.value_column, c.value_column + c.value_length,
                                     c.value_attribute))
        << std::hex << int(frame_attribute(kStatusRow, c.value_column));
    EXPECT_EQ(frame_attribute(kStatusRow, c.value_column + c.value_length), 0x17);
}

INSTANTIATE_TEST_SUITE_P(Renderer, VitalsTest, ::testing::ValuesIn(kVitalsCases),
                         [](const ::testing::TestParamInfo<VitalsCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(RendererTest, AnEntryThatDoesNotFitIsSkippedAndALaterShorterOneShown) {
    // "HP" and 47 characters end at column 50; the next entry starts at 53
    // and must end before column 62 (the key hint starts at 64).
    const std::string big(23, '9');
    const std::string big_max(23, '1');
    struct FitCase {
        const char* mp;
        const char* gp;
        const char* tail;
    };
    const FitCase cases[] = {
        {"123456", "", "MP 123456"},  // ends at column 61: fits
        {"1234567", "", ""},          // would end at column 62: skipped
        {"1234567", "7", "GP 7"},     // skipped, and the shorter one after it shown
        {"123", "7", "MP 123"},       // "GP 7" would then end at column 64
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::string("mp ") + c.mp + " gp " + c.gp);
        caller.start_over();
        vitals_set("hp", big.c_str());
        vitals_set("maxhp", big_max.c_str());
        vitals_set("mp", c.mp);
        if (c.gp[0] != '\0') vitals_set("gp", c.gp);
        render();
        std::string expected = " HP " + big + "/" + big_max + "  " + c.tail;
        expected.resize(64, ' ');
        EXPECT_EQ(frame_text(kStatusRow, 0, 64), expected);
    }
}

TEST_F(RendererTest, SpanishLabels) {
    startup_set_spanish(true);
    vitals_set("hp", "1");
    vitals_set("mana", "2");
    vitals_set("nl", "3");
    render();
    EXPECT_EQ(frame_text(kStatusRow, 0, 17), " PV 1  PM 2  Sig ");
    EXPECT_EQ(frame_text(kStatusRow, 17, 19), "3%");
}

TEST_F(RendererTest, WithoutVitalsTheServersNameIsShown) {
    ServerEntry server{};
    copy_bounded(server.name, "Dark Realms", sizeof server.name);
    set_current_server(&server);
    render();
    EXPECT_EQ(frame_text(kStatusRow, 0, 13), " Dark Realms ");
    EXPECT_TRUE(frame_attributes_are(kStatusRow, 1, 12, 0x1F));

    copy_bounded(server.name_es, "Reinos Oscuros", sizeof server.name_es);
    startup_set_spanish(true);
    render();
    EXPECT_EQ(frame_text(kStatusRow, 0, 16), " Reinos Oscuros ");

    // A long name ends before column 62, short of the key hint.
    startup_set_spanish(false);
    copy_bounded(server.name, std::string(63, 'N').c_str(), sizeof server.name);
    render();
    EXPECT_EQ(frame_text(kStatusRow, 0, 64), " " + std::string(61, 'N') + "  ");

    // Vitals take the name's place.
    vitals_set("hp", "9");
    render();
    EXPECT_EQ(frame_text(kStatusRow, 0, 8), " HP 9   ");
    set_current_server(nullptr);
}

// ---- the input line ---------------------------------------------------------

std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

TEST_F(RendererTest, ALongLineScrollsToKeepTheCursorInView) {
    const std::string line = digits(100);
    type(line);
    std::string bytes = render();
    EXPECT_EQ(line_editor.input_scroll, 35);
    EXPECT_EQ(frame_text(kInputRow, 0, 2), "< ");
    EXPECT_EQ(frame_attribute(kInputRow, 0), 0x0B);
    EXPECT_EQ(frame_text(kInputRow, 2, 67), line.substr(35));
    EXPECT_TRUE(frame_attributes_are(kInputRow, 2, 67, 0x0F));
    EXPECT_EQ(frame_text(kInputRow, 67, 80), std::string(13, ' '));
    EXPECT_EQ(bytes.substr(bytes.size() - 12), "\x1b[0m\x1b[24;68H");

    // Back toward the start: the first shown position follows the cursor.
    for (int i = 0; i < 80; ++i) editor_key(KeyLeft);
    bytes = render();
    EXPECT_EQ(line_editor.input_scroll, 20);
    EXPECT_EQ(frame_text(kInputRow, 0, 79), "< " + line.substr(20, 77));
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "\x1b[0m\x1b[24;3H");

    editor_key(KeyHome);
    bytes = render();
    EXPECT_EQ(line_editor.input_scroll, 0);
    EXPECT_EQ(frame_text(kInputRow, 0, 79), "> " + line.substr(0, 77));
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "\x1b[0m\x1b[24;3H");
}

TEST_F(RendererTest, TheCursorMayComeFourColumnsShortOfTheEdge) {
    struct ScrollCase {
        int length;
        int scroll;
        const char* end;
    };
    const ScrollCase cases[] = {
        {75, 0, "\x1b[0m\x1b[24;78H"},
        {76, 11, "\x1b[0m\x1b[24;68H"},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.length);
        caller.start_over();
        type(digits(c.length));
        std::string bytes = render();
        EXPECT_EQ(line_editor.input_scroll, c.scroll);
        EXPECT_EQ(bytes.substr(bytes.size() - 12), c.end);
    }
}

TEST_F(RendererTest, PasswordModeShowsAsterisksAndLeavesTheHistoryAlone) {
    history_add("my secret");
    type("hunter2");
    set_server_echo(true);
    render();
    EXPECT_EQ(frame_line(kInputRow), "> *******");

    set_server_echo(false);
    render();
    EXPECT_EQ(frame_line(kInputRow), "> hunter2");
    feed_chars("Password: ");
    render();
    EXPECT_EQ(frame_line(kInputRow), "> *******");
    // Forgetting what was just typed is the password guard's business.
    EXPECT_EQ(command_history.count, 1);
}

TEST_F(RendererTest, TheLeaveQuestionTakesTheInputRow) {
    struct QuestionCase {
        bool spanish;
        int width;
        const char* shown;
        const char* end;
    };
    const QuestionCase cases[] = {
        {false, 80, "Leave the game and hang up on it? (Y/N)", "\x1b[0m\x1b[24;41H"},
        {true, 80, "\xA8Salir del juego y desconectar? (S/N)", "\x1b[0m\x1b[24;39H"},
        // 39 characters fit on 40 columns: all but the trailing blank.
        {false, 40, "Leave the game and hang up on it? (Y/N)", "\x1b[0m\x1b[24;41H"},
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.shown);
        caller.start_over(c.width, 24);
        startup_set_spanish(c.spanish);
        type("look");
        editor_key(kCtrlQ);
        std::string bytes = render();
        EXPECT_EQ(frame_line(kInputRow), c.shown);
        const int length = static_cast<int>(std::string(c.shown).size());
        EXPECT_TRUE(frame_attributes_are(kInputRow, 0, length, 0x0F));
        EXPECT_EQ(bytes.substr(bytes.size() - 12), c.end);
    }
}

// ---- what a render sends ----------------------------------------------------

TEST_F(RendererTest, NothingChangedSendsOnlyTheCursor) {
    feed_chars("You are standing in a field.\r\n");
    vitals_set("hp", "10");
    settle();
    EXPECT_EQ(render(), kEndOfRender);
    EXPECT_EQ(render(), kEndOfRender);
}

TEST_F(RendererTest, OneBellHoweverManyCame) {
    settle();
    feed_chars("\x07\x07\x07");
    EXPECT_EQ(render(), kEndOfRender + "\x07");
    EXPECT_FALSE(scrollback.bell_pending);
    EXPECT_EQ(render(), kEndOfRender);
}

TEST_F(RendererTest, OneTypedCharacter) {
    settle();
    editor_key('x');
    EXPECT_EQ(render(), "\x1b[24;3H\x1b[0;1;37;40mx\x1b[0m\x1b[24;4H");
}

TEST_F(RendererTest, ColourSequencesFollowTheAttribute) {
    struct ColourCase {
        uint8_t attribute;
        const char* sequence;
    };
    const ColourCase cases[] = {
        {0x07, "\x1b[0;37;40m"},   {0x17, "\x1b[0;37;44m"},   {0x1E, "\x1b[0;1;33;44m"},
        {0x0C, "\x1b[0;1;31;40m"}, {0x41, "\x1b[0;34;41m"},   {0x62, "\x1b[0;32;43m"},
        {0x35, "\x1b[0;35;46m"},   {0x08, "\x1b[0;1;30;40m"}, {0x70, "\x1b[0;30;47m"},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(int(c.attribute));
        caller.start_over();
        caller.received();
        settle();
        rewrite_first_line({Cell{'x', c.attribute}});
        EXPECT_EQ(render(), "\x1b[1;1H" + std::string(c.sequence) + "x" + kEndOfRender);
    }
}

TEST_F(RendererTest, AColourIsSentOnlyWhenItChanges) {
    settle();
    rewrite_first_line({{'a', 0x0C}, {'b', 0x0C}, {'c', 0x07}, {'d', 0x0C}});
    feed_chars("\r\n");
    scrollback_put_cell('e', 0x0C);  // the next row keeps the colour it left
    EXPECT_EQ(render(),
              "\x1b[1;1H\x1b[0;1;31;40mab\x1b[0;37;40mc\x1b[0;1;31;40md"
              "\x1b[2;1He" +
                  kEndOfRender);
}

TEST_F(RendererTest, ABlankWhoseOnlyChangeIsItsForegroundIsNotSent) {
    rewrite_first_line(plain("a b"));
    settle();
    rewrite_first_line({{'a', 0x07}, {' ', 0x02}, {'b', 0x07}});
    EXPECT_EQ(render(), kEndOfRender);

    rewrite_first_line({{'a', 0x07}, {' ', 0x47}, {'b', 0x07}});
    EXPECT_EQ(render(), "\x1b[1;2H\x1b[0;37;41m \x1b[0;37;40mb" + kEndOfRender);
}

TEST_F(RendererTest, TrailingBlanksOnColourAreContent) {
    settle();
    rewrite_first_line({{'a', 0x07}, {' ', 0x10}, {' ', 0x10}});
    EXPECT_EQ(render(), "\x1b[1;1H\x1b[0;37;40ma\x1b[0;30;44m  " + kEndOfRender);
}

TEST_F(RendererTest, AShortenedLineIsErasedFromItsFirstChange) {
    rewrite_first_line(plain("hello world"));
    settle();
    rewrite_first_line(plain("hello"));
    scrollback_erase_to_line_end();
    EXPECT_EQ(render(), "\x1b[1;7H\x1b[0m\x1b[K" + kEndOfRender);
    EXPECT_EQ(frame_line(0), "hello");
}

TEST_F(RendererTest, AnEraseForgetsTheColours) {
    // Row 0 ends with an erase after a cell in 0x17; the status line's next
    // change is in 0x17 too and must carry its colours again.
    rewrite_first_line(plain("aXbcdef", 0x17));
    vitals_set("hp", "1");
    settle();
    rewrite_first_line(plain("aYb", 0x17));
    scrollback_erase_to_line_end();
    vitals_reset();
    vitals_set("mp", "1");
    EXPECT_EQ(render(),
              "\x1b[1;2H\x1b[0;37;44mYb\x1b[1;4H\x1b[0m\x1b[K"
              "\x1b[23;2H\x1b[0;37;44mMP \x1b[0;1;37;44m1\x1b[0;37;44m   " +
                  kEndOfRender);
}

TEST_F(RendererTest, TwoCellsTenColumnsApartTakeTwoCursorSequences) {
    rewrite_first_line(plain("abcdefghijklmnopqrst"));
    settle();
    rewrite_first_line(plain("abXdefghijklYnopqrst"));
    EXPECT_EQ(render(), "\x1b[1;3H\x1b[0;37;40mXdefghi\x1b[1;13HYnopqrs" + kEndOfRender);
}

TEST_F(RendererTest, TwoCellsSixColumnsApartTakeOneRun) {
    rewrite_first_line(plain("abcdefghijklmnopqrst"));
    settle();
    rewrite_first_line(plain("abXdefgYijklmnopqrst"));
    EXPECT_EQ(render(), "\x1b[1;3H\x1b[0;37;40mXdefgYijklmn" + kEndOfRender);
}

TEST_F(RendererTest, BytesThatDrawNothingGoOutAsBlanks) {
    // 255 would start a telnet command; a control byte (a tab in a server's
    // name, say) would move the cursor instead of drawing its cell.
    for (uint8_t odd : {uint8_t{255}, uint8_t{'\t'}, uint8_t{0x1B}, uint8_t{0x7F}, uint8_t{0}}) {
        SCOPED_TRACE(int(odd));
        caller.start_over();
        settle();
        rewrite_first_line({{'a', 0x07}, {odd, 0x07}, {'b', 0x07}});
        EXPECT_EQ(render(), "\x1b[1;1H\x1b[0;37;40ma b" + kEndOfRender);
        EXPECT_EQ(screen_renderer.shown_frame[0][1].character, odd);
        EXPECT_EQ(render(), kEndOfRender);
    }
}

TEST_F(RendererTest, AFullRedrawSendsEverythingAgain) {
    feed_chars("hi\r\n");
    settle();
    request_full_redraw();
    std::string bytes = render();
    EXPECT_EQ(bytes.substr(0, 8), "\x1b[0m\x1b[2J");
    EXPECT_NE(bytes.find("\x1b[1;1H\x1b[0;37;40mhi"), std::string::npos);
    EXPECT_NE(bytes.find("^B=back ^Q=quit"), std::string::npos);
    EXPECT_EQ(render(), kEndOfRender);
}

TEST_F(RendererTest, ARenderClearsTheDirtyFlag) {
    feed_chars("x");
    ASSERT_TRUE(render_requests.screen_dirty);
    render();
    EXPECT_FALSE(render_requests.screen_dirty);
}
