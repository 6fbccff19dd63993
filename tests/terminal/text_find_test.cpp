// Finding text in the scrollback's cells: ASCII case folded, every other
// byte exact; the first match on a line, the newest line that holds it; and
// the sixteen-at-a-time scan against a plain one at every length and
// position, so no match hides at the edge of a block.
#include "terminal/text_find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/terminal_fixture.h"

namespace {

class TextFindTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }
};

// A whole line of cells, as the finder reads them: the text, then blanks.
std::vector<Cell> cells_of(const std::string& text, uint8_t attribute = 7) {
    std::vector<Cell> cells(kLineCells, kBlankCell);
    for (size_t i = 0; i < text.size(); ++i) {
        cells[i] = Cell{static_cast<uint8_t>(text[i]), attribute};
    }
    return cells;
}

int find(const std::string& pattern_text, const std::string& line, int from = 0) {
    FindPattern pattern;
    find_pattern_set(&pattern, pattern_text.data(), static_cast<int>(pattern_text.size()));
    const std::vector<Cell> cells = cells_of(line);
    return find_in_cells(pattern, cells.data(), static_cast<int>(line.size()), from);
}

// A plain search, for comparing.
int plain_find(const std::string& pattern, const std::string& line, int from) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
    for (size_t k = static_cast<size_t>(from); k + pattern.size() <= line.size(); ++k) {
        size_t i = 0;
        while (i < pattern.size() && fold(static_cast<unsigned char>(line[k + i])) ==
                                         fold(static_cast<unsigned char>(pattern[i]))) {
            ++i;
        }
        if (i == pattern.size()) return static_cast<int>(k);
    }
    return -1;
}

TEST_F(TextFindTest, FindsTheFirstMatchOnALine) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string line;
        int from;
        int column;
    } cases[] = {
        {"at the start", "orc", "orc attacks", 0, 0},
        {"in the middle", "attack", "The orc attacks you.", 0, 8},
        {"at the very end", "you.", "The orc attacks you.", 0, 16},
        {"the first of two", "orc", "orc hits orc", 0, 0},
        {"from a later column", "orc", "orc hits orc", 1, 9},
        {"capitals in the line", "grizzled", "A GRIZZLED dwarf", 0, 2},
        {"capitals in the text", "GRIZZLED", "a grizzled dwarf", 0, 2},
        {"mixed case both sides", "GrIzZ", "gRiZzLeD", 0, 0},
        {"one character", "x", "abcxdef", 0, 3},
        {"blanks inside", "the orc", "you see the orc", 0, 8},
        {"CP437 letters exactly", "caf\x82", "un caf\x82 negro", 0, 3},
        {"accented capitals are not folded", "\x82t\x82", "\x90T\x90", 0, -1},
        {"not there", "dragon", "The orc attacks you.", 0, -1},
        {"longer than the line", "attacks you loudly", "attacks", 0, -1},
        {"cut off by the line's end", "you.!", "The orc attacks you.", 0, -1},
        {"from past every match", "orc", "orc hits orc", 10, -1},
        {"only the first character there", "ox", "oooooooooooooooooooooooooooooooooooo", 0, -1},
        {"many near misses then a match", "aab", std::string(70, 'a') + "b", 0, 68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(c.pattern, c.line, c.from), c.column);
    }
}

// The colours of the cells play no part.
TEST_F(TextFindTest, AttributesAreNotLookedAt) {
    FindPattern pattern;
    find_pattern_set(&pattern, "orc", 3);
    std::vector<Cell> cells = cells_of(std::string(40, ' ') + "orc", 0x4E);
    for (size_t i = 0; i < cells.size(); ++i) cells[i].attribute = static_cast<uint8_t>(i);
    EXPECT_EQ(find_in_cells(pattern, cells.data(), 43, 0), 40);
}

// Every pattern length from 1 to 40 at every start in a line of every
// cell (the blocks of sixteen near the line's end are moved back), and
// seeded random lines and patterns over a small alphabet (many near
// misses): the same answers as a plain search.
TEST_F(TextFindTest, AgreesWithAPlainSearchAtEveryPositionAndLength) {
    for (int length = 1; length <= 40; ++length) {
        for (int at = 0; at + length <= kLineCells; ++at) {
            std::string line(kLineCells, '.');
            std::string pattern;
            for (int i = 0; i < length; ++i) pattern += static_cast<char>('a' + (i * 7 + 3) % 26);
            line.replace(static_cast<size_t>(at), static_cast<size_t>(length), pattern);
            ASSERT_EQ(find(pattern, line), at) << "length " << length << " at " << at;
            ASSERT_EQ(find(pattern, line, at + 1), -1) << "length " << length << " at " << at;
        }
    }
    std::mt19937 random(29);
    for (int round = 0; round < 3000; ++round) {
        std::string line(static_cast<size_t>(random() % 201), ' ');
        for (char& c : line) c = "aAbB -"[random() % 6];
        std::string pattern(static_cast<size_t>(1 + random() % (round % 2 == 0 ? 6 : 30)), ' ');
        for (char& c : pattern) c = "aAbB -"[random() % 6];
        const int from = line.empty() ? 0 : static_cast<int>(random() % line.size());
        ASSERT_EQ(find(pattern, line, from), plain_find(pattern, line, from))
            << "\"" << pattern << "\" in \"" << line << "\" from " << from;
    }
}

TEST_F(TextFindTest, TheNewestLineThatHoldsItIsFound) {
    feed_chars("the orc is here\nnothing\nAn ORC attacks\nquiet\n");
    FindPattern pattern;
    find_pattern_set(&pattern, "orc", 3);
    int column = -1;
    const int newest = scrollback.line_count - 1;
    EXPECT_EQ(find_in_scrollback(pattern, newest, &column), 2);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(find_in_scrollback(pattern, 1, &column), 0);
    EXPECT_EQ(column, 4);
    find_pattern_set(&pattern, "dragon", 6);
    EXPECT_EQ(find_in_scrollback(pattern, newest, &column), -1);
    // A text that ends in a blank is found at the end of a line, where the
    // blank is only the line's own blank cells.
    find_pattern_set(&pattern, "quiet ", 6);
    EXPECT_EQ(find_in_scrollback(pattern, newest, &column), 3);
    // The line being written is looked at too.
    feed_chars("a dragon lands");
    find_pattern_set(&pattern, "dragon", 6);
    EXPECT_EQ(find_in_scrollback(pattern, scrollback.line_count - 1, &column), 4);
    EXPECT_EQ(column, 2);
}

}  // namespace
