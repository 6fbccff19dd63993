// The whole door with the caller handed over each way a Linux BBS does it:
// an inherited socket, a pseudo-terminal or two pipes on standard input and
// output (/STDIO), and a loopback port the BBS listens on (/PORT:n). Each
// kind plays a whole visit, survives the caller hanging up and the BBS's
// signals at every step without sending another byte, and a terminal gets
// its modes back exactly however the door ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"
#include "support/run_binary.h"
#include "support/script_server.h"
#include "support/test_ports.h"

namespace {

const std::string kPrompt = "Number, then Enter:";
const std::string kQuestion = "Leave the game and hang up on it? (Y/N)";
const std::string kProbe = "\x1b[0m\x1b[2J\x1b[255;255H\x1b[6n";

const CallerKind kKinds[] = {CallerKind::Socket, CallerKind::Terminal, CallerKind::Pipes,
                             CallerKind::Port};

std::string mud_ini(int port) {
    return "[mud]\nName=Test MUD\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n";
}

// A game that sends numbered lines as fast as the door takes them, from
// the moment the door connects until it goes away, so the door always has
// more to draw for the caller.
class FloodGame {
   public:
    FloodGame() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listen_fd_, 1) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("flood game: no port");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodGame() {
        stop_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (game_fd_ >= 0) shutdown(game_fd_, SHUT_RDWR);  // ends a send that waits
        }
        thread_.join();
        if (game_fd_ >= 0) close(game_fd_);
        close(listen_fd_);
    }
    int port() const { return port_; }

   private:
    void run() {
        pollfd waiting{listen_fd_, POLLIN, 0};
        while (!stop_ && poll(&waiting, 1, 50) <= 0) {
        }
        if (stop_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            game_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::string block;
        for (long line = 0; !stop_; ++line) {
            block += "Flood line " + std::to_string(line) + "\r\n";
            if (block.size() < 4096) continue;
            if (send(game_fd_, block.data(), block.size(), MSG_NOSIGNAL) < 0) return;
            block.clear();
        }
    }

    int listen_fd_ = -1;
    int game_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread thread_;
};

bool logged_part(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

DoorOptions options_for(CallerKind kind) {
    DoorOptions options;
    options.kind = kind;
    return options;
}

// Every flag, control character and speed the same.
bool exactly_the_same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(CallerKinds, AVisitThroughTheMenuToAGameAndBack) {
    for (CallerKind kind : kKinds) {
        SCOPED_TRACE(caller_kind_name(kind));
        ScriptServer game;
        game.send("Hi.\r\n").expect("look\r\n").send("A room.\r\n").wait_closed(30000);
        game.start();
        DoorHarness door(options_for(kind));
        door.write_ini(mud_ini(game.port()));
        door.start();
        ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
        if (kind == CallerKind::Terminal) {
            // Raw while the door runs: no echo, no line editing, no signal keys.
            termios raw = door.terminal_modes();
            EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
            EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
            EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        }
        door.send("1\r");
        ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
        door.send("look\r");
        ASSERT_TRUE(door.wait_for_text("A room.")) << door.screen_text();
        EXPECT_EQ(door.row_text(5), "look");
        door.send("\x11");
        ASSERT_TRUE(door.wait_for_text(kQuestion)) << door.screen_text();
        door.send("y");
        ASSERT_TRUE(door.wait_for_text("Enter alone goes to Test MUD")) << door.screen_text();
        door.send("q");
        ASSERT_TRUE(door.wait_for_exit());
        EXPECT_EQ(door.exit_code(), 0);
        EXPECT_EQ(door.screen_text().find_first_not_of('\n'), std::string::npos);
        EXPECT_TRUE(game.wait_finished());
        EXPECT_EQ(game.failure(), "");

        const std::string log = door.log();
        EXPECT_TRUE(logged_part(
            log, "connected to 127.0.0.1:" + std::to_string(game.port()) + " (screen 80x24)"))
            << log;
        EXPECT_TRUE(logged_part(log, " min (quit), ")) << log;
        EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "look\n");
        // Only a door on the BBS's socket has a console of its own to tell.
        if (kind == CallerKind::Socket) {
            EXPECT_EQ(door.console(), "Tester -> 127.0.0.1\n");
        } else {
            EXPECT_EQ(door.console(), "");
            EXPECT_TRUE(logged_part(log, ": Tester -> 127.0.0.1\n")) << log;
        }
        if (kind == CallerKind::Terminal) {
            EXPECT_TRUE(exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
        }
    }
}

// The caller hangs up at each step: end of file on a socket, a port or the
// pipe of keys; the master side closed on a terminal (EIO and SIGHUP). The
// door ends with exit code 0 and sends nothing more.
TEST(CallerKinds, AHangUpAtEveryStepEndsTheDoorWithoutAnotherByte) {
    SilentPort silent;
    enum class Step { Probe, Menu, Connecting, Playing };
    const struct {
        const char* name;
        Step step;
    } steps[] = {
        {"probe", Step::Probe},
        {"menu", Step::Menu},
        {"connecting", Step::Connecting},
        {"playing", Step::Playing},
    };
    for (CallerKind kind : kKinds) {
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(caller_kind_name(kind)) + ", " + s.name);
            ScriptServer game;
            game.send("Hi.\r\n").expect("north\r\n").send("North.\r\n").wait_closed(30000);
            game.start();
            DoorOptions options = options_for(kind);
            options.answer_probe = s.step != Step::Probe;
            DoorHarness door(options);
            door.write_ini(mud_ini(s.step == Step::Connecting ? silent.port() : game.port()));
            const std::vector<std::string> args =
                s.step == Step::Menu ? std::vector<std::string>{} : std::vector<std::string>{"mud"};
            size_t seen = 0;
            if (s.step == Step::Probe) {
                // Hung up before the door ever reads: its first read ends it.
                door.hang_up();
                door.start(args);
            } else {
                door.start(args);
                switch (s.step) {
                    case Step::Menu:
                        ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
                        break;
                    case Step::Connecting:
                        ASSERT_TRUE(door.wait_for_text("Connecting to Test MUD..."))
                            << door.screen_text();
                        break;
                    default:
                        ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
                        door.send("north\r");
                        ASSERT_TRUE(door.wait_for_drawn("North.")) << door.screen_text();
                        break;
                }
                seen = door.output().size();
                door.hang_up();
            }
            ASSERT_TRUE(door.wait_for_exit());
            EXPECT_EQ(door.exit_code(), 0);
            const std::string log = door.log();
            if (kind == CallerKind::Port && s.step == Step::Probe) {
                // The line drops when the harness takes the door's connection,
                // which may come after the probe's two seconds on a busy
                // machine: the probe comes first, whatever follows it.
                EXPECT_EQ(door.output().substr(0, kProbe.size()), kProbe);
            } else if (kind != CallerKind::Terminal) {
                // The probe goes out before the door reads anything.
                EXPECT_EQ(door.output().substr(seen), s.step == Step::Probe ? kProbe : "");
            } else if (s.step != Step::Probe) {
                // Nothing can be read once the master is closed; a write
                // the door tried would have failed and been logged.
                EXPECT_FALSE(logged_part(log, "send error")) << log;
            }
            if (s.step == Step::Playing) {
                EXPECT_TRUE(logged_part(log, " min (caller hung up), 13 bytes in")) << log;
                EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "north\n");
            } else {
                EXPECT_FALSE(logged_part(log, "connected to")) << log;
            }
        }
    }
}

// SIGHUP or SIGTERM from the BBS in the menu and in the middle of a visit:
// the door ends at once with exit code 0, sends nothing more, and keeps the
// visit's history and summary.
TEST(CallerKinds, ASignalFromTheBbsEndsTheDoorQuietly) {
    for (CallerKind kind : kKinds) {
        for (bool playing : {false, true}) {
            for (int signal_number : {SIGHUP, SIGTERM}) {
                SCOPED_TRACE(std::string(caller_kind_name(kind)) +
                             (playing ? ", playing, " : ", menu, ") + strsignal(signal_number));
                ScriptServer game;
                game.send("Hi.\r\n").expect("north\r\n").send("North.\r\n").wait_closed(30000);
                game.start();
                DoorHarness door(options_for(kind));
                door.write_ini(mud_ini(game.port()));
                if (playing) {
                    door.start({"mud"});
                    ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
                    door.send("north\r");
                    ASSERT_TRUE(door.wait_for_drawn("North.")) << door.screen_text();
                } else {
                    door.start();
                    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
                }
                const size_t seen = door.output().size();
                door.send_signal(signal_number);
                ASSERT_TRUE(door.wait_for_exit());
                EXPECT_EQ(door.exit_code(), 0);
                EXPECT_EQ(door.output().substr(seen), "");
                if (playing) {
                    EXPECT_TRUE(logged_part(door.log(), " min (caller hung up), 13 bytes in"))
                        << door.log();
                    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "north\n");
                }
                if (kind == CallerKind::Terminal) {
                    EXPECT_TRUE(
                        exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
                }
            }
        }
    }
}

// However the door ends while the terminal is still there, the terminal
// has its modes back exactly as the BBS left them.
TEST(CallerKinds, TheTerminalGetsItsModesBackHoweverTheDoorEnds) {
    ScriptServer closing;
    closing.send("Bye.\r\n").close();
    closing.start();
    struct Case {
        const char* name;
        std::string ini;
        std::vector<std::string> args;
        std::string shown;  // the key is pressed once this shows
        std::string key;
    } cases[] = {
        {"Q at the menu", mud_ini(closing.port()), {}, kPrompt, "q"},
        {"Ctrl-Q at the menu", mud_ini(closing.port()), {}, kPrompt, "\x11"},
        {"the set-up message", "", {}, "This door isn't set up right.", " "},
        {"the game closed", mud_ini(closing.port()), {"mud"}, "Press a key...", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorHarness door(options_for(CallerKind::Terminal));
        if (!c.ini.empty()) door.write_ini(c.ini);
        door.start(c.args);
        ASSERT_TRUE(door.wait_for_text(c.shown)) << door.screen_text();
        EXPECT_FALSE(exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
        door.send(c.key);
        ASSERT_TRUE(door.wait_for_exit());
        EXPECT_EQ(door.exit_code(), 0);
        EXPECT_TRUE(exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
    }
}

// The BBS's minutes and the idle limit each end a visit on a terminal after
// a minute of the door's own time: the terminal gets its modes back exactly
// then too. Both doors run side by side, so the test waits that minute once.
TEST(CallerKinds, ALimitEndsTheVisitAndTheTerminalGetsItsModesBack) {
    constexpr int kPastAMinuteMs = 180000;  // the limits' minute, on a busy machine
    struct Case {
        const char* name;
        int minutes_left;
        std::string ini_extra;
        std::string notice;
        std::string log_word;
    } cases[] = {
        {"out of time", 1, "", "[Your BBS time is up.]", " min (out of time), "},
        {"idle", 60, "Idle=1\n", "[Disconnected: no keys pressed.]", " min (idle), "},
    };
    std::vector<std::unique_ptr<ScriptServer>> games;
    std::vector<std::unique_ptr<DoorHarness>> doors;
    for (const Case& c : cases) {
        games.push_back(std::make_unique<ScriptServer>());
        games.back()->send("Hi.\r\n").wait_closed(kPastAMinuteMs);
        games.back()->start();
        DoorOptions options = options_for(CallerKind::Terminal);
        options.minutes_left = c.minutes_left;
        doors.push_back(std::make_unique<DoorHarness>(options));
        doors.back()->write_ini(c.ini_extra + mud_ini(games.back()->port()));
        doors.back()->start({"mud"});
    }
    // Every door is seen playing before any is waited for: one that ends
    // first clears its screen as it goes.
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        DoorHarness& door = *doors[i];
        ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
        EXPECT_FALSE(exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        DoorHarness& door = *doors[i];
        ASSERT_TRUE(door.wait_for_exit(kPastAMinuteMs));
        EXPECT_EQ(door.exit_code(), 0);
        EXPECT_TRUE(logged_part(door.output(), cases[i].notice));
        EXPECT_TRUE(logged_part(door.log(), cases[i].log_word)) << door.log();
        EXPECT_TRUE(exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
        EXPECT_TRUE(games[i]->wait_finished());
    }
}

// The caller's side stops taking the door's bytes while the game goes on
// sending: on every kind the door gives up after a minute without progress
// instead of waiting in a write for ever, ends the visit as a hang-up, and
// a terminal gets its modes back. The caller reads as a 9600 bit/s line
// first, so that the door paces its renders to the link, then stops. Small
// buffers too: a BBS's socket with 4 KB buffers at both ends (TCP, where
// the kernel never holds a screenful and only the renders the pace holds
// back show that the caller has stopped), and 4 KB pipes.
// The doors run side by side, so the test waits that minute once. A
// loopback port is left out: the door sends on it exactly as on the BBS's
// socket, and a loopback TCP connection may take megabytes before it fills,
// which would make the wait as long as the kernel's buffers are large.
TEST(CallerKinds, ACallerWhoStopsReadingIsDroppedAfterAMinuteOnEveryKind) {
    constexpr int kPastAMinuteMs = 240000;  // the minute, and filling the link, on a busy machine
    constexpr int kSmallBuffers = 4096;
    constexpr int kSlowLine = 960;         // bytes a second
    constexpr size_t kSlowReading = 3000;  // bytes read slowly before the caller stops
    const struct Case {
        CallerKind kind;
        int small_buffers;
    } cases[] = {
        {CallerKind::Socket, 0}, {CallerKind::Socket, kSmallBuffers}, {CallerKind::Terminal, 0},
        {CallerKind::Pipes, 0},  {CallerKind::Pipes, kSmallBuffers},
    };
    auto name = [](const Case& c) {
        return std::string(caller_kind_name(c.kind)) + (c.small_buffers > 0 ? ", small" : "");
    };
    std::vector<std::unique_ptr<FloodGame>> games;
    std::vector<std::unique_ptr<DoorHarness>> doors;
    for (const Case& c : cases) {
        games.push_back(std::make_unique<FloodGame>());
        DoorOptions options = options_for(c.kind);
        options.small_buffers = c.small_buffers;
        doors.push_back(std::make_unique<DoorHarness>(options));
        doors.back()->write_ini(mud_ini(games.back()->port()));
        doors.back()->start({"mud"});
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(name(cases[i]));
        ASSERT_TRUE(doors[i]->wait_for_text("Flood line")) << doors[i]->screen_text();
        doors[i]->read_slowly(kSlowLine);
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(name(cases[i]));
        ASSERT_TRUE(doors[i]->wait_for_more_output(kSlowReading, kPastAMinuteMs));
        doors[i]->stop_reading();
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(name(cases[i]));
        DoorHarness& door = *doors[i];
        ASSERT_TRUE(door.wait_for_exit(kPastAMinuteMs));
        EXPECT_EQ(door.exit_code(), 0);
        const std::string log = door.log();
        EXPECT_TRUE(logged_part(log, "caller not taking data for 60 s\n")) << log;
        EXPECT_TRUE(logged_part(log, " min (caller hung up), ")) << log;
        if (cases[i].kind == CallerKind::Terminal) {
            EXPECT_TRUE(exactly_the_same(door.terminal_modes(), door.terminal_modes_at_start()));
        }
    }
}

}  // namespace
