// One visit, in process: the start (help lines, log line), every way a visit
// ends with its notice and summary line, the warnings before the limits,
// and the endings that meet in one pass. The fake clock runs the minutes
// of the limits in moments; the game is a scripted loopback server.
#include "play/play_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "caller/caller_link.h"
#include "input/search.h"
#include "play/play_fixture.h"
#include "support/script_server.h"

namespace {

const std::vector<std::string> kHelpEnglish = {
    "Type a line and press Enter to send it. Up/Down bring back earlier lines.",
    "PgUp/PgDn or Ctrl-B/Ctrl-F: look back.  Ctrl-R: find.  Tab: complete a word.",
    "Ctrl-U/Ctrl-W: clear the line/a word.  Ctrl-L: redraw.  Ctrl-Q: leave the game.",
};
const std::vector<std::string> kHelpSpanish = {
    "Escribe una l\xA1nea y presiona Enter. Arriba/Abajo: l\xA1neas anteriores.",
    "RePag/AvPag o Ctrl-B/Ctrl-F: ver atr\xA0s.  Ctrl-R: buscar.  Tab: completar.",
    "Ctrl-U/Ctrl-W: borrar l\xA1nea/palabra.  Ctrl-L: redibujar.  Ctrl-Q: salir.",
};

const std::string kIdleWarning =
    "[No keys pressed for a while. Press one within 2 minutes to stay.]";
const std::string kTimeWarning = "[2 minutes of BBS time left]";
const std::string kIdleNotice = "[Disconnected: no keys pressed.]";
const std::string kTimeNotice = "[Your BBS time is up.]";
const std::string kQuitNotice = "[You have left the game.]";
const std::string kClosedNotice = "[The game closed the connection.]";

class PlayLoopTest : public DoorStateTest {
   protected:
    // A server section "game" on the script server's port, with the limits given.
    void set_up(int idle_minutes, int minutes_left, const std::string& more_ini = "") {
        configure("Idle=" + std::to_string(idle_minutes) +
                      "\n[game]\nName=Test MUD\nNameES=MUD de prueba\nHost=127.0.0.1\nPort=" +
                      std::to_string(game.port()) + "\n" + more_ini,
                  minutes_left);
        set_current_server(find_server("game"));
        ASSERT_NE(current_server(), nullptr);
    }

    void play() {
        game.start();
        run_play_loop();
    }

    // The scrollback lines after the help lines and the empty line behind
    // them, the trailing empty line left out.
    static std::vector<std::string> lines_after_help() {
        std::vector<std::string> lines = scrollback_lines();
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        if (lines.size() < 4) return {};
        return std::vector<std::string>(lines.begin() + 4, lines.end());
    }

    // The summary line of the visit, whatever its minutes.
    std::string summary_line() const {
        for (const std::string& m : log_messages()) {
            if (m.rfind("left ", 0) == 0) return m;
        }
        return "";
    }

    // A caller-side step failed: the caller hangs up so that the visit ends.
    void hang_up_after_failure() {
        ADD_FAILURE() << "the caller's screen never showed what was awaited:\n" << tap.output();
        shutdown(caller.peer_fd(), SHUT_WR);
    }

    ScriptServer game;
};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The attribute of the first cell of scrollback line n.
uint8_t line_attribute(int n) {
    return scrollback_line(n)[0].attribute;
}

TEST_F(PlayLoopTest, AVisitStartsWithTheHelpLinesAndEndsWhenTheGameCloses) {
    for (bool spanish : {false, true}) {
        SCOPED_TRACE(spanish ? "Spanish" : "English");
        start_over();
        ScriptServer server;
        configure("Idle=0\n[game]\nName=Test MUD\nHost=127.0.0.1\nPort=" +
                  std::to_string(server.port()) + "\n");
        set_current_server(find_server("game"));
        startup_set_spanish(spanish);
        server.send("Welcome\r\n").close();
        server.start();
        // The door's standard output is the test program's own; gtest's
        // failure messages go there too, so it is taken only around the visit.
        ::testing::internal::CaptureStdout();
        run_play_loop();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tester -> 127.0.0.1\n");

        const std::vector<std::string>& help = spanish ? kHelpSpanish : kHelpEnglish;
        const std::string closed = spanish ? "[El juego cerr\xA2 la conexi\xA2n.]" : kClosedNotice;
        const std::string press = spanish ? "Presiona una tecla..." : "Press a key...";
        EXPECT_EQ(scrollback_lines(), (std::vector<std::string>{help[0], help[1], help[2], "",
                                                                "Welcome", closed, press, ""}));
        for (int n : {0, 1, 2}) EXPECT_EQ(line_attribute(n), 11) << n;
        EXPECT_EQ(line_attribute(5), 12);
        EXPECT_EQ(line_attribute(6), 15);
        EXPECT_EQ(play_visit.end_reason, EndReason::GameClosed);
        EXPECT_EQ(game_connection.game_socket, -1);
        EXPECT_TRUE(
            logged("connected to 127.0.0.1:" + std::to_string(server.port()) + " (screen 80x24)"))
            << log_text();
        // The game acts in real time while the fake clock races, so the
        // minutes are whatever they are.
        const std::string summary = summary_line();
        EXPECT_EQ(summary.rfind("left 127.0.0.1 after ", 0), 0u) << summary;
        EXPECT_TRUE(ends_with(summary, " min (game closed the connection), 9 bytes in, 9 of text"))
            << summary;
        // The last screen the caller sees holds both notices.
        EXPECT_EQ(shown_row(5), closed);
        EXPECT_EQ(shown_row(6), press);
        folder.write("taliver.log", "");
    }
}

TEST_F(PlayLoopTest, BytesInCountWhatCameOffTheSocketAndTextWhatReachedTheScreen) {
    set_up(0, 0);
    // ECHO offered and a GA: telnet bytes that are no text.
    game.send(
            "\xff\xfb\x01"
            "abc\xff\xf9")
        .expect("\xff\xfd\x01")
        .send("de")
        .close();
    play();
    EXPECT_TRUE(ends_with(summary_line(), "(game closed the connection), 10 bytes in, 5 of text"))
        << summary_line();
}

TEST_F(PlayLoopTest, TheLimitsEndTheVisitAfterTheirWarnings) {
    struct Case {
        int idle;
        int minutes_left;
        EndReason reason;
        int limit_reason;
        std::vector<std::string> lines;
    } cases[] = {
        {3, 0, EndReason::Idle, LimitIdle, {kIdleWarning, kIdleNotice}},
        {2, 0, EndReason::Idle, LimitIdle, {kIdleNotice}},
        {1, 0, EndReason::Idle, LimitIdle, {kIdleNotice}},
        {0, 3, EndReason::OutOfTime, LimitOutOfTime, {kTimeWarning, kTimeNotice}},
        {0, 2, EndReason::OutOfTime, LimitOutOfTime, {kTimeNotice}},
        {0, 1, EndReason::OutOfTime, LimitOutOfTime, {kTimeNotice}},
        // Each warning comes two minutes before its own limit, so their order
        // shows when each came.
        {4, 5, EndReason::Idle, LimitIdle, {kIdleWarning, kTimeWarning, kIdleNotice}},
        {5, 4, EndReason::OutOfTime, LimitOutOfTime, {kTimeWarning, kIdleWarning, kTimeNotice}},
        // Both limits in one pass: idle wins.
        {3, 3, EndReason::Idle, LimitIdle, {kTimeWarning, kIdleWarning, kIdleNotice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("idle " + std::to_string(c.idle) + ", minutes left " +
                     std::to_string(c.minutes_left));
        start_over();
        ScriptServer server;
        configure("Idle=" + std::to_string(c.idle) +
                      "\n[game]\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) + "\n",
                  c.minutes_left);
        set_current_server(find_server("game"));
        server.wait_closed(60000);
        server.start();
        run_play_loop();

        EXPECT_EQ(play_visit.end_reason, c.reason);
        EXPECT_EQ(limits.limit_reason, c.limit_reason);
        EXPECT_EQ(lines_after_help(), c.lines);
        EXPECT_EQ(line_attribute(scrollback.line_count - 2), 12);
        const char* word = c.reason == EndReason::Idle ? "(idle)" : "(out of time)";
        EXPECT_NE(summary_line().find(word), std::string::npos) << summary_line();
        EXPECT_TRUE(server.wait_door_closed());
        folder.write("taliver.log", "");
    }
}

// The BBS time ends each visit. Connecting may take fake time of its own
// (each poll that finds the connection not yet made counts 100 ms), up to
// the 20 seconds after which it gives up; the cases hold for any of it.
TEST_F(PlayLoopTest, TheMinutesOfAVisitCountFromTheConnection) {
    struct Case {
        int minutes_left;
        uint32_t before_visit_ms;  // the caller spent this long in the door first
        const char* minutes;
    } cases[] = {
        {1, 1000, "after 0 min"},   // a visit of 39 to 60 seconds
        {3, 80000, "after 1 min"},  // 80 to 101 seconds; 3 minutes from the door's start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        start_over();
        clock_advance(c.before_visit_ms);
        ScriptServer server;
        configure("Idle=0\n[game]\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) + "\n",
                  c.minutes_left);
        set_current_server(find_server("game"));
        server.wait_closed(60000);
        server.start();
        run_play_loop();
        EXPECT_NE(summary_line().find(c.minutes), std::string::npos) << summary_line();
        folder.write("taliver.log", "");
    }
}

TEST_F(PlayLoopTest, TheCallerTypesACommandAndLeaves) {
    set_up(0, 0);
    game.send("Hello\r\n").expect("look\r\n").send("A room.\r\n").wait_closed(60000);
    game.start();
    std::thread caller_side([&] {
        bool ok = tap.wait_for("Hello");
        if (ok) caller.send("look\r");
        ok = ok && tap.wait_for("A room.");
        if (ok) caller.send("\x11");
        ok = ok && tap.wait_for("(Y/N)");
        if (ok) caller.send("y");
        if (!ok) hang_up_after_failure();
    });
    run_play_loop();
    caller_side.join();

    EXPECT_EQ(play_visit.end_reason, EndReason::Quit);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(lines_after_help(),
              (std::vector<std::string>{"Hello", "look", "A room.", kQuitNotice}));
    EXPECT_EQ(line_attribute(5), 14);  // the echo, in yellow
    EXPECT_EQ(read_file(history_path()), "look\n");
    EXPECT_NE(summary_line().find("(quit)"), std::string::npos) << summary_line();
    // The final screen: the notice, an empty input line, no question.
    EXPECT_EQ(shown_row(7), kQuitNotice);
    EXPECT_EQ(shown_row(23), ">");
}

// The game closing while the leave question shows, or while a search is
// open: the last screen shows the newest text, whole and unmarked, and an
// empty input line, with no question and no prompt.
struct ClosingCase {
    const char* name;
    int game_lines;     // "line 1".. sent first
    const char* ready;  // what shows before the caller types
    const char* keys;
    std::string shown;   // what the door draws once it has them
    int notice_row;      // where the game's closing is told on the last screen
    const char* row_16;  // the row where the divider stood
};

void PrintTo(const ClosingCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayLoopClosingTest : public PlayLoopTest,
                            public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(PlayLoopClosingTest, TheGameClosingLeavesNoQuestionAndNoSearch) {
    const ClosingCase& c = GetParam();
    set_up(0, 0);
    std::string lines;
    for (int i = 1; i <= c.game_lines; ++i) lines += "line " + std::to_string(i) + "\r\n";
    game.send(lines).wait_go().close();
    game.start();
    std::thread caller_side([&] {
        bool ok = tap.wait_for(c.ready);
        if (ok) caller.send(c.keys);
        ok = ok && tap.wait_for(c.shown);
        if (!ok) hang_up_after_failure();
        game.go();
    });
    run_play_loop();
    caller_side.join();

    EXPECT_EQ(play_visit.end_reason, EndReason::GameClosed);
    EXPECT_FALSE(line_editor.quit_pending);
    EXPECT_FALSE(line_search.active);
    EXPECT_FALSE(scrollback.mark.shown);
    EXPECT_EQ(scrollback.view_offset, 0);
    EXPECT_EQ(line_editor.input_length, 0);
    EXPECT_EQ(shown_row(23), ">");
    EXPECT_EQ(shown_row(c.notice_row), kClosedNotice);
    EXPECT_EQ(shown_row(c.notice_row + 1), "Press a key...");
    EXPECT_EQ(shown_row(16), c.row_16);
}

INSTANTIATE_TEST_SUITE_P(
    PlayLoop, PlayLoopClosingTest,
    ::testing::Values(ClosingCase{"LeaveQuestion", 0, "Ctrl-Q: leave the game.", "half typed\x11",
                                  "(Y/N)", 4, ""},
                      // "line 39" is found a line back: the divider shows.
                      ClosingCase{"Search", 40, "line 40", "half typed\x12line 3",
                                  std::string(40, '\xC4'), 20, "line 37"}),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return info.param.name; });

TEST_F(PlayLoopTest, AHangUpInThePassInWhichTheGameClosesIsTheCallersHangUp) {
    set_up(0, 0);
    game.wait_go().close();
    game.start();
    // The history file is a pipe: loading it holds the visit, after the
    // connection and before the first pass, until the pipe is closed. Both
    // ends close meanwhile, so the first pass finds both.
    ASSERT_EQ(mkfifo(history_path().c_str(), 0600), 0);
    std::thread both_close([&] {
        int pipe_end = open(history_path().c_str(), O_WRONLY);
        // The door is held in the pipe now, its game socket made and left
        // alone until the pipe closes.
        const int door_game_socket = game_connection.game_socket;
        game.go();
        EXPECT_TRUE(game.wait_finished());
        // The game's close has reached the door's socket (the kernel may
        // deliver it a little later than close() returns) before the caller
        // hangs up.
        pollfd closed{door_game_socket, POLLRDHUP, 0};
        EXPECT_EQ(poll(&closed, 1, 10000), 1);
        shutdown(caller.peer_fd(), SHUT_WR);
        close(pipe_end);
    });
    run_play_loop();
    both_close.join();

    EXPECT_EQ(play_visit.end_reason, EndReason::CallerHungUp);
    EXPECT_TRUE(caller_gone());
    EXPECT_TRUE(game_send.game_gone);
    EXPECT_EQ(summary_line(), "left 127.0.0.1 after 0 min (caller hung up), 0 bytes in, 0 of text");
    // No notice for a caller who is gone, but the history is still saved.
    EXPECT_EQ(lines_after_help(), std::vector<std::string>{});
    struct stat info {};
    ASSERT_EQ(stat(history_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(PlayLoopTest, AFailedPollEndsTheVisitAsAHangUpWithItsError) {
    set_up(0, 0);
    // The door polls a copy of the caller's descriptor, which the test then
    // closes under it. The copy's number is far above any the process uses,
    // so nothing opened meanwhile can take it over.
    int copy = fcntl(caller.door_fd(), F_DUPFD_CLOEXEC, 900);
    ASSERT_GE(copy, 900);
    caller_link_use_socket(copy);
    game.wait_closed(60000);
    game.start();
    std::thread closer([&] {
        if (!tap.wait_for("Ctrl-Q: leave the game.")) ADD_FAILURE() << "no help lines";
        close(copy);
    });
    run_play_loop();
    closer.join();

    EXPECT_EQ(play_visit.end_reason, EndReason::CallerHungUp);
    EXPECT_TRUE(logged("select error 9")) << log_text();
    EXPECT_NE(summary_line().find("(caller hung up)"), std::string::npos);
}

TEST_F(PlayLoopTest, AFailedConnectionLogsNoSummaryAndLeavesTheHistoryAlone) {
    RefusedPort refused;
    configure("[game]\nHost=127.0.0.1\nPort=" + std::to_string(refused.port()) + "\n");
    set_current_server(find_server("game"));
    write_file(history_path(), "north\n");
    struct stat before {};
    ASSERT_EQ(stat(history_path().c_str(), &before), 0);

    run_play_loop();

    EXPECT_FALSE(play_visit.ended);
    EXPECT_EQ(summary_line(), "");
    EXPECT_EQ(log_text().find("connected to"), std::string::npos) << log_text();
    EXPECT_EQ(read_file(history_path()), "north\n");
    struct stat after {};
    ASSERT_EQ(stat(history_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(game_connection.game_socket, -1);
}

TEST_F(PlayLoopTest, AVisitAfterALimitWasReachedDoesNotStart) {
    set_up(1, 0);
    game.wait_closed(60000);
    game.start();
    clock_advance(60000);
    check_limits();
    ASSERT_EQ(limits.limit_reason, LimitIdle);
    run_play_loop();
    EXPECT_FALSE(play_visit.ended);
    EXPECT_EQ(summary_line(), "");
}

}  // namespace
