// The server menu, in process: its geometry, the exact bytes of a page in
// both languages, where the entries land on the caller's screen, the keys,
// the last choice read from and written to settings.ini, and the ways the
// menu ends. Keys are sent before the menu starts; the fake clock lets a
// menu that waits for keys run into the idle limit in moments.
#include "door/server_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/play_fixture.h"
#include "support/caller_screen.h"
#include "support/script_server.h"

namespace {

const std::string kClear = "\x1b[0m\x1b[2J\x1b[1;1H\r\n";
const std::string kPromptEnglish = "  \x1b[1;37mNumber, then Enter:\x1b[0m ";

// One entry as the menu draws it, for a column of width w.
std::string entry(int number, const std::string& name, int w = 38) {
    char text[200];
    snprintf(text, sizeof text, "\x1b[1;30m(\x1b[1;33m%2d\x1b[1;30m) \x1b[0;37m%-*.*s", number,
             w - 5, w - 6, name.c_str());
    return text;
}

// An ini with servers s1..sN named "Server N" on the given port.
std::string servers_ini(int count, int port = 4000, const std::string& globals = "") {
    std::string ini = globals;
    for (int i = 1; i <= count; ++i) {
        ini += "[s" + std::to_string(i) + "]\nName=Server " + std::to_string(i) +
               "\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n";
    }
    return ini;
}

class ServerMenuTest : public DoorStateTest {
   protected:
    // Runs the menu with keys already typed; gives what the caller got.
    std::string run_menu(const std::string& keys) {
        if (!keys.empty()) caller.send(keys);
        show_server_menu();
        return caller_got();
    }

    // The screen the caller's terminal shows after bytes.
    static std::string screen_of(const std::string& bytes, int columns = 80, int rows = 24) {
        CallerScreen screen(columns, rows);
        screen.feed(bytes);
        return screen.text();
    }

    // What the caller got, cut into one piece per drawing of a page.
    static std::vector<std::string> drawings(const std::string& got) {
        std::vector<std::string> pieces;
        for (size_t at = got.find(kClear); at != std::string::npos;) {
            size_t next = got.find(kClear, at + 1);
            pieces.push_back(got.substr(at, next == std::string::npos ? next : next - at));
            at = next;
        }
        return pieces;
    }

    static std::string row_of(const std::string& bytes, int row, int columns = 80, int rows = 24) {
        CallerScreen screen(columns, rows);
        screen.feed(bytes);
        return screen.row_text(row);
    }
};

TEST(MenuGeometry, ColumnsPagesAndIndentFollowTheScreen) {
    struct Case {
        int width, height, servers;
        MenuGeometry expected;
    } cases[] = {
        {80, 24, 24, {38, 24, 1, 3}},      {80, 24, 25, {38, 24, 2, 3}},
        {80, 24, 1, {38, 24, 1, 3}},       {81, 24, 5, {38, 24, 1, 3}},
        {82, 24, 5, {38, 24, 1, 4}},       {132, 24, 5, {38, 24, 1, 29}},
        {40, 16, 9, {18, 8, 2, 3}},        {41, 16, 8, {18, 8, 1, 3}},
        {200, 100, 200, {38, 176, 2, 63}},
    };
    for (const Case& c : cases) {
        MenuGeometry g = menu_geometry(c.width, c.height, c.servers);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                     std::to_string(c.servers) + " servers");
        EXPECT_EQ(g.column_width, c.expected.column_width);
        EXPECT_EQ(g.per_page, c.expected.per_page);
        EXPECT_EQ(g.pages, c.expected.pages);
        EXPECT_EQ(g.indent, c.expected.indent);
    }
}

TEST_F(ServerMenuTest, APageIsDrawnByteForByte) {
    configure(servers_ini(5));
    write_file(settings_path(), "Last=s2\n");
    EXPECT_EQ(run_menu("q"),
              kClear + "\x1b[30C\x1b[1;36mM U D   C L I E N T\x1b[0m\r\n" +
                  "\x1b[21C\x1b[36mMultiplayer text games on the Internet\x1b[0m\r\n\r\n" +
                  "\x1b[3C" + entry(1, "Server 1") + entry(4, "Server 4") + "\r\n" + "\x1b[3C" +
                  entry(2, "Server 2") + entry(5, "Server 5") + "\r\n" + "\x1b[3C" +
                  entry(3, "Server 3") + "\r\n" +
                  "\r\n  \x1b[1;30m(\x1b[1;33mQ\x1b[1;30m) \x1b[0;37mBack to the BBS\r\n\r\n" +
                  "  \x1b[0;36mEnter alone goes to \x1b[1;37mServer 2\x1b[0m\r\n" + kPromptEnglish);
}

TEST_F(ServerMenuTest, SpanishTextsComeInCp437WithTheSpanishNames) {
    configure("[a]\nName=First\nNameES=Primero\nHost=h\n[b]\nName=Second\nHost=h\n" +
              servers_ini(23));
    startup_set_spanish(true);
    write_file(settings_path(), "Last=a\n");
    std::string got = run_menu("]q");
    const std::string page_items =
        "\r\n  \x1b[1;30m(\x1b[1;33m]\x1b[1;30m) \x1b[0;37mP\xA0gina siguiente  "
        "\x1b[1;30m(\x1b[1;33mQ\x1b[1;30m) \x1b[0;37mVolver al BBS\r\n\r\n";
    const std::string heading =
        kClear + "\x1b[29C\x1b[1;36mC L I E N T E   M U D\x1b[0m\r\n" +
        "\x1b[20C\x1b[36mJuegos de texto multijugador en Internet\x1b[0m\r\n\r\n";
    const std::string enter_alone =
        "  \x1b[0;36mSolo Enter va a \x1b[1;37mPrimero\x1b[0m\r\n"
        "  \x1b[1;37mN\xA3mero y Enter:\x1b[0m ";
    ASSERT_EQ(got.find(heading), 0u) << got;
    EXPECT_NE(got.find("\x1b[3C" + entry(1, "Primero") + entry(13, "Server 11") + "\r\n"),
              std::string::npos);
    EXPECT_NE(got.find("\x1b[3C" + entry(2, "Second") + entry(14, "Server 12") + "\r\n"),
              std::string::npos);
    EXPECT_NE(got.find(page_items + enter_alone), std::string::npos) << got;
    // Page 2: entry 25 alone and the previous-page item only.
    const std::string page_two =
        heading + "\x1b[3C" + entry(25, "Server 23") + "\r\n" +
        "\r\n  \x1b[1;30m(\x1b[1;33m[\x1b[1;30m) \x1b[0;37mP\xA0gina anterior  "
        "\x1b[1;30m(\x1b[1;33mQ\x1b[1;30m) \x1b[0;37mVolver al BBS\r\n\r\n" +
        enter_alone;
    EXPECT_EQ(got.substr(got.size() - page_two.size()), page_two);
}

TEST_F(ServerMenuTest, EntriesRunDownTheLeftColumnFirst) {
    configure(servers_ini(24));
    std::string got = run_menu("q");
    EXPECT_EQ(row_of(got, 4), "   ( 1) Server 1                         (13) Server 13");
    EXPECT_EQ(row_of(got, 15), "   (12) Server 12                        (24) Server 24");
    EXPECT_EQ(row_of(got, 16), "");
    EXPECT_EQ(row_of(got, 17), "  (Q) Back to the BBS");
    EXPECT_EQ(row_of(got, 19), "  Number, then Enter:");
}

TEST_F(ServerMenuTest, TwentyFiveServersTakeTwoPages) {
    configure(servers_ini(25));
    write_file(settings_path(), "Last=s25\n");
    std::string got = run_menu("[q");  // nothing before page 1
    EXPECT_EQ(drawings(got).size(), 1u);
    EXPECT_EQ(row_of(got, 17), "  (]) Next page  (Q) Back to the BBS");
    EXPECT_EQ(row_of(got, 19), "  Enter alone goes to Server 25");
    // The prompt stays on row 21 of 24 with a full page and an Enter-alone line.
    EXPECT_EQ(row_of(got, 20), "  Number, then Enter:");

    start_over();
    configure(servers_ini(25));
    got = run_menu("]]q");  // nothing after page 2
    EXPECT_EQ(drawings(got).size(), 2u);
    EXPECT_EQ(row_of(got, 4), "   (25) Server 25");
    EXPECT_EQ(row_of(got, 5), "");
    EXPECT_EQ(row_of(got, 6), "  ([) Previous page  (Q) Back to the BBS");
    EXPECT_EQ(server_menu.page, 1);

    start_over();
    configure(servers_ini(25));
    got = run_menu("][q");
    EXPECT_EQ(drawings(got).size(), 3u);
    EXPECT_EQ(drawings(got)[2], drawings(got)[0]);
    EXPECT_EQ(server_menu.page, 0);
}

TEST_F(ServerMenuTest, WideAndNarrowScreens) {
    configure("[long]\nName=A name much longer than any column\nHost=h\n");
    startup_set_screen_size(132, 24);
    std::string got = run_menu("q");
    EXPECT_EQ(row_of(got, 4, 132), std::string(29, ' ') + "( 1) " +
                                       std::string("A name much longer than any column", 32));

    startup_set_screen_size(40, 16);
    got = run_menu("q");
    CallerScreen screen(40, 16);
    screen.feed(got.substr(got.rfind(kClear)));
    EXPECT_EQ(screen.row_text(4), "   ( 1) A name much");
    EXPECT_EQ(screen.row_text(1), "          M U D   C L I E N T");
}

TEST_F(ServerMenuTest, ASpanishSubtitleAsWideAsTheScreenIsNotPushedRight) {
    configure(servers_ini(1));
    startup_set_spanish(true);
    startup_set_screen_size(40, 16);
    std::string got = run_menu("q");
    EXPECT_NE(got.find("\r\n\x1b[36mJuegos de texto multijugador en Internet\x1b[0m\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(row_of(got, 2, 40, 16), "Juegos de texto multijugador en Internet");
    EXPECT_EQ(row_of(got, 3, 40, 16), "");
    EXPECT_EQ(row_of(got, 4, 40, 16), "   ( 1) Server 1");
}

TEST_F(ServerMenuTest, KeysAtThePrompt) {
    struct Case {
        const char* what;
        std::string keys;   // typed before "q"
        std::string after;  // what follows the drawing, "q" included
    } cases[] = {
        {"three digits echo", "123", "123"},
        {"a fourth digit is ignored", "1234", "123"},
        {"Backspace takes one back", "12\b", "12\b \b"},
        {"DEL takes one back", "12\x7f", "12\b \b"},
        {"Backspace with nothing typed does nothing", "\b\x7f", ""},
        {"0 and Enter erases the 0", "0\r", "0\b \b"},
        {"a number beyond the list is erased", "99\r", "99\b \b\b \b"},
        {"digits come again after an erase", "99\r7", "99\b \b\b \b7"},
        {"Enter alone on a first visit does nothing", "\r", ""},
        {"other keys do nothing", "x ?\x01", ""},
        {"page keys on a single page do nothing", "[]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        configure(servers_ini(5));
        std::string got = run_menu(c.keys + "q");
        size_t prompt_end = got.rfind(kPromptEnglish);
        ASSERT_NE(prompt_end, std::string::npos);
        EXPECT_EQ(got.substr(prompt_end + kPromptEnglish.size()), c.after);
        EXPECT_EQ(drawings(got).size(), 1u);
    }
}

TEST_F(ServerMenuTest, CtrlLDrawsThePageAgainAndForgetsTheDigits) {
    configure(servers_ini(25));
    std::vector<std::string> draws =
        drawings(run_menu("]12\x0c"
                          "3q"));
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[1], draws[2].substr(0, draws[2].size() - 1) + "12");
    EXPECT_EQ(draws[2].back(), '3');
    EXPECT_STREQ(server_menu.typed_digits, "3");
}

TEST_F(ServerMenuTest, TheKeysThatLeave) {
    for (const std::string key : {"q", "Q", "\x11", "\x1d"}) {
        start_over();
        configure(servers_ini(3));
        std::string got = run_menu(key);
        EXPECT_TRUE(
            got.size() >= kPromptEnglish.size() &&
            got.compare(got.size() - kPromptEnglish.size(), std::string::npos, kPromptEnglish) == 0)
            << "key " << static_cast<int>(key[0]);
        EXPECT_FALSE(caller_gone());
        EXPECT_EQ(limits.limit_reason, LimitNone);
    }
}

TEST_F(ServerMenuTest, TheLastChoiceFromTheSettingsFile) {
    struct Case {
        const char* what;
        std::string settings;  // empty: no file
        std::string last_name;
        bool enter_alone_line;
    } cases[] = {
        {"no file", "", "", false},
        {"plain", "Last=s2\n", "s2", true},
        {"any case, blanks and CR LF", "LAST=  S2 \r\n", "S2", true},
        {"the last line counts", "Last=s1\nLast=s3\n", "s3", true},
        {"other lines are skipped", "Theme=blue\nLast=s3\nSound=off\n", "s3", true},
        {"a section that is gone", "Last=gone\n", "gone", false},
        {"a long line is read 79 bytes at a time", std::string(79, 'x') + "Last=s1\n", "s1", true},
        {"80 bytes before it hide it", std::string(80, 'x') + "Last=s1\n", "", false},
        {"cut to 39 characters", "Last=" + std::string(50, 'n') + "\n", std::string(39, 'n'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        configure(servers_ini(3));
        if (!c.settings.empty()) write_file(settings_path(), c.settings);
        std::string got = run_menu("q");
        EXPECT_EQ(server_menu.last_server_name, c.last_name);
        EXPECT_EQ(got.find("Enter alone goes to") != std::string::npos, c.enter_alone_line);
        remove(settings_path().c_str());
    }
}

// A choice is remembered, then played; the game does not answer here, so the
// visit ends on the failure screen and the menu comes back.
TEST_F(ServerMenuTest, ANumberChoosesFromTheWholeListWhateverThePage) {
    RefusedPort refused;
    configure(servers_ini(40, refused.port(), "Idle=3\n"));
    std::string got = run_menu("30\r");
    EXPECT_EQ(read_file(settings_path()), "Last=s30\n");
    EXPECT_EQ(current_server(), find_server("s30"));
    EXPECT_NE(got.find("Connecting to Server 30..."), std::string::npos) << got;
    // The menu came back with the choice as the Enter-alone line, until the
    // idle limit ended it without a word.
    const std::string last_page = got.substr(got.rfind(kClear));
    EXPECT_NE(last_page.find("Enter alone goes to \x1b[1;37mServer 30"), std::string::npos);
    EXPECT_EQ(last_page.substr(last_page.size() - kPromptEnglish.size()), kPromptEnglish);
    EXPECT_EQ(limits.limit_reason, LimitIdle);
}

TEST_F(ServerMenuTest, EnterAloneReplaysTheLastChoice) {
    RefusedPort refused;
    configure(servers_ini(3, refused.port(), "Idle=3\n"));
    write_file(settings_path(), "Last=S2\n");
    std::string got = run_menu("\r");
    EXPECT_NE(got.find("Connecting to Server 2..."), std::string::npos) << got;
    EXPECT_EQ(read_file(settings_path()), "Last=s2\n");
}

TEST_F(ServerMenuTest, AChoiceThatCannotBeRememberedIsPlayedAnyway) {
    RefusedPort refused;
    configure(servers_ini(3, refused.port(), "Idle=3\n"));
    set_caller_folder(folder.file("no such folder").c_str());
    std::string got = run_menu("2\r");
    EXPECT_NE(got.find("Connecting to Server 2..."), std::string::npos) << got;
    EXPECT_TRUE(logged("can't write " + folder.file("no such folder/settings.ini"))) << log_text();
}

TEST_F(ServerMenuTest, TheIdleLimitAndAHangUpEndTheMenuWithoutAWord) {
    configure(servers_ini(3, 4000, "Idle=2\n"));
    std::string got = run_menu("");
    EXPECT_EQ(limits.limit_reason, LimitIdle);
    EXPECT_EQ(got.substr(got.size() - kPromptEnglish.size()), kPromptEnglish);

    start_over();
    configure(servers_ini(3));
    caller.send("1");
    shutdown(caller.peer_fd(), SHUT_WR);
    show_server_menu();
    EXPECT_TRUE(caller_gone());
    EXPECT_FALSE(folder.exists("saves/Tester/settings.ini"));
}

TEST_F(ServerMenuTest, NothingIsShownToACallerWhoIsGoneOrOutOfTime) {
    configure(servers_ini(3), 1);
    clock_advance(60000);
    check_limits();
    EXPECT_EQ(run_menu(""), "");
}

}  // namespace
