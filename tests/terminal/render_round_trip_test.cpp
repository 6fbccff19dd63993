// Renders checked through a real terminal emulator: everything a long,
// seeded series of renders sends is fed to libvterm, and after every render
// the emulator's screen must hold, cell by cell, the characters and colours
// of the frame the door composed, with the cursor on the input line where
// the door put it. Game text with colours, wrapping and new lines, runs of
// new lines from one to more than a screenful, looking back by a page or a
// few lines (with the live tail below the divider, where new text keeps
// arriving), vitals, input edits, Tab completions, searches with Ctrl-R
// (typed, older, not found, ended by Enter, Ctrl-C or Ctrl-G, or by any
// other key), password mode, the leave question, Ctrl-L redraws and the
// scroll region taken off (as at the end of a visit) all come in random
// order, on a terminal that keeps a scroll region and on one that ignores
// it. Some renders are kept short, as for a slow link: after
// those the emulator must hold what the door believes it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "door/server_list.h"
#include "door/startup.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/line_editor.h"
#include "input/search.h"
#include "platform/text.h"
#include "support/caller_pair.h"
#include "support/caller_screen.h"
#include "support/socket_tap.h"
#include "terminal/charset.h"
#include "terminal/renderer.h"
#include "terminal/renderer_fixture.h"

namespace {

constexpr KeyCode kCtrlB = 2, kCtrlC = 3, kCtrlF = 6, kCtrlG = 7, kBackspace = 8, kTab = 9;
constexpr KeyCode kCtrlL = 12, kCtrlQ = 17, kCtrlR = 18, kCtrlU = 21, kCtrlW = 23;

// A small, fully specified generator, so a seed gives the same series on
// every standard library.
class Random {
   public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    int below(int n) { return static_cast<int>(engine_() % static_cast<uint32_t>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }

   private:
    std::mt19937 engine_;
};

// A CP437 character the game may show: ASCII, the upper half, now and then 255.
char game_character(Random& random) {
    int pick = random.below(100);
    if (pick < 75) return static_cast<char>(random.between('!', '~'));
    if (pick < 98) return static_cast<char>(random.between(0x80, 0xFE));
    return static_cast<char>(0xFF);
}

std::string colour_sequence(Random& random) {
    static const char* const kSequences[] = {
        "0",
        "1",
        "7",
        "22",
        "27",
        "30",
        "31",
        "32",
        "33",
        "34",
        "35",
        "36",
        "37",
        "40",
        "41",
        "42",
        "43",
        "44",
        "45",
        "46",
        "47",
        "90",
        "93",
        "97",
        "100",
        "104",
        "1;31;44",
        "0;36",
        "38;5;208",
        "48;5;17",
        "38;2;250;250;0",
    };
    const int count = static_cast<int>(sizeof kSequences / sizeof kSequences[0]);
    return "\x1b[" + std::string(kSequences[random.below(count)]) + "m";
}

// A stretch of game text: words, blanks, line ends, colours, erases,
// tabs, backspaces, bells, and words too long for a line.
std::string game_text(Random& random, int width) {
    std::string text;
    const int pieces = random.between(1, 40);
    for (int i = 0; i < pieces; ++i) {
        int pick = random.below(100);
        if (pick < 45) {
            const int length = random.between(1, 12);
            for (int k = 0; k < length; ++k) text += game_character(random);
        } else if (pick < 60) {
            text += std::string(static_cast<size_t>(random.between(1, 3)), ' ');
        } else if (pick < 72) {
            text += random.chance(70) ? "\r\n" : "\n";
        } else if (pick < 84) {
            text += colour_sequence(random);
        } else if (pick < 87) {
            text += "\r";
        } else if (pick < 89) {
            text += "\x1b[K";
        } else if (pick < 91) {
            text += "\t";
        } else if (pick < 93) {
            text += "\b";
        } else if (pick < 94) {
            text += "\x07";
        } else if (pick < 97) {
            const int length = random.between(width / 3, width + 20);
            for (int k = 0; k < length; ++k) text += game_character(random);
        } else {
            text += "Password: ";
        }
    }
    return text;
}

const char* const kVitalNames[] = {"hp",       "maxhp", "mp", "maxmp", "mana", "moves",
                                   "maxmoves", "nl",    "xp", "gp",    "sp",   "maxsp"};

std::string vital_value(Random& random) {
    switch (random.below(6)) {
        case 0:
            return "";
        case 1:
            return std::to_string(random.between(-50, 50)) + "%";
        case 2:
            return std::string(static_cast<size_t>(random.between(1, 23)), '7');
        default:
            return std::to_string(random.between(-20, 2000));
    }
}

// A key of a search: text that the game's lines hold (or not), older,
// back, or an end.
void random_search_key(Random& random) {
    static const char* const kTexts[] = {"line", "more", "e 1", "Q", "xyzzy", "text"};
    const int pick = random.below(100);
    if (pick < 40) {
        for (const char* p = kTexts[random.below(6)]; *p != '\0'; ++p) editor_key(*p);
    } else if (pick < 65) {
        editor_key(kCtrlR);
    } else if (pick < 75) {
        editor_key(kBackspace);
    } else if (pick < 83) {
        editor_key(KeyEnter);
    } else if (pick < 90) {
        editor_key(random.chance(50) ? kCtrlC : kCtrlG);
    } else {
        static const KeyCode kOthers[] = {KeyPageUp, KeyLeft, kCtrlB, kTab};
        editor_key(kOthers[random.below(4)]);
    }
}

// A word begun and completed, once or a few times round.
void random_completion(Random& random) {
    static const char* const kPrefixes[] = {"li", "mo", "te", "x", "LI", "1"};
    if (random.chance(70)) {
        editor_key(' ');
        for (const char* p = kPrefixes[random.below(6)]; *p != '\0'; ++p) editor_key(*p);
    }
    for (int i = random.between(1, 3); i > 0; --i) editor_key(kTab);
}

// One random change to what the caller should see.
void random_change(Random& random, int width) {
    if (line_search.active && random.chance(50)) {
        random_search_key(random);
        return;
    }
    const int pick = random.below(106);
    if (pick >= 100) {
        if (pick < 103) {
            editor_key(kCtrlR);
        } else {
            random_completion(random);
        }
        return;
    }
    if (pick < 35) {
        feed_parser(game_text(random, width));
    } else if (pick < 40) {
        for (int i = random.between(1, 60); i > 0; --i) feed_parser("more and more text\r\n");
    } else if (pick < 43) {
        scrollback_add_line(random.chance(80) ? "[The door says something in its own colour.]"
                                              : "[A\tname\x1bwith control bytes\x7f]",
                            0x0E);
    } else if (pick < 45) {
        editor_key(kCtrlB);
    } else if (pick < 48) {
        editor_key(kCtrlF);
    } else if (pick < 50) {
        // Mostly back to the newest text, as Enter does.
        set_view_offset(random.chance(70) ? 0 : random.below(scrollback.line_count + 5));
    } else if (pick < 56) {
        vitals_set(kVitalNames[random.below(12)], vital_value(random).c_str());
    } else if (pick < 57) {
        vitals_reset();
    } else if (pick < 75) {
        static const KeyCode kEditKeys[] = {KeyLeft,   KeyRight, KeyHome, KeyEnd, kBackspace,
                                            KeyDelete, kCtrlW,   kCtrlU,  ' '};
        if (random.chance(60)) {
            const int count = random.chance(10) ? random.between(20, 150) : random.between(1, 5);
            for (int i = 0; i < count; ++i)
                editor_key(static_cast<uint8_t>(game_character(random)));
        } else {
            editor_key(kEditKeys[random.below(9)]);
        }
    } else if (pick < 80) {
        set_server_echo(random.chance(30));
    } else if (pick < 85) {
        editor_key(line_editor.quit_pending ? 'n' : kCtrlQ);
    } else if (pick < 86) {
        // A run of distinct new lines, from one to a little over a screenful.
        const int lines = random.between(1, startup.screen_height);
        for (int i = 0; i < lines; ++i) {
            feed_parser("\x1b[3" + std::to_string(random.below(8)) + "mline " +
                        std::to_string(random.below(100000)) + "\r\n");
        }
    } else if (pick < 87) {
        // A few lines back or forth.
        const int offset = scrollback.view_offset + random.between(-3, 3);
        set_view_offset(offset < 0 ? 0 : offset);
    } else if (pick < 88) {
        editor_key(kCtrlL);
    } else if (pick < 90) {
        clear_input_line();
    } else if (pick < 91) {
        startup_set_spanish(!startup.spanish_texts);
    } else {
        feed_parser(std::string(1, game_character(random)));
    }
}

// What a cell holding this CP437 byte shows on the caller's terminal.
uint32_t shown_character(uint8_t byte) {
    return byte < 0x20 || byte == 0x7F || byte == 255 ? ' ' : cp437_to_unicode(byte);
}

std::string describe(uint8_t attribute) {
    std::ostringstream out;
    out << "0x" << std::hex << int(attribute);
    return out.str();
}

// The emulator's screen against a frame the door keeps (the composed one,
// or after a short render the one it believes the caller sees), every cell
// of it; a blank's foreground is not looked at (it cannot be seen).
::testing::AssertionResult screen_matches_frame(const CallerScreen& screen,
                                                const Cell (&frame)[kFrameRows][kFrameColumns]) {
    const int width = startup.screen_width;
    const int height = startup.screen_height;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const Cell want = frame[row][col];
            const ScreenCell got = screen.cell(row, col);
            const uint8_t got_attribute = got.pc_attribute();
            const bool blank = shown_character(want.character) == ' ';
            const uint8_t mask = blank ? kAttrBackground : 0x7F;
            if (got.ch != shown_character(want.character) ||
                (got_attribute & mask) != (want.attribute & mask)) {
                return ::testing::AssertionFailure()
                       << "row " << row << " column " << col << ": the door composed "
                       << utf8(shown_character(want.character)) << " in "
                       << describe(want.attribute) << ", the terminal shows " << utf8(got.ch)
                       << " in " << describe(got_attribute)
                       << "\nterminal row: " << screen.row_text(row);
            }
        }
    }
    // The cursor sits where the next typed character goes (or after the
    // leave question).
    int want_col = line_editor.input_cursor - line_editor.input_scroll + 2;
    if (line_editor.quit_pending) {
        const int length = startup.spanish_texts ? 38 : 40;
        want_col = length < width ? length : width - 1;
    } else if (line_search.active) {
        want_col = (startup.spanish_texts ? 8 : 6) + line_search.length;
    }
    if (screen.cursor_row() != height - 1 || screen.cursor_col() != want_col) {
        return ::testing::AssertionFailure()
               << "cursor at row " << screen.cursor_row() << " column " << screen.cursor_col()
               << ", expected row " << height - 1 << " column " << want_col;
    }
    return ::testing::AssertionSuccess();
}

struct RoundTripCase {
    int width;
    int height;
    uint32_t seed;
    int renders;
    bool region;  // the terminal keeps a scroll region (and the probe said so)
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << ", seed " << c.seed << ", " << c.renders << " renders"
         << (c.region ? ", scroll region" : ", no scroll region");
}

// What a terminal without a scroll region makes of the door's bytes: the
// region sequences do nothing there.
std::string without_region(const std::string& bytes) {
    static const std::regex set_region("\x1b\\[[0-9;]*r");
    return std::regex_replace(bytes, set_region, "");
}

class RenderRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
   protected:
    void TearDown() override { reset_door_state(); }
    CallerPair caller;
};

TEST_P(RenderRoundTripTest, TheTerminalShowsWhatTheDoorComposed) {
    const RoundTripCase& c = GetParam();
    caller.start_over(c.width, c.height);
    startup_set_scroll_region(c.region);
    ServerEntry server{};
    copy_bounded(server.name, "Round Trip MUD", sizeof server.name);
    server.charset = Charset::Cp437;
    set_current_server(&server);

    SocketTap terminal(caller.peer_fd());
    CallerScreen screen(c.width, c.height);
    Random random(c.seed);
    request_full_redraw();

    for (int step = 0; step < c.renders; ++step) {
        // Now and then the visit's last render, which takes the region off,
        // or the region taken off between renders.
        const int pick = random.below(100);
        const bool short_render = pick >= 80;
        if (pick == 0) {
            render_last_screen();
        } else if (short_render) {
            render_screen_within(random.between(1, 400));
        } else {
            if (pick == 1) release_scroll_region();
            render_screen();
        }
        std::string bytes;
        ASSERT_TRUE(terminal.take(caller.door_fd(), bytes))
            << "render " << step << " never arrived";
        screen.feed(c.region ? bytes : without_region(bytes));
        ASSERT_TRUE(screen_matches_frame(screen, screen_renderer.shown_frame))
            << "seed " << c.seed << ", " << c.width << "x" << c.height << ", render " << step;
        if (!short_render) {
            ASSERT_TRUE(screen_matches_frame(screen, screen_renderer.next_frame))
                << "seed " << c.seed << ", " << c.width << "x" << c.height << ", render " << step;
        }
        for (int i = random.between(1, 4); i > 0; --i) random_change(random, c.width);
    }
    set_current_server(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Renderer, RenderRoundTripTest,
                         ::testing::Values(RoundTripCase{80, 24, 1, 3000, true},
                                           RoundTripCase{80, 24, 2024, 3000, false},
                                           RoundTripCase{80, 24, 5, 3000, true},
                                           RoundTripCase{132, 50, 7, 1500, true},
                                           RoundTripCase{132, 50, 8, 1500, false},
                                           RoundTripCase{40, 16, 11, 3000, true},
                                           RoundTripCase{200, 100, 3, 300, true},
                                           RoundTripCase{200, 100, 4, 300, false}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_seed" +
                                    std::to_string(info.param.seed) +
                                    (info.param.region ? "_region" : "_no_region");
                         });

}  // namespace
