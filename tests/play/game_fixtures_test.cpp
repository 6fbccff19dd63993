// Real visits to real games, replayed: each fixture in tests/fixtures/games/
// is every byte a game sent the door in one visit (telnet negotiation
// included, captured with tools/capture-tinymux), and beside it the screen a
// caller is left with, as libvterm shows it (<name>.<W>x<H>.screen). Every
// replay feeds the bytes down the door's own road (feed_game_data into the
// telnet engine, the parser and the scrollback) in reads of one size, from
// 1 byte up to the play loop's block (kGameBlockSize), renders once and
// reads the render through libvterm; the screen must come out the same at
// every read size.
//
// TALIVER_WRITE_SCREENS=1 in the environment writes the expected screens
// afresh from the replay in the largest reads (look at them before
// committing them).
// A fault seen with a real game becomes one more row of kFixtures.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/mccp.h"
#include "platform/text.h"
#include "play/play_fixture.h"
#include "support/caller_screen.h"
#include "support/socket_tap.h"

namespace {

const std::string kFixtureFolder = std::string(TALIVER_SOURCE_DIR) + "/tests/fixtures/games/";

struct FixtureCase {
    const char* name;  // <name>.bin in the fixture folder
    int width;
    int height;
    Charset charset;  // the game's, as taliver.ini would give it
};

const FixtureCase kFixtures[] = {
    {"tinymux_login", 80, 24, Charset::Latin1},
    {"tinymux_create_look", 80, 24, Charset::Latin1},
    {"tinymux_create_look", 40, 16, Charset::Latin1},
    {"tinymux_colours", 80, 24, Charset::Latin1},
    {"tinymux_colours", 132, 50, Charset::Latin1},
};

std::string case_name(const FixtureCase& c) {
    return std::string(c.name) + "." + std::to_string(c.width) + "x" + std::to_string(c.height);
}

void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << case_name(c);
}

// The letter of a PC colour in the screen files: k black, b blue, g green,
// c cyan, r red, m magenta, y brown, w grey; capitals are the bright ones.
char colour_letter(int pc_colour) {
    return "kbgcrmywKBGCRMYW"[pc_colour & 15];
}

std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Cuts trailing blanks.
std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The screen as a screen file: for each row its text, then the colour of
// every cell that shows a character ("fg" line) and, when any cell's
// background is not black, every cell's background ("bg" line). The lines
// of one row line up column by column, so a colour fault shows in a diff
// as one changed letter under the text it colours.
std::string screen_file(const CallerScreen& screen, const FixtureCase& c) {
    std::string out = "# " + std::string(c.name) + ".bin replayed at " + std::to_string(c.width) +
                      "x" + std::to_string(c.height) + ", as the caller's terminal shows it.\n";
    out +=
        "# Each row: NN| its text; fg| each character's colour; bg| the backgrounds\n"
        "# that are not black. Colours: k black, b blue, g green, c cyan, r red,\n"
        "# m magenta, y brown, w grey; capitals are bright (K dark grey, Y yellow).\n";
    for (int row = 0; row < screen.rows(); ++row) {
        std::string fg;
        std::string bg;
        for (int col = 0; col < screen.columns(); ++col) {
            const ScreenCell cell = screen.cell(row, col);
            const uint8_t attribute = cell.pc_attribute();
            const int back = (attribute >> 4) & 7;
            fg += cell.ch == ' ' ? ' ' : colour_letter(attribute & 15);
            bg += back == 0 ? ' ' : colour_letter(back);
        }
        out += two_digits(row) + "|" + screen.row_text(row) + "\n";
        fg = trimmed(fg);
        bg = trimmed(bg);
        if (!fg.empty()) out += "fg|" + fg + "\n";
        if (!bg.empty()) out += "bg|" + bg + "\n";
    }
    out += "cursor " + std::to_string(screen.cursor_row()) + "," +
           std::to_string(screen.cursor_col()) + "\n";
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines that differ between two screen files ("-" expected, "+" got),
// each stretch of changes after the unchanged line above it.
std::string line_diff(const std::string& expected, const std::string& got) {
    const std::vector<std::string> a = split_lines(expected);
    const std::vector<std::string> b = split_lines(got);
    // common[i][j]: the longest common subsequence of a[i..] and b[j..].
    std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;) {
        for (size_t j = b.size(); j-- > 0;) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::string out;
    std::string context;
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            context = a[i];
            ++i;
            ++j;
            continue;
        }
        if (!context.empty()) out += " " + context + "\n";
        context.clear();
        if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
            out += "-" + a[i++] + "\n";
        } else {
            out += "+" + b[j++] + "\n";
        }
    }
    return out;
}

class GameFixtureTest : public ::testing::TestWithParam<FixtureCase> {
   protected:
    GameFixtureTest() {
        copy_bounded(server_.section, "local", sizeof server_.section);
        copy_bounded(server_.name, "Local TinyMUX game", sizeof server_.name);
        copy_bounded(server_.host, "127.0.0.1", sizeof server_.host);
        server_.port = 2860;
        server_.charset = GetParam().charset;
        server_.mccp = true;
        server_.gmcp = true;
    }

    ~GameFixtureTest() override { reset_door_state(); }

    // Everything a replay starts from, in this one place: the door's whole
    // state as a new visit finds it, on the case's screen, playing the
    // case's server, with the game gone so that the telnet answers are
    // dropped.
    void start_replay() {
        const FixtureCase& c = GetParam();
        caller_.start_over(c.width, c.height);
        startup_set_exe_folder((folder_.path() + "/").c_str());
        set_current_server(&server_);
        game_gone_set();
    }

    // The caller's screen after the game's bytes arrive in reads of at most
    // read_size bytes, as a screen file.
    std::string replay(const std::string& bytes, size_t read_size) {
        start_replay();
        for (size_t at = 0; at < bytes.size(); at += read_size) {
            feed_game_data(bytes.data() + at, std::min(read_size, bytes.size() - at));
        }
        request_full_redraw();
        render_screen();
        std::string shown;
        if (!terminal_.take(caller_.door_fd(), shown)) {
            ADD_FAILURE() << "the render never reached the caller";
            return "";
        }
        CallerScreen screen(GetParam().width, GetParam().height);
        screen.feed(shown);
        return screen_file(screen, GetParam());
    }

    TempFolder folder_;
    ServerEntry server_{};
    CallerPair caller_;
    SocketTap terminal_{caller_.peer_fd()};
};

TEST_P(GameFixtureTest, EveryReadSizeGivesTheExpectedScreen) {
    const FixtureCase& c = GetParam();
    const std::string bin_path = kFixtureFolder + c.name + ".bin";
    const std::string screen_path = kFixtureFolder + case_name(c) + ".screen";
    ASSERT_EQ(access(bin_path.c_str(), R_OK), 0) << bin_path;
    const std::string bytes = read_file(bin_path);
    ASSERT_FALSE(bytes.empty()) << bin_path;

    const char* write_mode = getenv("TALIVER_WRITE_SCREENS");
    if (write_mode != nullptr && write_mode[0] != '\0') {
        write_file(screen_path, replay(bytes, std::min(bytes.size(), kGameBlockSize)));
    }
    ASSERT_EQ(access(screen_path.c_str(), R_OK), 0)
        << screen_path << " is missing: run with TALIVER_WRITE_SCREENS=1 to write it";
    const std::string expected = read_file(screen_path);

    std::vector<size_t> failed;
    std::string first_diff;
    for (size_t size = 1; size <= kGameBlockSize; ++size) {
        const size_t read_size = std::min(size, bytes.size());
        const std::string got = replay(bytes, read_size);
        if (got != expected) {
            if (failed.empty()) first_diff = line_diff(expected, got);
            failed.push_back(read_size);
        }
        if (read_size == bytes.size()) break;  // every larger size is one read too
    }
    if (!failed.empty()) {
        std::string sizes;
        for (size_t i = 0; i < failed.size() && i < 20; ++i)
            sizes += std::to_string(failed[i]) + " ";
        ADD_FAILURE() << case_name(c) << ": the screen differs at " << failed.size()
                      << " read sizes (" << sizes << (failed.size() > 20 ? "...)" : ")")
                      << "; at read size " << failed[0] << ":\n"
                      << first_diff;
    }
}

INSTANTIATE_TEST_SUITE_P(GameFixtures, GameFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = case_name(info.param);
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

}  // namespace
