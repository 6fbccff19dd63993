// Ctrl-R: the input line becomes the search prompt; after each key the view
// shows the newest line that holds the text, in the middle of the rows
// above the divider where the scrollback allows, the match reversed; Ctrl-R
// again the next older one; "not found" when there is none, the view
// staying. Enter keeps the view, Ctrl-C and Ctrl-G bring it back; the line
// being typed comes back either way. At 80 x 24: 22 output rows, a tail of
// 5 below the divider (row 16), 16 rows of older text above it.
#include "input/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/caller_texts.h"
#include "input/input_fixture.h"
#include "support/caller_pair.h"
#include "terminal/renderer_fixture.h"

namespace {

constexpr KeyCode kCtrlC = 3, kCtrlG = 7, kCtrlR = 18, kBackspace = 8;
constexpr int kAbove = 16;      // rows above the divider
constexpr int kMiddleRow = 8;   // where a found line goes
constexpr int kStatusRow = 22;  // counted from 0
constexpr int kInputRow = 23;

class SearchTest : public ::testing::Test {
   protected:
    // 300 numbered lines; the third and every fiftieth are an orc's ("line
    // 50" is not there).
    void SetUp() override {
        caller.start_over(80, 24);
        for (int i = 1; i <= 300; ++i) {
            feed_chars(i % 50 == 0 || i == 3 ? "an Orc stands here (" + std::to_string(i) + ")\n"
                                             : "line " + std::to_string(i) + "\n");
        }
    }
    void TearDown() override { reset_door_state(); }

    void keys(const std::string& bytes) {
        for (unsigned char b : bytes) editor_key(b);
    }

    void render() {
        render_screen();
        caller.received();
    }

    // The output row (counted from 0) that shows text, or -1.
    int row_showing(const std::string& text) {
        render();
        for (int row = 0; row < kStatusRow; ++row) {
            if (frame_line(row) == text) return row;
        }
        return -1;
    }

    // The status line's hint, where the hint stands (blanks cut).
    std::string status_hint() {
        render();
        std::string text = frame_line(kStatusRow);
        const size_t gap = text.rfind("  ");
        return gap == std::string::npos ? text : text.substr(text.find_first_not_of(' ', gap));
    }

    CallerPair caller;
};

TEST_F(SearchTest, TheNewestLineThatHoldsTheTextShowsAsItIsTyped) {
    type("kill");
    editor_key(kCtrlR);
    EXPECT_TRUE(line_search.active);
    render();
    EXPECT_EQ(frame_line(kInputRow), "Find:");
    EXPECT_EQ(status_hint(), "^R=older ^G=cancel");

    // "l": the newest line but one (the orc's has none), as far down as the
    // rows above the divider go: looking back one line.
    keys("l");
    EXPECT_EQ(row_showing("line 299"), kAbove - 2);
    EXPECT_EQ(scrollback.view_offset, 1);
    keys("ine 12");
    // "line 129" is the newest with "line 12", in the middle row.
    EXPECT_EQ(row_showing("line 129"), kMiddleRow);
    EXPECT_EQ(frame_line(kInputRow), "Find: line 12");
    EXPECT_EQ(screen_renderer.cursor_column, 14);
    // The match is reversed, the rest of the line is not.
    EXPECT_TRUE(frame_attributes_are(kMiddleRow, 0, 7, 0x70));
    EXPECT_EQ(frame_attribute(kMiddleRow, 7), 0x07);
    // The look-back header stays; the newest lines stay below the divider.
    EXPECT_EQ(frame_text(kStatusRow, 0, 23), " Looking back 165 lines");
    EXPECT_EQ(frame_line(kAbove), std::string(80, '\xC4'));
    EXPECT_EQ(frame_line(kStatusRow - 1), "an Orc stands here (300)");
    // The line being typed is kept for later.
    EXPECT_EQ(input_text(), "kill");
}

// Ctrl-R again: the next older line that holds it; past the oldest the hint
// says so and the view stays. Case does not matter.
TEST_F(SearchTest, CtrlRAgainGoesOlderUntilThereIsNoMore) {
    editor_key(kCtrlR);
    keys("ORC");
    EXPECT_EQ(row_showing("an Orc stands here (300)"), kAbove - 1);
    for (int n : {250, 200, 150, 100, 50, 3}) {
        SCOPED_TRACE(n);
        editor_key(kCtrlR);
        EXPECT_EQ(row_showing("an Orc stands here (" + std::to_string(n) + ")"),
                  n == 3 ? 2 : kMiddleRow);  // near the oldest, as far up as it goes
        EXPECT_FALSE(line_search.not_found);
    }
    const int offset = scrollback.view_offset;
    EXPECT_EQ(offset, largest_view_offset());
    editor_key(kCtrlR);
    EXPECT_TRUE(line_search.not_found);
    EXPECT_EQ(status_hint(), "not found");
    EXPECT_EQ(frame_attribute(kStatusRow, 70), 0x1C);
    EXPECT_EQ(scrollback.view_offset, offset);
    EXPECT_EQ(row_showing("an Orc stands here (3)"), 2);
    // A new key looks afresh from the newest line.
    keys(" ");
    EXPECT_EQ(row_showing("an Orc stands here (300)"), kAbove - 1);
}

TEST_F(SearchTest, TextThatIsNowhereLeavesTheView) {
    editor_key(kCtrlR);
    keys("xyzzy");
    EXPECT_TRUE(line_search.not_found);
    EXPECT_EQ(scrollback.view_offset, 0);
    EXPECT_EQ(status_hint(), "not found");
    // Found, then one more letter that is nowhere: the view stays on the find.
    keys(std::string(5, static_cast<char>(kBackspace)) + "line 277");
    EXPECT_EQ(row_showing("line 277"), kMiddleRow);
    const int offset = scrollback.view_offset;
    keys("x");
    EXPECT_TRUE(line_search.not_found);
    EXPECT_EQ(scrollback.view_offset, offset);
    EXPECT_EQ(row_showing("line 277"), kMiddleRow);
}

// How the search ends, from the newest text and from a view scrolled back.
TEST_F(SearchTest, EnterKeepsTheViewCtrlCAndCtrlGBringItBack) {
    struct Case {
        const char* name;
        int offset_before;
        KeyCode end;
        bool keeps_the_find;
    } cases[] = {
        {"Enter from the newest text", 0, KeyEnter, true},
        {"Ctrl-C from the newest text", 0, kCtrlC, false},
        {"Ctrl-G from the newest text", 0, kCtrlG, false},
        {"Enter from a view scrolled back", 40, KeyEnter, true},
        {"Ctrl-G from a view scrolled back", 40, kCtrlG, false},
        {"Ctrl-C from a view scrolled back", 40, kCtrlC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        type("kill orc");
        editor_key(KeyLeft);
        set_view_offset(c.offset_before);
        editor_key(kCtrlR);
        keys("line 123");
        const int found_offset = scrollback.view_offset;
        EXPECT_EQ(row_showing("line 123"), kMiddleRow);
        // Lines keep coming; every view stays on its text.
        feed_chars("a new line\nanother\n");
        editor_key(c.end);
        EXPECT_FALSE(line_search.active);
        EXPECT_FALSE(scrollback.mark.shown);
        EXPECT_EQ(input_text(), "kill orc");
        EXPECT_EQ(line_editor.input_cursor, 7);
        if (c.keeps_the_find) {
            EXPECT_EQ(scrollback.view_offset, found_offset + 2);
            EXPECT_EQ(row_showing("line 123"), kMiddleRow);
            EXPECT_EQ(frame_attribute(kMiddleRow, 0), 0x07);  // no longer reversed
        } else {
            EXPECT_EQ(scrollback.view_offset, c.offset_before == 0 ? 0 : c.offset_before + 2);
        }
        render();
        EXPECT_EQ(frame_line(kInputRow), "> kill orc");
    }
}

// Backspace looks again for the shorter text; with nothing left the view
// is back where it was. Another key ends the search and is the editor's.
TEST_F(SearchTest, BackspaceAndOtherKeys) {
    editor_key(kCtrlR);
    keys("line 2999");
    EXPECT_TRUE(line_search.not_found);
    editor_key(kBackspace);
    EXPECT_FALSE(line_search.not_found);
    EXPECT_EQ(row_showing("line 299"), kAbove - 2);
    keys(std::string(8, static_cast<char>(kBackspace)));
    EXPECT_TRUE(line_search.active);
    EXPECT_EQ(scrollback.view_offset, 0);
    EXPECT_FALSE(scrollback.mark.shown);

    keys("line 1");
    const int offset = scrollback.view_offset;
    editor_key(KeyPageUp);  // ends the search, then pages from its view
    EXPECT_FALSE(line_search.active);
    EXPECT_GT(scrollback.view_offset, offset);
    editor_key(kCtrlR);
    editor_key(KeyHome);  // ends it and moves the cursor on the line
    EXPECT_FALSE(line_search.active);
}

// While lines flood in the found line stays where it is, and Ctrl-R goes
// on from it; when the ring drops it, there is nothing older.
TEST_F(SearchTest, AFloodAndTheRingTurningUnderASearch) {
    editor_key(kCtrlR);
    keys("line 199");
    EXPECT_EQ(row_showing("line 199"), kMiddleRow);
    for (int i = 0; i < 500; ++i) feed_chars("flood " + std::to_string(i) + "\n");
    EXPECT_EQ(row_showing("line 199"), kMiddleRow);
    EXPECT_EQ(frame_line(kStatusRow - 1), "flood 499");
    editor_key(kCtrlR);
    EXPECT_TRUE(line_search.not_found);

    keys(std::string(1, static_cast<char>(kBackspace)) + "1");  // "line 191"
    EXPECT_EQ(row_showing("line 191"), kMiddleRow);
    // The ring turns past every numbered line: the view stays on the oldest
    // line there is, and Ctrl-R has nothing older to go to.
    for (int i = 0; i < kScrollbackLines; ++i) feed_chars("more " + std::to_string(i) + "\n");
    EXPECT_EQ(scrollback.view_offset, largest_view_offset());
    EXPECT_EQ(scrollback_line_of_serial(line_search.found_serial), -1);
    editor_key(kCtrlR);
    EXPECT_TRUE(line_search.not_found);
    editor_key(kCtrlG);
    EXPECT_EQ(scrollback.view_offset, 0);
}

TEST_F(SearchTest, SpanishTexts) {
    startup_set_spanish(true);
    editor_key(kCtrlR);
    render();
    EXPECT_EQ(frame_line(kInputRow), "Buscar:");
    EXPECT_EQ(status_hint(), "^R=anterior ^G=cancelar");
    keys("orco");
    EXPECT_EQ(status_hint(), "no encontrado");
    EXPECT_EQ(frame_line(kInputRow), "Buscar: orco");
    EXPECT_EQ(screen_renderer.cursor_column, 13);
}

// The text stops at its most; the prompt fits the narrowest screen.
TEST_F(SearchTest, TheTextHasACap) {
    caller.start_over(40, 16);
    editor_key(kCtrlR);
    keys(std::string(kSearchTextMax + 5, 'z'));
    EXPECT_EQ(line_search.length, kSearchTextMax);
    startup_set_spanish(true);
    render();
    EXPECT_EQ(frame_line(15), "Buscar: " + std::string(kSearchTextMax, 'z'));
}

}  // namespace
