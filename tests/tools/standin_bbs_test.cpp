// The stand-in BBS as a sysop uses it: taliver-bbs run on a terminal (a
// pseudo-terminal here, read through libvterm in UTF-8, keys typed in
// UTF-8), and taliver-bbs --listen taking telnet callers. The door is a
// copy of the real one in a test folder, so its taliver.ini, log and saves
// are the test's own.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/door_harness.h"
#include "support/pty_terminal.h"
#include "support/run_binary.h"
#include "support/script_server.h"
#include "support/telnet_caller.h"
#include "support/temp_folder.h"
#include "support/test_ports.h"
#include "support/tinymux.h"

namespace {

const char kBbs[] = TALIVER_BBS_BINARY;
constexpr int kDeadlineMs = kDoorDeadlineMs;

// The door installed in a folder of the test's, with a server list.
struct DoorFolder {
    explicit DoorFolder(const std::string& ini) : door(install_door_copy(folder.path())) {
        folder.write("taliver.ini", ini);
    }
    std::string log() const { return folder.read("taliver.log"); }

    TempFolder folder;
    std::string door;
};

std::string refused_ini(int port) {
    return "[nowhere]\nName=Nowhere\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n";
}

bool running(pid_t pid) {
    return kill(pid, 0) == 0 && !is_zombie(pid);
}

// The names in a folder, without "." and "..".
std::vector<std::string> folder_entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The door that the stand-in BBS started, once it runs.
pid_t door_of(pid_t bbs) {
    std::vector<pid_t> children = children_of(bbs);
    return children.size() == 1 ? children[0] : -1;
}

TEST(StandinBbs, ACallerAtTheTerminalPlaysTheLocalGameAndGetsTheTerminalBack) {
    TinyMux mux;
    ASSERT_EQ(mux.error(), "");
    RefusedPort nowhere;
    DoorFolder door("[local]\nName=Local TinyMUX game\nHost=127.0.0.1\nCharset=LATIN1\nPort=" +
                    std::to_string(mux.port()) + "\n" + refused_ini(nowhere.port()));
    PtyTerminal terminal;
    terminal.start({kBbs, "--door", door.door, "--alias", "Tester"});

    // The menu, with the local game first; the terminal is raw meanwhile,
    // with Ctrl-C still a signal.
    ASSERT_TRUE(terminal.wait_for_text("( 1) Local TinyMUX game", kDeadlineMs))
        << terminal.screen_text();
    EXPECT_NE(terminal.screen_text().find("( 2) Nowhere"), std::string::npos);
    termios raw = terminal.modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(raw.c_lflag & ISIG, static_cast<tcflag_t>(ISIG));
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);

    terminal.type("1\r");
    ASSERT_TRUE(terminal.wait_for_text("Welcome to TinyMUX", kDeadlineMs))
        << terminal.screen_text();
    terminal.type("create Tester s3cretpw\r");
    ASSERT_TRUE(terminal.wait_for_text("Welcome to the world of TinyMUX", kDeadlineMs))
        << terminal.screen_text();
    // Typed in UTF-8, sent to the game in Latin-1, shown again in UTF-8.
    terminal.type("say Ñandú café\r");
    ASSERT_TRUE(terminal.wait_for_text("You say, \"Ñandú café\"", kDeadlineMs))
        << terminal.screen_text();

    terminal.type("QUIT\r");
    ASSERT_TRUE(terminal.wait_for_text("[The game closed the connection.]", kDeadlineMs))
        << terminal.screen_text();
    ASSERT_TRUE(terminal.wait_for_text("Press a key...", kDeadlineMs)) << terminal.screen_text();
    terminal.type(" ");
    ASSERT_TRUE(terminal.wait_for_text("Enter alone goes to Local TinyMUX game", kDeadlineMs))
        << terminal.screen_text();
    terminal.type("Q");
    ASSERT_TRUE(terminal.wait_for_exit(kDeadlineMs));
    ASSERT_TRUE(WIFEXITED(terminal.wait_status()));
    EXPECT_EQ(WEXITSTATUS(terminal.wait_status()), 0);
    EXPECT_TRUE(same_modes(terminal.modes(), terminal.modes_at_start()));
    // The door's own console line comes after its screen.
    EXPECT_NE(terminal.screen_text().find("Tester -> 127.0.0.1"), std::string::npos)
        << terminal.screen_text();
    const std::string log = door.log();
    EXPECT_NE(log.find("node 1 Tester: left 127.0.0.1 after"), std::string::npos) << log;
}

TEST(StandinBbs, TheTerminalComesBackHoweverTheDoorEnds) {
    enum class End { QuitKey, CtrlC, Terminate, HangUp, DoorCrash };
    constexpr int kCrashed = -1;  // 128 + SIGSEGV, or 128 + SIGABRT
    struct Case {
        const char* name;
        End end;
        int signal_seen;   // the signal that ended the stand-in, or 0
        int exit_code;     // its exit code when it exited
        const char* says;  // what it tells the sysop afterwards
    };
    const Case cases[] = {
        {"Q at the menu", End::QuitKey, 0, 0, ""},
        {"Ctrl-C", End::CtrlC, SIGINT, 0, "taliver-bbs: hung up on the door (Interrupt)"},
        {"SIGTERM", End::Terminate, SIGTERM, 0, ""},
        {"SIGHUP", End::HangUp, SIGHUP, 0, ""},
        // A door built with AddressSanitizer reports the fault and aborts.
        {"the door crashes", End::DoorCrash, 0, kCrashed, "taliver-bbs: the door ended on signal "},
    };
    RefusedPort nowhere;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorFolder door(refused_ini(nowhere.port()));
        TempFolder nodes;  // where the stand-in makes its node folder
        PtyTerminal terminal;
        terminal.start({"/usr/bin/env", "TMPDIR=" + nodes.path(), kBbs, "--door", door.door,
                        "--alias", "Tester"});
        ASSERT_TRUE(terminal.wait_for_text("( 1) Nowhere", kDeadlineMs)) << terminal.screen_text();
        EXPECT_FALSE(same_modes(terminal.modes(), terminal.modes_at_start()));
        pid_t door_pid = door_of(terminal.pid());
        ASSERT_GT(door_pid, 0);

        switch (c.end) {
            case End::QuitKey:
                terminal.type("q");
                break;
            case End::CtrlC:
                terminal.type("\x03");
                break;
            case End::Terminate:
                kill(terminal.pid(), SIGTERM);
                break;
            case End::HangUp:
                kill(terminal.pid(), SIGHUP);
                break;
            case End::DoorCrash: {
                rlimit no_core{0, 0};
                prlimit(door_pid, RLIMIT_CORE, &no_core, nullptr);
                kill(door_pid, SIGSEGV);
                break;
            }
        }
        ASSERT_TRUE(terminal.wait_for_exit(kDeadlineMs));
        int status = terminal.wait_status();
        if (c.signal_seen != 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signal_seen);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            if (c.exit_code == kCrashed) {
                EXPECT_TRUE(WEXITSTATUS(status) == 128 + SIGSEGV ||
                            WEXITSTATUS(status) == 128 + SIGABRT)
                    << WEXITSTATUS(status);
            } else {
                EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
            }
        }
        EXPECT_TRUE(same_modes(terminal.modes(), terminal.modes_at_start()));
        EXPECT_FALSE(running(door_pid));
        EXPECT_EQ(folder_entries(nodes.path()), std::vector<std::string>{});
        EXPECT_NE(terminal.screen_text().find(c.says), std::string::npos) << terminal.screen_text();
    }
}

// Each way the stand-in hands the caller over, for a whole visit to a game
// and back, and for a hang-up by Ctrl-C in the menu: the door plays the
// same, ends, and the sysop's terminal is back as it was.
TEST(StandinBbs, EveryWayOfHandingOverTheCallerPlaysAVisit) {
    const char* const ways[] = {"--socket", "--stdio", "--pipes", "--port"};
    for (const char* way : ways) {
        for (bool hang_up : {false, true}) {
            SCOPED_TRACE(std::string(way) + (hang_up ? ", Ctrl-C" : ", a visit"));
            ScriptServer game;
            game.send("Hi there.\r\n").expect("look\r\n").send("A room.\r\n").wait_closed(30000);
            game.start();
            DoorFolder door(
                "[mud]\nName=Test MUD\nHost=127.0.0.1\nPort=" + std::to_string(game.port()) + "\n");
            TempFolder nodes;
            PtyTerminal terminal;
            terminal.start({"/usr/bin/env", "TMPDIR=" + nodes.path(), kBbs, way, "--door",
                            door.door, "--alias", "Tester"});
            ASSERT_TRUE(terminal.wait_for_text("( 1) Test MUD", kDeadlineMs))
                << terminal.screen_text();
            pid_t door_pid = door_of(terminal.pid());
            if (hang_up) {
                terminal.type("\x03");
                ASSERT_TRUE(terminal.wait_for_exit(kDeadlineMs));
                ASSERT_TRUE(WIFSIGNALED(terminal.wait_status())) << terminal.wait_status();
                EXPECT_EQ(WTERMSIG(terminal.wait_status()), SIGINT);
                EXPECT_NE(terminal.screen_text().find("hung up on the door (Interrupt)"),
                          std::string::npos)
                    << terminal.screen_text();
            } else {
                terminal.type("1\r");
                ASSERT_TRUE(terminal.wait_for_text("Hi there.", kDeadlineMs))
                    << terminal.screen_text();
                terminal.type("look\r");
                ASSERT_TRUE(terminal.wait_for_text("A room.", kDeadlineMs))
                    << terminal.screen_text();
                terminal.type("\x11");
                ASSERT_TRUE(terminal.wait_for_text("(Y/N)", kDeadlineMs)) << terminal.screen_text();
                terminal.type("y");
                ASSERT_TRUE(terminal.wait_for_text("Enter alone goes to Test MUD", kDeadlineMs))
                    << terminal.screen_text();
                terminal.type("q");
                ASSERT_TRUE(terminal.wait_for_exit(kDeadlineMs));
                ASSERT_TRUE(WIFEXITED(terminal.wait_status())) << terminal.wait_status();
                EXPECT_EQ(WEXITSTATUS(terminal.wait_status()), 0);
                EXPECT_TRUE(game.wait_finished());
                const std::string log = door.log();
                EXPECT_NE(log.find("node 1 Tester: left 127.0.0.1 after"), std::string::npos)
                    << log;
                // Standard output is the caller's own on a terminal or pipes,
                // and a door on a port writes nothing there: the line is logged.
                const bool console = std::string(way) == "--socket";
                EXPECT_EQ(terminal.screen_text().find("Tester -> 127.0.0.1") != std::string::npos,
                          console)
                    << terminal.screen_text();
                EXPECT_EQ(log.find("Tester: Tester -> 127.0.0.1") != std::string::npos, !console)
                    << log;
            }
            EXPECT_TRUE(same_modes(terminal.modes(), terminal.modes_at_start()));
            EXPECT_FALSE(running(door_pid));
            EXPECT_EQ(folder_entries(nodes.path()), std::vector<std::string>{});
        }
    }
}

// taliver-bbs --listen in the background, its standard output read line by
// line.
class Listener {
   public:
    explicit Listener(const std::string& door) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execl(kBbs, kBbs, "--listen", "0", "--door", door.c_str(), "--alias", "Guest",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        output_fd_ = out[0];
        const std::string waiting = "waiting for callers on 127.0.0.1:";
        if (wait_for_line(waiting))
            port_ = std::atoi(text_.c_str() + text_.find(waiting) + waiting.size());
    }
    ~Listener() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
    }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& text() const { return text_; }

    // Waits until a whole line of its output contains what.
    bool wait_for_line(const std::string& what, int deadline_ms = kDeadlineMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
        for (;;) {
            size_t at = text_.find(what, searched_);
            if (at != std::string::npos && text_.find('\n', at) != std::string::npos) {
                searched_ = text_.find('\n', at) + 1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd wait_for{output_fd_, POLLIN, 0};
            if (poll(&wait_for, 1, 20) > 0) {
                char buffer[4096];
                ssize_t n = read(output_fd_, buffer, sizeof buffer);
                if (n > 0) text_.append(buffer, static_cast<size_t>(n));
            }
        }
    }

    // Stops it the way a sysop does and gives its wait status (-1 when it
    // did not end by the deadline).
    int stop(int signal_number) {
        kill(pid_, signal_number);
        int status = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                wait_for_line("hanging up", 0);
                return status;
            }
            wait_for_line("\x01", 20);  // keeps reading its output meanwhile
        }
        return -1;
    }

   private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    int port_ = 0;
    bool ended_ = false;
    std::string text_;
    size_t searched_ = 0;
};

// A string of bytes that may hold NUL.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

const std::string kGreeting = bytes(
    "\xff\xfb\x01"    // IAC WILL ECHO
    "\xff\xfb\x03"    // IAC WILL SUPPRESS-GO-AHEAD
    "\xff\xfd\x03"    // IAC DO SUPPRESS-GO-AHEAD
    "\xff\xfb\x00"    // IAC WILL BINARY
    "\xff\xfd\x00");  // IAC DO BINARY

// What a telnet client answers, and what it offers of its own accord.
const std::string kClientAnswers = bytes(
    "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00"
    "\xff\xfb\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0");

bool no_telnet_bytes_shown(const TelnetCaller& caller) {
    // IAC and the option verbs are CP437 0xFF and 0xFA..0xFE: none may show.
    for (const char* shown : {"·", "√", "ⁿ", "²", "■"}) {
        if (caller.screen_text().find(shown) != std::string::npos) return false;
    }
    return true;
}

TEST(StandinBbs, TheListenerGivesEachTelnetCallerADoorOnANodeOfTheirOwn) {
    RefusedPort nowhere;
    DoorFolder door(refused_ini(nowhere.port()));
    Listener listener(door.door);
    ASSERT_GT(listener.port(), 0) << listener.text();

    TelnetCaller first(listener.port());
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(first.wait_for_commands(kGreeting, kDeadlineMs));
    first.send(kClientAnswers);
    ASSERT_TRUE(first.wait_for_text("( 1) Nowhere", kDeadlineMs)) << first.screen_text();
    EXPECT_TRUE(no_telnet_bytes_shown(first)) << first.screen_text();
    ASSERT_TRUE(listener.wait_for_line("node 1: caller from 127.0.0.1:")) << listener.text();

    TelnetCaller second(listener.port());
    ASSERT_TRUE(second.wait_for_commands(kGreeting, kDeadlineMs));
    second.send(kClientAnswers);
    ASSERT_TRUE(second.wait_for_text("( 1) Nowhere", kDeadlineMs)) << second.screen_text();
    ASSERT_TRUE(listener.wait_for_line("node 2: caller from 127.0.0.1:")) << listener.text();

    // The first caller leaves through the menu: the BBS gets the connection
    // back, says goodbye and hangs up; the door is waited for.
    first.send("q");
    ASSERT_TRUE(first.wait_for_close(kDeadlineMs));
    EXPECT_NE(first.text().find("Back at the stand-in BBS (the door gave 0). Goodbye."),
              std::string::npos);
    ASSERT_TRUE(listener.wait_for_line("node 1: door ended, exit code 0")) << listener.text();

    // The second caller hangs up; that door ends too.
    second.hang_up();
    ASSERT_TRUE(listener.wait_for_line("node 2: door ended, exit code 0")) << listener.text();
    for (pid_t child : children_of(listener.pid())) EXPECT_FALSE(is_zombie(child)) << child;

    // Node 1 is free again for the next caller.
    TelnetCaller third(listener.port());
    third.send(kClientAnswers);
    ASSERT_TRUE(third.wait_for_text("( 1) Nowhere", kDeadlineMs)) << third.screen_text();
    ASSERT_TRUE(listener.wait_for_line("node 1: caller from 127.0.0.1:")) << listener.text();
    std::vector<pid_t> doors = children_of(listener.pid());
    ASSERT_EQ(doors.size(), 1u);

    // Stopping the listener hangs up on that caller, and the door ends.
    int status = listener.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(third.wait_for_close(kDeadlineMs));
    EXPECT_FALSE(running(doors[0]));
}

}  // namespace
