#include "terminal/scrollback.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/terminal_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ScrollbackTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
};

std::string repeat(char c, int n) {
    return std::string(static_cast<size_t>(n), c);
}

}  // namespace

TEST_F(ScrollbackTest, ResetLeavesOneBlankLine) {
    feed_chars("some text\nmore text");
    scrollback_set_prompt_pending(true);
    scrollback_set_skip_next_lf(true);
    set_view_offset(3);
    scrollback_reset();
    EXPECT_EQ(scrollback.line_count, 1);
    EXPECT_EQ(scrollback.current_line, 0);
    EXPECT_EQ(scrollback.write_column, 0);
    EXPECT_EQ(scrollback.view_offset, 0);
    EXPECT_FALSE(scrollback.prompt_pending);
    EXPECT_FALSE(scrollback.skip_next_lf);
    for (int line : {0, 1, 1999}) {
        for (int x = 0; x < kLineCells; ++x) {
            ASSERT_EQ(scrollback.lines[line][x].character, kBlankCharacter);
            ASSERT_EQ(scrollback.lines[line][x].attribute, kBlankAttribute);
        }
    }
}

TEST_F(ScrollbackTest, OutputRowsLeaveTheStatusAndInputLines) {
    EXPECT_EQ(output_rows(), 22);
    startup_set_screen_size(132, 50);
    EXPECT_EQ(output_rows(), 48);
}

// Looking back, the live tail takes a quarter of the output rows (at least
// three) and the divider one; a region too small for both has no tail.
TEST_F(ScrollbackTest, TheLiveTailIsAQuarterOfTheRegion) {
    struct Case {
        int height;
        int tail;
        int above;
    } cases[] = {
        {16, 3, 10}, {24, 5, 16}, {50, 12, 35}, {100, 24, 73}, {14, 3, 8}, {13, 0, 11}, {3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        startup_set_screen_size(80, c.height);
        EXPECT_EQ(tail_rows(), c.tail);
        EXPECT_EQ(look_back_rows(), c.above);
    }
}

// The first line the region shows at offset 0: the newest finished lines,
// the empty line just begun left out once the region is full.
TEST_F(ScrollbackTest, TheNewestViewEndsWithTheLastFinishedLine) {
    EXPECT_EQ(newest_view_first_line(), 0);
    for (int i = 0; i < 30; ++i) feed_chars("line\n");
    EXPECT_EQ(scrollback.line_count, 31);
    EXPECT_EQ(newest_view_first_line(), 8);  // lines 8..29; 30 is empty
    feed_chars("a prompt> ");
    EXPECT_EQ(newest_view_first_line(), 9);  // lines 9..30
}

// A line keeps its serial number while the ring turns, and is not found by
// it once the ring has dropped it; many new lines at once count as many.
TEST_F(ScrollbackTest, LinesAreFoundAgainByTheirSerials) {
    for (int i = 0; i < 10; ++i) feed_chars("line " + std::to_string(i) + "\n");
    const uint32_t serial = scrollback_line_serial(3);
    EXPECT_EQ(serial, 3u);
    EXPECT_EQ(scrollback_line_serial(scrollback.line_count - 1), scrollback.line_serial);
    for (int i = 0; i < 1990; ++i) feed_chars("more\n");
    EXPECT_EQ(scrollback.line_count, kScrollbackLines);
    const int n = scrollback_line_of_serial(serial);
    ASSERT_EQ(n, 3 - 1);  // the oldest line went, everything moved down one
    EXPECT_EQ(cells_text(scrollback_line(n)), "line 3");
    scrollback_new_lines(2);
    EXPECT_EQ(scrollback.line_serial, 2002u);
    EXPECT_EQ(scrollback_line_of_serial(serial), 0);
    scrollback_new_lines(1);
    EXPECT_EQ(scrollback_line_of_serial(serial), -1);
    EXPECT_EQ(scrollback_line_of_serial(scrollback.line_serial + 1), -1);  // not yet begun
}

// A full line followed by one more character, at a given width.
struct WrapCase {
    const char* name;
    int width;
    std::string full_line;  // exactly width characters
    char next;
    Lines lines;
    int write_column;
};

TEST_F(ScrollbackTest, WordWrap) {
    const WrapCase cases[] = {
        {"last blank at 70 carries nine cells",
         80,
         repeat('a', 70) + " bcdefghij",
         'x',
         {repeat('a', 70), "bcdefghijx"},
         10},
        {"blank at 41 is still searched",
         80,
         repeat('a', 41) + " " + repeat('b', 38),
         'x',
         {repeat('a', 41), repeat('b', 38) + "x"},
         39},
        {"blank at 40 is not searched",
         80,
         repeat('a', 40) + " " + repeat('b', 39),
         'x',
         {repeat('a', 40) + " " + repeat('b', 39), "x"},
         1},
        {"no blank at all", 80, repeat('a', 80), 'x', {repeat('a', 80), "x"}, 1},
        {"blank in the last column moves nothing",
         80,
         repeat('a', 79) + " ",
         'x',
         {repeat('a', 79), "x"},
         1},
        {"the nearest blank to the edge wins",
         80,
         repeat('a', 60) + " " + repeat('b', 9) + " " + repeat('c', 9),
         'x',
         {repeat('a', 60) + " " + repeat('b', 9), repeat('c', 9) + "x"},
         10},
        {"odd width searches down to 41",
         81,
         repeat('a', 41) + " " + repeat('b', 39),
         'x',
         {repeat('a', 41), repeat('b', 39) + "x"},
         40},
        {"odd width does not search 40",
         81,
         repeat('a', 40) + " " + repeat('b', 40),
         'x',
         {repeat('a', 40) + " " + repeat('b', 40), "x"},
         1},
        {"widest screen",
         200,
         repeat('a', 150) + " " + repeat('b', 49),
         'x',
         {repeat('a', 150), repeat('b', 49) + "x"},
         50},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state(c.width, 24);
        ASSERT_EQ(c.full_line.size(), static_cast<size_t>(c.width));
        feed_chars(c.full_line);
        ASSERT_EQ(scrollback.write_column, c.width);
        ASSERT_EQ(scrollback.line_count, 1);
        scrollback_feed_char(static_cast<uint8_t>(c.next));
        EXPECT_EQ(all_lines(), c.lines);
        EXPECT_EQ(scrollback.write_column, c.write_column);
    }
}

TEST_F(ScrollbackTest, CarriedWordKeepsItsColoursAndLeavesBlankCells) {
    for (int x = 0; x < 70; ++x) scrollback_put_cell('a', 0x07);
    scrollback_put_cell(' ', 0x07);
    for (int x = 71; x < 80; ++x) scrollback_put_cell(static_cast<uint8_t>('0' + x - 71), 0x1C);
    scrollback_put_cell('x', 0x0E);
    const Cell* old_line = scrollback_line(0);
    for (int x = 71; x < 80; ++x) {
        EXPECT_EQ(old_line[x].character, kBlankCharacter);
        EXPECT_EQ(old_line[x].attribute, kBlankAttribute);
    }
    const Cell* line = scrollback_current_cells();
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(line[x].character, '0' + x);
        EXPECT_EQ(line[x].attribute, 0x1C);
    }
    EXPECT_EQ(line[9].character, 'x');
    EXPECT_EQ(line[9].attribute, 0x0E);
}

TEST_F(ScrollbackTest, BlankOnAFullLineStartsANewLineAndIsDropped) {
    feed_chars(repeat('a', 80));
    scrollback_feed_char(' ');
    EXPECT_EQ(scrollback.line_count, 2);
    EXPECT_EQ(scrollback.write_column, 0);
    scrollback_feed_char('b');
    EXPECT_EQ(all_lines(), (Lines{repeat('a', 80), "b"}));
}

// Text fed before the flags are set, the flags, then the bytes under test.
struct ControlCase {
    const char* name;
    std::string before;
    bool prompt_pending;
    bool skip_next_lf;
    std::string input;
    Lines lines;
    int write_column;
    bool prompt_after;
    bool skip_after;
};

TEST_F(ScrollbackTest, ControlCharacters) {
    const std::string full = repeat('a', 80);
    const ControlCase cases[] = {
        {"CR after a full line lets text overwrite it",
         full,
         false,
         false,
         "\rbb",
         {"bb" + repeat('a', 78)},
         2,
         false,
         false},
        {"CR LF after a full line breaks once",
         full,
         false,
         false,
         "\r\nb",
         {full, "b"},
         1,
         false,
         false},
        {"LF starts a new line", "ab", false, false, "\ncd", {"ab", "cd"}, 2, false, false},
        {"TAB at 0 ends at 8", "", false, false, "\tx", {"        x"}, 9, false, false},
        {"TAB at 8 ends at 16", "abcdefgh", false, false, "\t", {"abcdefgh"}, 16, false, false},
        {"TAB at 77 stops at the edge",
         repeat('a', 77),
         false,
         false,
         "\t",
         {repeat('a', 77)},
         80,
         false,
         false},
        {"TAB on a full line ends at 0 of a new line",
         full,
         false,
         false,
         "\t",
         {full, ""},
         0,
         false,
         false},
        {"BS at 0 does nothing", "", false, false, "\b", {""}, 0, false, false},
        {"BS then a character replaces the cell",
         "abcde",
         false,
         false,
         "\bx",
         {"abcdx"},
         5,
         false,
         false},
        {"VT, FF, other controls and DEL are ignored",
         "ab",
         false,
         false,
         std::string("\x0b\x0c\x01\x1b\x1f\x7f\x00", 7),
         {"ab"},
         2,
         false,
         false},
        {"prompt: CR is ignored", "> ", true, false, "\rx", {">", "x"}, 1, false, false},
        {"prompt: LF starts one new line", "> ", true, false, "\nx", {">", "x"}, 1, false, false},
        {"prompt: a character starts a new line",
         "> ",
         true,
         false,
         "x",
         {">", "x"},
         1,
         false,
         false},
        {"prompt: TAB starts a new line", "> ", true, false, "\t", {">", ""}, 8, false, false},
        {"prompt at column 0: no new line", "", true, false, "x", {"x"}, 1, false, false},
        {"prompt: BEL leaves it pending", "> ", true, false, "\a", {">"}, 2, true, false},
        {"skip: the first LF is swallowed", "ab", false, true, "\n", {"ab"}, 2, false, false},
        {"skip: a second LF is acted on", "ab", false, true, "\n\n", {"ab", ""}, 0, false, false},
        {"skip: CR is ignored and keeps it", "ab", false, true, "\r", {"ab"}, 2, false, true},
        {"skip: a character clears it", "ab", false, true, "c\n", {"abc", ""}, 0, false, false},
        {"skip: TAB clears it", "ab", false, true, "\t\n", {"ab", ""}, 0, false, false},
        {"skip and prompt: LF only clears skip", "> ", true, true, "\n", {">"}, 2, true, false},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        feed_chars(c.before);
        scrollback_set_prompt_pending(c.prompt_pending);
        scrollback_set_skip_next_lf(c.skip_next_lf);
        feed_chars(c.input);
        EXPECT_EQ(all_lines(), c.lines);
        EXPECT_EQ(scrollback.write_column, c.write_column);
        EXPECT_EQ(scrollback.prompt_pending, c.prompt_after);
        EXPECT_EQ(scrollback.skip_next_lf, c.skip_after);
    }
}

TEST_F(ScrollbackTest, BellIsRememberedAndStoresNothing) {
    feed_chars("a\a");
    EXPECT_TRUE(scrollback.bell_pending);
    EXPECT_TRUE(render_requests.screen_dirty);
    EXPECT_EQ(all_lines(), (Lines{"a"}));
    EXPECT_EQ(scrollback.write_column, 1);
    scrollback_clear_bell();
    EXPECT_FALSE(scrollback.bell_pending);
}

TEST_F(ScrollbackTest, ChangesMarkTheScreenDirty) {
    struct Step {
        const char* name;
        void (*action)();
    };
    const Step steps[] = {
        {"new line", [] { scrollback_new_line(); }},
        {"put cell", [] { scrollback_put_cell('a', 7); }},
        {"game character", [] { scrollback_feed_char('a'); }},
        {"erase", [] { scrollback_erase_to_line_end(); }},
        {"door line", [] { scrollback_add_line("hello", 11); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        reset_door_state();
        s.action();
        EXPECT_TRUE(render_requests.screen_dirty);
    }
    reset_door_state();
    feed_chars(std::string("\x01\x0b\x7f", 3));
    EXPECT_FALSE(render_requests.screen_dirty);

    // Moving the write column back to 0 can change which line the bottom
    // output row shows, so CR and BS that move it ask for a render too.
    for (const char* move : {"\r", "\b"}) {
        reset_door_state();
        feed_chars("a");
        render_requests_reset();
        feed_chars(move);
        EXPECT_TRUE(render_requests.screen_dirty) << int(move[0]);
    }
}

TEST_F(ScrollbackTest, GameTextTakesTheCurrentColours) {
    set_colour_state(ColourState{4, 1, true, false});
    feed_chars("a\t");
    const Cell* line = scrollback_current_cells();
    EXPECT_EQ(line[0].attribute, 0x1C);
    for (int x = 1; x < 8; ++x) EXPECT_EQ(line[x].attribute, 0x1C);
    EXPECT_EQ(line[8].attribute, kBlankAttribute);
}

TEST_F(ScrollbackTest, RingKeepsTheNewest2000Lines) {
    // Line i starts with the two bytes of i, so each line is recognisable.
    auto write_label = [](int i) {
        scrollback_put_cell(static_cast<uint8_t>(i & 0xFF), 7);
        scrollback_put_cell(static_cast<uint8_t>(i >> 8), 7);
    };
    auto label_of = [](const Cell* cells) { return cells[0].character | cells[1].character << 8; };
    write_label(0);
    for (int i = 1; i < 2000; ++i) {
        scrollback_new_line();
        write_label(i);
    }
    EXPECT_EQ(scrollback.line_count, 2000);
    EXPECT_EQ(scrollback.current_line, 1999);
    EXPECT_EQ(label_of(scrollback_line(0)), 0);
    EXPECT_EQ(label_of(scrollback_line(1999)), 1999);
    EXPECT_EQ(scrollback_line(1999), scrollback_current_cells());

    scrollback_new_line();
    EXPECT_EQ(scrollback.line_count, 2000);
    EXPECT_EQ(scrollback.current_line, 0);
    EXPECT_EQ(label_of(scrollback_line(0)), 1);
    EXPECT_EQ(label_of(scrollback_line(1998)), 1999);
    EXPECT_EQ(cells_text(scrollback_line(1999)), "");
    for (int n = 0; n < 1999; ++n) ASSERT_EQ(label_of(scrollback_line(n)), n + 1);
}

// The view offset before and after one new line, at 80 x 24 (22 output
// rows, 16 of them above the divider while looking back: the largest
// offset is line_count - 16).
struct ViewCase {
    const char* name;
    int line_count;
    int view_offset;
    int after;
};

TEST_F(ScrollbackTest, ViewOffsetFollowsTheText) {
    const ViewCase cases[] = {
        {"following the newest text", 100, 0, 0},
        {"scrolled back ten", 100, 10, 11},
        {"at the oldest line it keeps growing", 100, 84, 85},
        {"past the largest it is cut", 100, 95, 85},
        {"a full ring stops it growing", 2000, 1984, 1984},
        {"just enough lines to scroll", 22, 8, 7},
        {"too few lines to scroll back", 10, 3, 0},
        {"one line short", 21, 1, 0},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        for (int i = 1; i < c.line_count; ++i) scrollback_new_line();
        ASSERT_EQ(scrollback.line_count, c.line_count);
        set_view_offset(c.view_offset);
        scrollback_new_line();
        EXPECT_EQ(scrollback.view_offset, c.after);
    }
}

// Everything new lines can change, the whole ring included, for comparing
// two ways of getting there.
std::string ring_state() {
    std::string s(reinterpret_cast<const char*>(scrollback.lines), sizeof scrollback.lines);
    for (int v : {scrollback.current_line, scrollback.line_count, scrollback.write_column,
                  scrollback.view_offset, int{render_requests.screen_dirty}}) {
        s += "," + std::to_string(v);
    }
    return s;
}

// Many new lines at once leave exactly what as many single new lines leave:
// the ring's cells, its position and size, and a scrolled-back view.
TEST_F(ScrollbackTest, ManyNewLinesAtOnceAreManySingleNewLines) {
    struct ManyCase {
        const char* name;
        int lines_before;  // lines of text written first, each a different length
        int view_offset;
        long count;
    };
    const ManyCase cases[] = {
        {"none", 30, 0, 0},
        {"one", 30, 0, 1},
        {"a screenful", 30, 0, 22},
        {"into a ring that is filling", 1900, 0, 150},
        {"the whole ring", 700, 0, 2000},
        {"round the ring twice and more", 2500, 0, 4321},
        {"a view scrolled back while the ring fills", 100, 10, 500},
        {"a view on the oldest line while the ring fills", 100, 85, 1950},
        {"a view scrolled back in a full ring", 2100, 40, 300},
        {"a view pushed against the oldest line", 2100, 1950, 100},
        {"a view with too few lines to scroll", 10, 3, 5},
    };
    for (const ManyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string states[2];
        for (int way = 0; way < 2; ++way) {
            reset_door_state(200, 24);
            for (int i = 0; i < c.lines_before; ++i) {
                feed_chars(repeat(static_cast<char>('a' + i % 26), 1 + i * 7 % 200) + "\n");
            }
            feed_chars("unfinished");
            set_view_offset(c.view_offset);
            render_requests_reset();
            if (way == 0) {
                for (long i = 0; i < c.count; ++i) scrollback_new_line();
            } else {
                scrollback_new_lines(c.count);
            }
            states[way] = ring_state();
        }
        EXPECT_TRUE(states[0] == states[1]);
    }
}

// A started line is blank from end to end however much the line it reuses
// held, and a reset leaves every line blank: text of every length, wrapped,
// overwritten after CR and backspaces, and erased, at every width.
TEST_F(ScrollbackTest, ReusedLinesAreBlankWhateverTheyHeld) {
    std::mt19937 random(7);
    auto expect_blank = [](const Cell* cells) {
        for (int x = 0; x < kLineCells; ++x) {
            ASSERT_EQ(cells[x].character, kBlankCharacter) << "column " << x;
            ASSERT_EQ(cells[x].attribute, kBlankAttribute) << "column " << x;
        }
    };
    for (int width : {40, 80, 200}) {
        SCOPED_TRACE(width);
        reset_door_state(width, 24);
        for (int i = 0; i < 6000; ++i) {
            const uint32_t pick = random() % 100;
            if (pick < 80) {
                feed_chars(std::string(1, static_cast<char>(32 + random() % 95)));
            } else if (pick < 85) {
                feed_chars("\r");
            } else if (pick < 90) {
                feed_chars("\b\b");
            } else if (pick < 92) {
                scrollback_erase_to_line_end();
            } else if (pick < 97) {
                feed_chars("\n");
                expect_blank(scrollback_current_cells());
            } else {
                scrollback_new_lines(1 + random() % 3000);
                expect_blank(scrollback_current_cells());
            }
        }
        scrollback_reset();
        for (int n = 0; n < kScrollbackLines; ++n) expect_blank(scrollback.lines[n]);
    }
}

TEST_F(ScrollbackTest, CurrentAttribute) {
    struct AttributeCase {
        ColourState colours;
        uint8_t attribute;
    };
    const AttributeCase cases[] = {
        {{7, 0, false, false}, 0x07}, {{4, 0, true, false}, 0x0C},  {{12, 0, true, false}, 0x0C},
        {{9, 6, false, false}, 0x69}, {{12, 1, false, true}, 0x41}, {{3, 5, true, true}, 0x35},
        {{15, 7, false, true}, 0x77}, {{0, 0, false, true}, 0x00},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "fg " << c.colours.foreground << " bg " << c.colours.background << " bold "
                     << c.colours.bold << " reverse " << c.colours.reverse);
        set_colour_state(c.colours);
        EXPECT_EQ(current_attribute(), c.attribute);
    }
}

TEST_F(ScrollbackTest, EraseToLineEnd) {
    set_colour_state(ColourState{1, 4, false, false});
    feed_chars("abcdef\r");
    scrollback_erase_to_line_end();
    EXPECT_EQ(all_lines(), (Lines{""}));
    EXPECT_EQ(scrollback.write_column, 0);
    for (int x = 0; x < 80; ++x)
        ASSERT_EQ(scrollback_current_cells()[x].attribute, kBlankAttribute);
    feed_chars("X");
    EXPECT_EQ(all_lines(), (Lines{"X"}));

    reset_door_state();
    feed_chars("abcdef\b\b\b");
    scrollback_erase_to_line_end();
    EXPECT_EQ(all_lines(), (Lines{"abc"}));
    EXPECT_EQ(scrollback.write_column, 3);

    reset_door_state();
    feed_chars(repeat('a', 80));
    render_requests_reset();
    scrollback_erase_to_line_end();
    EXPECT_EQ(all_lines(), (Lines{repeat('a', 80)}));
    EXPECT_FALSE(render_requests.screen_dirty);
}

TEST_F(ScrollbackTest, AddLineWritesTheDoorsOwnLine) {
    feed_chars("> ");
    scrollback_set_prompt_pending(true);
    scrollback_set_skip_next_lf(true);
    scrollback_add_line("[Connected]", 11);
    EXPECT_EQ(all_lines(), (Lines{">", "[Connected]", ""}));
    EXPECT_EQ(scrollback.write_column, 0);
    EXPECT_FALSE(scrollback.prompt_pending);
    EXPECT_FALSE(scrollback.skip_next_lf);
    EXPECT_EQ(scrollback_line(1)[0].attribute, 11);

    // At column 0 no empty line comes first; a long text wraps by words.
    reset_door_state();
    scrollback_add_line((repeat('w', 70) + " tail of it").c_str(), 15);
    EXPECT_EQ(all_lines(), (Lines{repeat('w', 70) + " tail of", "it", ""}));
}

// Random bytes at many widths: the write column never passes the width and
// nothing outside the ring is touched (the sanitizer build checks the latter).
TEST_F(ScrollbackTest, AnyBytesKeepTheWriteColumnInsideTheLine) {
    std::mt19937 random(20240601);
    for (int width : {40, 41, 80, 133, 199, 200}) {
        reset_door_state(width, 24);
        for (int i = 0; i < 20000; ++i) {
            scrollback_feed_char(static_cast<uint8_t>(random() & 0xFF));
            if (i % 997 == 0) scrollback_set_prompt_pending(true);
            if (i % 1499 == 0) scrollback_set_skip_next_lf(true);
            ASSERT_LE(scrollback.write_column, width);
            ASSERT_GE(scrollback.write_column, 0);
        }
        EXPECT_GE(scrollback.line_count, 1);
        EXPECT_LE(scrollback.line_count, kScrollbackLines);
    }
}
