/*
 * Tests the ANSI parser that feeds the door's scrollback. Each test feeds bytes through
 * feed_parser, ansi_parser_feed or ansi_parser_feed_block, then inspects the shared globals
 * colour_state, scrollback, ansi_parser and utf8_decoder. Because that state is global, the
 * fixture resets it around every test, and table-driven loops reset it again before each case. The
 * tables cover SGR colours, palette matching, sequences that act on or are swallowed by the
 * scrollback, character sets, and parser states. The last tests split a stream at every byte and
 * feed random bytes, checking that the result is unchanged and every value stays in range.
 */
#include "terminal/ansi_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "door/server_list.h"
#include "terminal/charset.h"
#include "terminal/terminal_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class AnsiParserTest : public ::testing::Test {
   protected:
    // The global door state is reset on both sides, so no test sees what another left behind.
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }
};

// An n of zero or less gives an empty string.
std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// Compares foreground, background, bold and reverse only.
bool same_colours(const ColourState& a, const ColourState& b) {
    return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
           a.reverse == b.reverse;
}

// Builds text for failure messages and for Snapshot; for example, {4, 0, true, false} gives "fg 4
// bg 0 bold".
std::string describe(const ColourState& c) {
    return "fg " + std::to_string(c.foreground) + " bg " + std::to_string(c.background) +
           (c.bold ? " bold" : "") + (c.reverse ? " reverse" : "");
}

// Everything the parser leaves behind: the cells of every line in use, the
// write position and the colours.
struct Snapshot {
    // Holds the character and attribute of each cell, interleaved, across all kLineCells of every
    // line in use.
    std::vector<uint8_t> cells;
    int line_count;
    int write_column;
    // The colours are kept as describe() text, so equality covers all four compared fields.
    std::string colours;
    bool operator==(const Snapshot& o) const {
        return cells == o.cells && line_count == o.line_count && write_column == o.write_column &&
               colours == o.colours;
    }
};

Snapshot snapshot() {
    Snapshot s;
    // Cells past the written text are included, so stale or blank cells must match too.
    for (int n = 0; n < scrollback.line_count; ++n) {
        const Cell* line = scrollback_line(n);
        for (int x = 0; x < kLineCells; ++x) {
            s.cells.push_back(line[x].character);
            s.cells.push_back(line[x].attribute);
        }
    }
    s.line_count = scrollback.line_count;
    s.write_column = scrollback.write_column;
    s.colours = describe(colour_state);
    return s;
}

// A line, blank lines, and a last line.
Lines lines_around(const std::string& first, int blank_lines, const std::string& last) {
    Lines lines{first};
    // With 21 blank lines the result has 23 entries: first, 21 empty strings, then last.
    lines.insert(lines.end(), static_cast<size_t>(blank_lines), std::string());
    lines.push_back(last);
    return lines;
}

}  // namespace

// SGR sequences fed from the default colours, and the colours they leave.
struct SgrCase {
    std::string bytes;
    ColourState colours;
};

TEST_F(AnsiParserTest, SelectGraphicRendition) {
    // Each expected value is {foreground, background, bold, reverse}, starting from the default
    // {7, 0}. Bold stays a separate flag (1;31 keeps 4), 90-97 add 8 (91 gives 12), and a complete
    // 38;5 or 38;2 clears bold. An extended colour cut short, or 38 followed by an unknown kind,
    // ends the sequence and keeps what came before (1;38;5 leaves bold on). The last two cases
    // make a 33rd parameter run into the 32nd: 3;1 reads as 31 (red), and 1;31 as 131, which is
    // ignored, so bold stays off.
    const SgrCase cases[] = {
        {"\x1b[1;31m", {4, 0, true, false}},
        {"\x1b[1;31m\x1b[22m", {4, 0, false, false}},
        {"\x1b[1;31m\x1b[2m", {4, 0, false, false}},
        {"\x1b[91m", {12, 0, false, false}},
        {"\x1b[1;91m", {12, 0, true, false}},
        {"\x1b[91;22m", {12, 0, false, false}},
        {"\x1b[1;7;34;45m\x1b[m", {7, 0, false, false}},
        {"\x1b[1;7;34;45m\x1b[;m", {7, 0, false, false}},
        {"\x1b[1;7;34;45m\x1b[0m", {7, 0, false, false}},
        {"\x1b[7m", {7, 0, false, true}},
        {"\x1b[7;27m", {7, 0, false, false}},
        {"\x1b[30m", {0, 0, false, false}},
        {"\x1b[31m", {4, 0, false, false}},
        {"\x1b[32m", {2, 0, false, false}},
        {"\x1b[33m", {6, 0, false, false}},
        {"\x1b[34m", {1, 0, false, false}},
        {"\x1b[35m", {5, 0, false, false}},
        {"\x1b[36m", {3, 0, false, false}},
        {"\x1b[37m", {7, 0, false, false}},
        {"\x1b[31;39m", {7, 0, false, false}},
        {"\x1b[40m", {7, 0, false, false}},
        {"\x1b[41m", {7, 4, false, false}},
        {"\x1b[43m", {7, 6, false, false}},
        {"\x1b[44m", {7, 1, false, false}},
        {"\x1b[46m", {7, 3, false, false}},
        {"\x1b[44;49m", {7, 0, false, false}},
        {"\x1b[90m", {8, 0, false, false}},
        {"\x1b[93m", {14, 0, false, false}},
        {"\x1b[94m", {9, 0, false, false}},
        {"\x1b[97m", {15, 0, false, false}},
        {"\x1b[101m", {7, 4, false, false}},
        {"\x1b[104m", {7, 1, false, false}},
        {"\x1b[107m", {7, 7, false, false}},
        {"\x1b[3;4;5;6;8;21;23;28;29;50;89;98;99;108m", {7, 0, false, false}},
        // 256 colours
        {"\x1b[1;38;5;196m", {4, 0, false, false}},
        {"\x1b[38;5;226m", {14, 0, false, false}},
        {"\x1b[38;5;244m", {7, 0, false, false}},
        {"\x1b[38;5;232m", {0, 0, false, false}},
        {"\x1b[38;5;255m", {15, 0, false, false}},
        {"\x1b[38;5;300m", {7, 0, false, false}},
        {"\x1b[38;5;3m", {6, 0, false, false}},
        {"\x1b[38;5;9m", {12, 0, false, false}},
        {"\x1b[38;5;21m", {1, 0, false, false}},
        {"\x1b[48;5;226m", {7, 6, false, false}},
        {"\x1b[48;5;12m", {7, 1, false, false}},
        {"\x1b[38;5;196;1m", {4, 0, true, false}},
        {"\x1b[38:5:196m", {4, 0, false, false}},
        // 24-bit colours
        {"\x1b[38;2;0;0;85m", {0, 0, false, false}},
        {"\x1b[38;2;255;128;0m", {6, 0, false, false}},
        {"\x1b[38;2;9999;9999;9999m", {0, 0, false, false}},
        {"\x1b[38;2;300;0;0m", {12, 0, false, false}},
        {"\x1b[48;2;255;255;255m", {7, 7, false, false}},
        {"\x1b[38;2;255;0;0;44m", {4, 1, false, false}},
        // incomplete extended colours end the sequence
        {"\x1b[38;5m", {7, 0, false, false}},
        {"\x1b[38;2;1;2m", {7, 0, false, false}},
        {"\x1b[1;38;5m", {7, 0, true, false}},
        {"\x1b[31;48;2;1;2m", {4, 0, false, false}},
        {"\x1b[38;5;196;38;5m", {4, 0, false, false}},
        {"\x1b[38;7;31m", {7, 0, false, false}},
        // the parameter rules
        {"\x1b[12345m", {7, 0, false, false}},
        {"\x1b[0000031m", {4, 0, false, false}},
        {"\x1b[1;;31m", {4, 0, false, false}},
        {"\x1b[?1;31m", {4, 0, true, false}},
        {"\x1b[1 31m", {4, 0, true, false}},
        {"\x1b[" + repeat("1;", 31) + "3;1m", {4, 0, true, false}},
        {"\x1b[" + repeat("0;", 31) + "1;31m", {7, 0, false, false}},
    };
    for (const SgrCase& c : cases) {
        // substr(1) drops the leading ESC so the trace prints readably.
        SCOPED_TRACE(c.bytes.substr(1));
        reset_door_state();
        feed_parser(c.bytes);
        EXPECT_TRUE(same_colours(colour_state, c.colours))
            << describe(colour_state) << ", expected " << describe(c.colours);
        // A colour change by itself must not request a redraw.
        EXPECT_FALSE(render_requests.screen_dirty);
        EXPECT_EQ(ansi_parser.state, ParserState::Ground);
    }
}

TEST_F(AnsiParserTest, NearestPaletteIndex) {
    struct NearCase {
        int32_t red, green, blue;
        int index;
    };
    // Indices are in SGR order: 170,0,0 gives 1, 0,0,255 gives 4, and 300,0,0 gives 9.
    // colour_state uses another order, mapped below by pc. The grey boundary lies between 127 (8)
    // and 128 (7), and out-of-range input such as 9999 or -9999 still yields an index from 0 to
    // 15.
    const NearCase cases[] = {
        {0, 0, 0, 0},          {170, 0, 0, 1},     {255, 255, 255, 15}, {0, 0, 85, 0},
        {255, 128, 0, 3},      {128, 128, 128, 7}, {127, 127, 127, 8},  {255, 255, 0, 11},
        {9999, 9999, 9999, 0}, {-9999, 0, 0, 0},   {300, 0, 0, 9},      {0, 0, 255, 4},
    };
    for (const NearCase& c : cases) {
        EXPECT_EQ(nearest_palette_index(c.red, c.green, c.blue), c.index)
            << c.red << "," << c.green << "," << c.blue;
    }
}

// Every 256-colour number reaches the colour that its point of the colour
// cube or grey ramp is nearest to (the first 16 are the ANSI colours
// themselves), in the foreground and in the background.
TEST_F(AnsiParserTest, Every256ColourNumberTakesItsNearestColour) {
    // These are the component levels of the 6x6x6 cube that 256-colour numbers 16 to 231 address.
    const int levels[6] = {0, 95, 135, 175, 215, 255};
    // Maps SGR order to colour_state's order, with 8 added for the bright half by pc. Red is 1 in
    // SGR and 4 in the state, as the SGR table expects for 31.
    const int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    auto pc = [&](int ansi) { return ansi_to_pc[ansi % 8] + (ansi >= 8 ? 8 : 0); };
    for (int n = 0; n < 256; ++n) {
        int ansi = n;
        // For n = 196, m = 180, which picks levels 5, 0 and 0, giving 255,0,0. For a grey, n = 244
        // gives v = 128.
        if (n >= 16 && n <= 231) {
            const int m = n - 16;
            ansi = nearest_palette_index(levels[m / 36], levels[(m / 6) % 6], levels[m % 6]);
        } else if (n >= 232) {
            const int v = (n - 232) * 10 + 8;
            ansi = nearest_palette_index(v, v, v);
        }
        // Puts the colours back to default before each number is fed.
        ansi_parser_reset();
        feed_parser("\x1b[38;5;" + std::to_string(n) + "m");
        EXPECT_EQ(colour_state.foreground, pc(ansi)) << n;
        const std::string background = "\x1b[48;5;" + std::to_string(n) + "m";
        // The background goes through ansi_parser_feed_block, the other feeding path. Since the
        // background holds only 0 to 7, the expected value is pc % 8.
        ansi_parser_feed_block(reinterpret_cast<const uint8_t*>(background.data()),
                               background.size());
        EXPECT_EQ(colour_state.background, pc(ansi) % 8) << n;
    }
}

// A stream fed whole, and the lines and write column it leaves.
struct StreamCase {
    const char* name;
    std::string bytes;
    Lines lines;
    int write_column;
};

TEST_F(AnsiParserTest, SequencesActOnTheScrollbackOrAreSwallowed) {
    // Only K with 0 or no parameter changes a line; 1K, 2K, and the J forms other than 2 leave it
    // as it was. 2J appends blank lines rather than wiping: the line, 21 blanks, then a fresh
    // empty line at column 0. In the last case, 200 digits overrun kMaxCsiLength, and the rest of
    // the sequence, including its J, is dropped, so only "a" is printed.
    const StreamCase cases[] = {
        {"erase to line end after CR", "abcdef\r\x1b[KX", {"X"}, 1},
        {"erase with 0", "abcdef\b\b\b\x1b[0Kx", {"abcx"}, 4},
        {"erase 1 and 2 do nothing", "abcdef\r\x1b[1K\x1b[2K", {"abcdef"}, 0},
        {"cursor, modes and regions",
         "\x1b[5;10H\x1b[2A\x1b[?25l\x1b[0;1r\x1b[6ntext",
         {"text"},
         4},
        {"title ended by BEL", "\x1b]0;title\atext", {"text"}, 4},
        {"title ended by ESC \\", "\x1b]0;title\x1b\\text", {"text"}, 4},
        {"ESC inside a title", "\x1b]0;a\x1bxb\atext", {"text"}, 4},
        {"title with line breaks", "\x1b]0;a\r\nb\atext", {"text"}, 4},
        {"character set designations", "\x1b(B\x1b)0text", {"text"}, 4},
        {"two-byte escapes",
         "\x1b"
         "7\x1b"
         "8\x1bM\x1b=\x1b>text",
         {"text"},
         4},
        {"ESC ESC drops the second", "\x1b\x1b[1mX", {"[1mX"}, 4},
        {"CR LF inside a sequence", "ab\x1b[1\r\nmc", {"abc"}, 3},
        {"ESC abandons a sequence", "\x1b[31\x1b[mA", {"A"}, 1},
        {"clear screen", "line\x1b[2J", lines_around("line", 21, ""), 0},
        {"clear screen with more parameters", "a\x1b[2;5Jb", lines_around("a", 21, "b"), 1},
        {"other erases do nothing", "line\x1b[J\x1b[0J\x1b[1J\x1b[3J", {"line"}, 4},
        {"unknown finals", "\x1b[1;2x\x1b[@\x1b[~a", {"a"}, 1},
        {"bytes after the cut are dropped", "\x1b[" + std::string(200, '5') + "Ja", {"a"}, 1},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        feed_parser(c.bytes);
        EXPECT_EQ(all_lines(), c.lines);
        EXPECT_EQ(scrollback.write_column, c.write_column);
        EXPECT_EQ(ansi_parser.state, ParserState::Ground);
    }
}

TEST_F(AnsiParserTest, ColoursReachTheCells) {
    // A cell attribute reads as background * 16 + foreground. Bold lifts red 4 to 12 in the cell
    // although the state keeps 4, and 7;44;33 swaps yellow 6 and blue 1 into 0x61.
    feed_parser("\x1b[1;31mA\x1b[22mB\x1b[91mC\x1b[1;91mD\x1b[mE\x1b[7;44;33mF");
    const uint8_t expected[] = {12, 4, 12, 12, 7, 0x61};
    const Cell* line = scrollback_current_cells();
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(line[x].character, 'A' + x);
        EXPECT_EQ(line[x].attribute, expected[x]) << "column " << x;
    }
}

TEST_F(AnsiParserTest, ParametersOfALineBreakEndInAReset) {
    // The line break inside the unfinished sequence starts no new line, so line_count stays 1, and
    // A is written with the default attribute 7.
    feed_parser("\x1b[1;31m\x1b[1\r\nmA");
    EXPECT_EQ(scrollback.line_count, 1);
    EXPECT_TRUE(same_colours(colour_state, kDefaultColours)) << describe(colour_state);
    EXPECT_EQ(scrollback_current_cells()[0].attribute, 7);
}

TEST_F(AnsiParserTest, EraseBlanksWithTheDefaultAttribute) {
    // The blue background is set before erasing, yet all 80 cells take kBlankAttribute rather than
    // the current colours.
    feed_parser("\x1b[44mabc\r\x1b[K");
    for (int x = 0; x < 80; ++x) {
        ASSERT_EQ(scrollback_current_cells()[x].attribute, kBlankAttribute);
    }
}

TEST_F(AnsiParserTest, ClearScreenFollowsTheScreenHeight) {
    reset_door_state(80, 50);
    // With 50 rows, 2J leaves 49 lines.
    feed_parser("\x1b[2J");
    EXPECT_EQ(scrollback.line_count, 49);
}

TEST_F(AnsiParserTest, EscapeDropsAnUnfinishedUtf8Character) {
    // Each ESC discards the incomplete character before it, and the byte left after the second ESC
    // shows as ?. A is bold on the default colour, so 7 + 8 = 15.
    feed_parser("\xC3\x1b[1mA\xE2\x80\x1b[m\x9C");
    EXPECT_EQ(all_lines(), (Lines{"A?"}));
    EXPECT_EQ(scrollback_current_cells()[0].attribute, 15);
}

TEST_F(AnsiParserTest, TextIsDecodedInTheGamesCharacterSet) {
    struct CharsetCase {
        Charset charset;
        std::string bytes;
        std::string shown;
    };
    // Cp437 bytes pass through unchanged. In the other two charsets, each decoded character
    // becomes one cell byte.
    const CharsetCase cases[] = {
        {Charset::Utf8, "caf\xC3\xA9 \xE2\x80\x9Cok\xE2\x80\x9D", "caf\x82 \"ok\""},
        {Charset::Latin1, "caf\xE9 \xAB\xBB", "caf\x82 \xAE\xAF"},
        {Charset::Cp437, "\xC9\xCD\xBB \xFF", "\xC9\xCD\xBB \xFF"},
    };
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.charset));
        reset_door_state();
        ServerEntry server{};
        server.charset = c.charset;
        set_current_server(&server);
        feed_parser(c.bytes);
        EXPECT_EQ(all_lines(), (Lines{c.shown}));
        // The pointer to the local ServerEntry is cleared before that entry goes out of scope.
        set_current_server(nullptr);
    }
}

TEST_F(AnsiParserTest, ParserStates) {
    struct StateCase {
        std::string bytes;
        ParserState state;
    };
    // A sequence cut short leaves the parser mid-state, so the next read resumes it. ESC q inside
    // a title returns to Osc, and a charset designation takes exactly one more byte before Ground.
    const StateCase cases[] = {
        {"\x1b", ParserState::Escape},
        {"\x1b[", ParserState::Csi},
        {"\x1b[12;3", ParserState::Csi},
        {"\x1b]", ParserState::Osc},
        {"\x1b]0;x\x1b", ParserState::OscEscape},
        {"\x1b]0;x\x1bq", ParserState::Osc},
        {"\x1b(", ParserState::CharsetSkip},
        {"\x1b)", ParserState::CharsetSkip},
        {"\x1b(0", ParserState::Ground},
        {"\x1b[31\x1b", ParserState::Escape},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        reset_door_state();
        feed_parser(c.bytes);
        EXPECT_EQ(ansi_parser.state, c.state);
    }
    reset_door_state();
    feed_parser("\x1b[1;31");
    // csi_params holds the raw parameter bytes collected so far, without the ESC [.
    EXPECT_EQ(std::string(ansi_parser.csi_params, ansi_parser.csi_length), "1;31");
    ansi_parser_reset();
    EXPECT_EQ(ansi_parser.state, ParserState::Ground);
    EXPECT_EQ(ansi_parser.csi_length, 0);
}

TEST_F(AnsiParserTest, ResetRestoresColoursAndTheDecoder) {
    // Leaves both changed colours and a half-decoded character, so the reset has both to undo.
    feed_parser("\x1b[1;7;31;44m\xE2\x80");
    ansi_parser_reset();
    EXPECT_TRUE(same_colours(colour_state, kDefaultColours));
    EXPECT_EQ(utf8_decoder.expected, 0);
}

TEST_F(AnsiParserTest, AnUnterminatedTitleSwallowsTextUntilItEnds) {
    // 100 KB of title text with no end stays swallowed, and the newline fed later inside the title
    // is swallowed too.
    feed_parser("before\x1b]0;" + std::string(100 * 1024, 'x'));
    EXPECT_EQ(all_lines(), (Lines{"before"}));
    EXPECT_EQ(ansi_parser.state, ParserState::Osc);
    feed_parser("\nstill swallowed\a after");
    EXPECT_EQ(all_lines(), (Lines{"before after"}));
}

TEST_F(AnsiParserTest, HugeParameterRunsAreCut) {
    // Parameter bytes past the cap are dropped, including the 31 fed afterwards, but the final m
    // still ends the sequence.
    feed_parser("\x1b[" + repeat("1;", 50 * 1024));
    EXPECT_EQ(ansi_parser.csi_length, kMaxCsiLength);
    feed_parser("31mA");
    // Only the first 79 bytes, all "1;1;...", were kept: bold on, no red.
    EXPECT_TRUE(same_colours(colour_state, ColourState{7, 0, true, false}))
        << describe(colour_state);
    EXPECT_EQ(all_lines(), (Lines{"A"}));

    reset_door_state();
    // An overlong extended-colour parameter is cut the same way and the sequence still ends at m,
    // so only B is printed.
    feed_parser("\x1b[38;2;" + std::string(100 * 1024, '9') + "mB");
    EXPECT_EQ(all_lines(), (Lines{"B"}));
}

// The same stream cut into two reads at every byte gives the same screen.
TEST_F(AnsiParserTest, SplittingTheStreamAnywhereChangesNothing) {
    // The stream mixes SGR, OSC ended by BEL and by ESC \, 2J, 256-colour and 24-bit colours,
    // multi-byte characters, a line over 80 columns, a tab, a charset designation and a mode
    // change. Many cuts therefore land inside a sequence or a character.
    const std::string stream =
        "Welcome to the \x1b[1;33mGolden\x1b[0m Dragon \xE2\x80\x94 est. 1997\r\n"
        "\x1b]0;The Dragon\a\x1b[2J\x1b[H\x1b[38;5;196mred\x1b[39m, \x1b[48;2;0;0;170mblue "
        "back\x1b[49m, caf\xC3\xA9, \xF0\x9F\x98\x80\xEF\xB8\x8F done.\r\n"
        "A long line that has to wrap at the edge of the screen because it runs on and on "
        "past eighty columns\tand a tab\x1b(B\x1b[K\r\n"
        "Hp: 100/100 \x1b[7mreverse\x1b[27m\x1b[?25l\x1b]2;title\x1b\\> \b\a";
    reset_door_state();
    feed_parser(stream);
    const Snapshot whole = snapshot();
    // More than 25 lines, so the blank lines that 2J adds are part of what must match.
    ASSERT_GT(whole.line_count, 25);
    // Cuts run from 1 to size - 1, so both pieces are non-empty.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        reset_door_state();
        feed_parser(stream.substr(0, cut));
        feed_parser(stream.substr(cut));
        ASSERT_TRUE(snapshot() == whole) << "cut at byte " << cut;
    }
}

// Random bytes rich in escape sequence material: no crash, nothing outside
// the lines, and every value stays in its range (the sanitizer build checks
// the memory side).
TEST_F(AnsiParserTest, AnyBytesKeepTheStateInRange) {
    // The material is rich in ESC, brackets, separators, digits and finals, so random runs form
    // sequences often.
    const char material[] = "\x1b\x1b[[]]();;:5238m mKJ0123456789\x07\\\r\n\t\b?";
    // The fixed seed 7 gives every run the same bytes.
    std::mt19937 random(7);
    for (int width : {40, 80, 200}) {
        reset_door_state(width, 24);
        for (Charset charset : {Charset::Utf8, Charset::Latin1, Charset::Cp437}) {
            ServerEntry server{};
            server.charset = charset;
            set_current_server(&server);
            for (int i = 0; i < 100000; ++i) {
                uint32_t r = random();
                // One byte in four (low two bits 0) is any byte at all. The rest come from
                // material, where sizeof - 1 leaves out the terminating NUL.
                uint8_t byte = (r & 3) == 0 ? static_cast<uint8_t>(r >> 8)
                                            : material[(r >> 8) % (sizeof material - 1)];
                ansi_parser_feed(byte);
                ASSERT_LE(scrollback.write_column, width);
                ASSERT_LE(ansi_parser.csi_length, kMaxCsiLength);
                ASSERT_GE(colour_state.foreground, 0);
                ASSERT_LE(colour_state.foreground, 15);
                ASSERT_GE(colour_state.background, 0);
                ASSERT_LE(colour_state.background, 7);
                // A UTF-8 character needs at most 3 continuation bytes.
                ASSERT_LE(utf8_decoder.expected, 3);
            }
            set_current_server(nullptr);
        }
        // After each width's run, bit 7 of every attribute in every line in use must be clear.
        for (int n = 0; n < scrollback.line_count; ++n) {
            const Cell* line = scrollback_line(n);
            for (int x = 0; x < kLineCells; ++x) ASSERT_EQ(line[x].attribute & 0x80, 0);
        }
    }
}
