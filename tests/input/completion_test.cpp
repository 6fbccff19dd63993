// Tab on the input line: the word before the cursor completed from the
// scrollback's words, newest first, as the game wrote them; Tab again, the
// next older word not offered yet, then the word as typed; any other key
// keeps what is there. Words: three letters or digits at least, '-', '_'
// and '\'' inside. Never while the caller types a secret.
#include "input/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_fixture.h"

namespace {

constexpr KeyCode kTab = 9;

class CompletionTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }

    // Types line, then moves the cursor back by back characters.
    void edit(const std::string& line, int back = 0) {
        type(line);
        for (int i = 0; i < back; ++i) editor_key(KeyLeft);
    }

    // Presses Tab once for each line given, expecting the input line to
    // read it after that Tab.
    void tabs_give(const std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            editor_key(kTab);
            EXPECT_EQ(input_text(), lines[i]) << "Tab " << i + 1;
        }
    }
};

struct CompletionCase {
    const char* name;
    std::string scrollback;  // the game's text (CP437)
    std::string typed;       // the input line, cursor at its end...
    int back;                // ...less this many characters
    std::vector<std::string> after_each_tab;
};

const CompletionCase kCompletionCases[] = {
    // Prefixes and case.
    {"griz gives grizzled", "A grizzled dwarf glares.\r\n", "look griz", 0, {"look grizzled"}},
    {"written as the game wrote it", "The GRIZZLED Dwarf\r\n", "look griz", 0, {"look GRIZZLED"}},
    {"capitals typed", "a grizzled dwarf\r\n", "GRIZ", 0, {"grizzled"}},
    {"one letter is enough", "a grizzled dwarf\r\n", "g", 0, {"grizzled", "g"}},
    {"digits are letters", "Room 12345 is dark.\r\n", "goto 123", 0, {"goto 12345"}},
    {"CP437 letters are letters", "un caf\x82 negro\r\n", "ca", 0, {"caf\x82", "ca"}},
    {"the text after the cursor stays", "a grizzled dwarf\r\n", "say griz!", 1, {"say grizzled!"}},
    // Punctuation.
    {"a dash inside", "the long-sword gleams\r\n", "get lo", 0, {"get long-sword"}},
    {"an apostrophe inside", "O'Malley's rune\r\n", "o'm", 0, {"O'Malley's"}},
    {"an underscore inside", "rune_stone here\r\n", "run", 0, {"rune_stone"}},
    {"a dash typed", "the long-sword gleams\r\n", "long-s", 0, {"long-sword"}},
    {"punctuation around a word is not part of it",
     "--dagger-- and 'blade'\r\n",
     "b",
     0,
     {"blade", "b"}},
    {"punctuation before the typed word stays", "the dagger\r\n", "'dag", 0, {"'dagger"}},
    {"a word's inside is no start", "x-grizzled antigrizzly\r\n", "griz", 0, {"griz"}},
    {"but its start is", "x-grizzled\r\n", "x-g", 0, {"x-grizzled"}},
    {"fewer than three letters is no word", "go a-b gob\r\n", "g", 0, {"gob", "g"}},
    {"a-b is no word, abc is", "a-b abc\r\n", "a", 0, {"abc", "a"}},
    // Cycling.
    {"newest first, then older, then as typed, then round again",
     "a grizzly bear\r\na grizzled dwarf\r\n",
     "griz",
     0,
     {"grizzled", "grizzly", "griz", "grizzled"}},
    {"the later word on a line is the newer",
     "grizzly and grizzled\r\n",
     "griz",
     0,
     {"grizzled", "grizzly", "griz"}},
    {"each word once, whatever its case",
     "grizzled\r\nGrizzled\r\ngrizzled\r\ngrizzly\r\n",
     "griz",
     0,
     {"grizzly", "grizzled", "griz"}},
    {"the word itself is not offered", "griz grizzled\r\n", "griz", 0, {"grizzled", "griz"}},
    // No match.
    {"no match changes nothing", "nothing here\r\n", "look griz", 0, {"look griz", "look griz"}},
    {"no word before the cursor", "a grizzled dwarf\r\n", "look ", 0, {"look "}},
    {"nothing typed", "a grizzled dwarf\r\n", "", 0, {""}},
    {"blanks only before the cursor", "a grizzled dwarf\r\n", "griz  ", 0, {"griz  "}},
};

TEST_F(CompletionTest, TabCompletesTheWordBeforeTheCursor) {
    for (const CompletionCase& c : kCompletionCases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        feed_chars(c.scrollback);
        edit(c.typed, c.back);
        tabs_give(c.after_each_tab);
        // The cursor stays after the word, before what followed it.
        EXPECT_EQ(line_editor.input_cursor,
                  static_cast<int>(c.after_each_tab.back().size()) - c.back);
    }
}

// The echo of the caller's own lines is text like the game's.
TEST_F(CompletionTest, EchoedLinesAreWordsToo) {
    const char* echo = "> say hobgoblin";
    for (const char* p = echo; *p != '\0'; ++p) scrollback_put_cell(static_cast<uint8_t>(*p), 14);
    scrollback_new_line();
    edit("hob");
    editor_key(kTab);
    EXPECT_EQ(input_text(), "hobgoblin");
}

TEST_F(CompletionTest, NeverWhileTheCallerTypesASecret) {
    feed_parser("a grizzled dwarf\r\n");
    edit("griz");
    set_server_echo(true);
    editor_key(kTab);
    EXPECT_EQ(input_text(), "griz");
    // A password prompt is a secret too.
    set_server_echo(false);
    feed_parser("Password: ");
    editor_key(kTab);
    EXPECT_EQ(input_text(), "griz");
}

// Any other key keeps the word; the next Tab completes afresh.
TEST_F(CompletionTest, AnyOtherKeyKeepsTheWord) {
    feed_parser("a grizzly bear\r\na grizzled dwarf\r\n");
    edit("griz");
    tabs_give({"grizzled"});
    type(" gri");
    tabs_give({"grizzled grizzled", "grizzled grizzly"});
    editor_key(KeyLeft);
    editor_key(KeyRight);
    tabs_give({"grizzled grizzly"});  // a new completion of "grizzly": nothing longer
    EXPECT_FALSE(word_completion.active);
}

// A word that would overfill the line is passed over.
TEST_F(CompletionTest, AWordTheLineHasNoRoomForIsPassedOver) {
    feed_parser("a grizzly bear\r\na grizzled dwarf\r\n");
    edit(std::string(kInputMax - 5, 'x') + " griz");
    ASSERT_EQ(line_editor.input_length, kInputMax);
    editor_key(kTab);
    EXPECT_EQ(line_editor.input_length, kInputMax);
    EXPECT_EQ(input_text().substr(kInputMax - 5), " griz");
    reset_door_state();
    feed_parser("a grizzly bear\r\na grizzled dwarf\r\n");
    edit(std::string(kInputMax - 8, 'x') + " griz");
    editor_key(kTab);  // room for 3 more characters: grizzled needs 4, grizzly 3
    EXPECT_EQ(input_text().substr(kInputMax - 8), " grizzly");
}

// New text between Tabs does not disturb the round: the next word is the
// next older one from where the last was found; when the ring has dropped
// that line, the word as typed comes back.
TEST_F(CompletionTest, TheRoundGoesOnWhileTextArrives) {
    feed_parser("a grizzly bear\r\na grizzled dwarf\r\n");
    edit("griz");
    tabs_give({"grizzled"});
    feed_parser("the grizzliest orc\r\n");
    tabs_give({"grizzly", "griz", "grizzliest"});

    reset_door_state();
    feed_parser("a grizzly bear\r\na grizzled dwarf\r\n");
    edit("griz");
    tabs_give({"grizzled"});
    for (int i = 0; i < kScrollbackLines; ++i) feed_parser("filler\r\n");
    tabs_give({"griz"});
}

// A ring full of distinct words: each Tab gives the next older one, and
// after kCompletionOffersMax of them the word as typed.
TEST_F(CompletionTest, AFullRingOfDistinctWords) {
    for (int line = 0; line < kScrollbackLines; ++line) {
        std::string text;
        for (int i = 0; i < 5; ++i) text += "w" + std::to_string(100000 + line * 5 + i) + " ";
        feed_parser(text + "\r\n");
    }
    edit("w1");
    const int newest = 100000 + kScrollbackLines * 5 - 1;
    std::vector<std::string> words;
    for (int i = 0; i < kCompletionOffersMax; ++i)
        words.push_back("w" + std::to_string(newest - i));
    tabs_give(words);
    tabs_give({"w1", words[0]});
}

}  // namespace
