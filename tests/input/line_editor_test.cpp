#include "input/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/startup.h"
#include "input/input_fixture.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

namespace {

constexpr KeyCode kCtrlA = 1, kCtrlB = 2, kCtrlC = 3, kCtrlD = 4, kCtrlE = 5, kCtrlF = 6;
constexpr KeyCode kBackspace = 8, kTab = 9, kCtrlL = 12, kCtrlQ = 17, kCtrlU = 21;
constexpr KeyCode kCtrlW = 23, kCtrlY = 25, kEsc = 27, kCtrlRightBracket = 29, kDel = 127;

class LineEditorTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }

    // Types text, then moves the cursor to position cursor.
    void edit(const std::string& text, int cursor) {
        line_editor_reset();
        type(text);
        editor_key(KeyHome);
        for (int i = 0; i < cursor; ++i) editor_key(KeyRight);
        ASSERT_EQ(line_editor.input_cursor, cursor);
    }

    void expect_line(const std::string& text, int cursor) {
        EXPECT_EQ(input_text(), text);
        EXPECT_EQ(line_editor.input_cursor, cursor);
        EXPECT_EQ(strlen(line_editor.input_line), text.size()) << "zero byte at input_length";
    }
};

struct KeyCase {
    const char* name;
    const char* text;
    int cursor;
    KeyCode key;
    const char* after;
    int after_cursor;
};

const KeyCase kKeyCases[] = {
    {"Ctrl-A to the start", "look", 3, kCtrlA, "look", 0},
    {"Home to the start", "look", 3, KeyHome, "look", 0},
    {"Ctrl-E to the end", "look", 1, kCtrlE, "look", 4},
    {"End to the end", "look", 1, KeyEnd, "look", 4},
    {"Left", "look", 2, KeyLeft, "look", 1},
    {"Left at the start", "look", 0, KeyLeft, "look", 0},
    {"Right", "look", 2, KeyRight, "look", 3},
    {"Right at the end", "look", 4, KeyRight, "look", 4},
    {"Backspace in the middle", "look", 2, kBackspace, "lok", 1},
    {"DEL as Backspace", "look", 4, kDel, "loo", 3},
    {"Backspace at the start", "look", 0, kBackspace, "look", 0},
    {"Ctrl-D under the cursor", "look", 1, kCtrlD, "lok", 1},
    {"Delete under the cursor", "look", 0, KeyDelete, "ook", 0},
    {"Delete at the end", "look", 4, KeyDelete, "look", 4},
    {"Ctrl-U clears", "look", 2, kCtrlU, "", 0},
    {"Ctrl-Y clears like Ctrl-U", "look", 2, kCtrlY, "", 0},
    {"insert in the middle", "lok", 2, 'o', "look", 3},
    {"insert a CP437 letter", "caf", 3, 0x82, "caf\x82", 4},
    {"Tab with no word to complete", "look", 2, kTab, "look", 2},
    {"Ctrl-C is ignored", "look", 2, kCtrlC, "look", 2},
    {"a lone ESC is ignored", "look", 2, kEsc, "look", 2},
    {"255 is ignored", "look", 2, 255, "look", 2},
    {"codes above the named keys are ignored", "look", 2, 265, "look", 2},
    {"Ctrl-W with the cursor at the end", "say hello  ", 11, kCtrlW, "say ", 4},
    {"Ctrl-W after one word", "say ", 4, kCtrlW, "", 0},
    {"Ctrl-W in the middle of a word", "hello world", 8, kCtrlW, "hello rld", 6},
    {"Ctrl-W leaves blanks after the cursor", "say hello  ", 9, kCtrlW, "say   ", 4},
    {"Ctrl-W on blanks only", "    ", 4, kCtrlW, "", 0},
    {"Ctrl-W at the start", "look", 0, kCtrlW, "look", 0},
};

}  // namespace

TEST_F(LineEditorTest, KeysEditTheLineByTheTable) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        edit(c.text, c.cursor);
        EXPECT_FALSE(editor_key(c.key));
        expect_line(c.after, c.after_cursor);
        EXPECT_FALSE(line_editor.quit_pending);
    }
}

TEST_F(LineEditorTest, TheThousandAndFirstCharacterIsRefused) {
    type(std::string(1000, 'a'));
    editor_key('b');
    expect_line(std::string(1000, 'a'), 1000);
    // After a deletion the full line can still be edited in the middle.
    editor_key(KeyHome);
    editor_key(KeyDelete);
    for (int i = 0; i < 500; ++i) editor_key(KeyRight);
    editor_key('b');
    editor_key('c');
    expect_line(std::string(500, 'a') + "b" + std::string(499, 'a'), 501);
}

TEST_F(LineEditorTest, CtrlWPressedTwiceEmptiesTheLine) {
    type("say hello  ");
    editor_key(kCtrlW);
    expect_line("say ", 4);
    editor_key(kCtrlW);
    expect_line("", 0);
}

TEST_F(LineEditorTest, TheLeaveQuestionTakesTheNextKey) {
    struct Case {
        const char* name;
        bool spanish;
        KeyCode ask;
        KeyCode answer;
        bool leaves;
    } cases[] = {
        {"Y", false, kCtrlQ, 'Y', true},
        {"y", false, kCtrlQ, 'y', true},
        {"Ctrl-] asks too", false, kCtrlRightBracket, 'y', true},
        {"S in English only cancels", false, kCtrlQ, 'S', false},
        {"s in Spanish", true, kCtrlQ, 's', true},
        {"S in Spanish", true, kCtrlQ, 'S', true},
        {"Y in Spanish", true, kCtrlQ, 'Y', true},
        {"n", false, kCtrlQ, 'n', false},
        {"Enter", false, kCtrlQ, KeyEnter, false},
        {"an arrow key", false, kCtrlQ, KeyLeft, false},
        {"Ctrl-U", true, kCtrlQ, kCtrlU, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startup_set_spanish(c.spanish);
        edit("look", 2);
        EXPECT_FALSE(editor_key(c.ask));
        EXPECT_TRUE(line_editor.quit_pending);
        EXPECT_EQ(editor_key(c.answer), c.leaves);
        EXPECT_FALSE(line_editor.quit_pending);
        // Neither the question nor its answer touches the line.
        expect_line("look", 2);
        EXPECT_EQ(game_send.game_gone, false) << "the answer must not send the line";
    }
}

TEST_F(LineEditorTest, CtrlLAsksForAFullRedraw) {
    type("look");
    EXPECT_FALSE(render_requests.full_redraw);
    editor_key(kCtrlL);
    EXPECT_TRUE(render_requests.full_redraw);
    expect_line("look", 4);
}

TEST_F(LineEditorTest, PagingStaysWithinTheScrollback) {
    // 80 x 24: 22 output rows. The first page back moves 21 lines; looking
    // back, the 16 rows above the divider move 15; the oldest line stops
    // at the top of them (largest offset: lines - 16).
    const KeyCode up = KeyPageUp;
    struct Case {
        const char* name;
        int lines;  // lines in use
        std::vector<KeyCode> keys;
        int offset;
    } cases[] = {
        {"too few lines to page", 22, {up}, 0},
        {"one page back", 23, {up}, 7},
        {"Ctrl-B", 100, {kCtrlB}, 21},
        {"two pages back", 100, {up, up}, 36},
        {"stops at the oldest line", 100, {up, up, up, up, up, up, up}, 84},
        {"forward again", 100, {up, up, KeyPageDown}, 21},
        {"forward by the rows above the divider", 100, {up, up, up, KeyPageDown}, 36},
        {"Ctrl-F", 100, {up, kCtrlF}, 0},
        {"within a page of the newest text, forward is the newest",
         100,
         {up, up, KeyPageDown, KeyPageDown},
         0},
        {"never below 0", 100, {up, KeyPageDown, KeyPageDown}, 0},
        {"forward at the newest text", 100, {KeyPageDown}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        for (int i = 1; i < c.lines; ++i) feed_chars("line\n");
        ASSERT_EQ(scrollback.line_count, c.lines);
        for (KeyCode key : c.keys) editor_key(key);
        EXPECT_EQ(scrollback.view_offset, c.offset);
    }
}

TEST_F(LineEditorTest, ResetEmptiesEverything) {
    type("look");
    editor_key(kCtrlQ);
    set_input_scroll(2);
    line_editor_reset();
    expect_line("", 0);
    EXPECT_EQ(line_editor.input_scroll, 0);
    EXPECT_FALSE(line_editor.quit_pending);
    EXPECT_STREQ(line_editor.saved_line, "");
}
