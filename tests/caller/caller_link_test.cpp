// The caller's link on each kind of descriptor a BBS hands over: a socket,
// a terminal (a pseudo-terminal here) and a pair of pipes, on the door's own
// non-blocking descriptions and on the shared descriptors alone. Bytes go
// both ways unchanged, a caller who stops reading never blocks the door, a
// hang-up is seen, the terminal's modes come back exactly, and only what the
// door opened is closed.
#include "caller/caller_link.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/startup.h"
#include "platform/net.h"
#include "support/door_state.h"
#include "support/fake_clock.h"
#include "support/pty_terminal.h"
#include "support/temp_folder.h"

namespace {

enum class Kind { Socket, Terminal, Pipes };

struct Way {
    const char* name;
    Kind kind;
    bool reopen;  // the door may open descriptions of its own
};

const Way kWays[] = {
    {"socket", Kind::Socket, true},
    {"terminal", Kind::Terminal, true},
    {"terminal, shared descriptor only", Kind::Terminal, false},
    {"pipes", Kind::Pipes, true},
    {"pipes, shared descriptors only", Kind::Pipes, false},
};

// The caller's side of one link and the door's descriptors, as a BBS would
// hand them over; every descriptor is closed with it.
struct Link {
    explicit Link(Kind kind, int columns = 80, int rows = 24) {
        if (kind == Kind::Socket) {
            int pair[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            door_in = door_out = pair[0];
            keys = screen = pair[1];
            fcntl(screen, F_SETFL, fcntl(screen, F_GETFL) | O_NONBLOCK);
        } else if (kind == Kind::Terminal) {
            winsize size{};
            size.ws_col = static_cast<unsigned short>(columns);
            size.ws_row = static_cast<unsigned short>(rows);
            int master = -1;
            int slave = -1;
            EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
            fcntl(master, F_SETFD, FD_CLOEXEC);
            fcntl(slave, F_SETFD, FD_CLOEXEC);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            door_in = door_out = slave;
            keys = screen = master;
            tcgetattr(slave, &modes_before);
        } else {
            int in[2];
            int out[2];
            EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
            EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
            door_in = in[0];
            keys = in[1];
            screen = out[0];
            door_out = out[1];
            fcntl(screen, F_SETFL, fcntl(screen, F_GETFL) | O_NONBLOCK);
        }
        flags_in = fcntl(door_in, F_GETFL);
        flags_out = fcntl(door_out, F_GETFL);
    }
    ~Link() {
        for (int fd : {door_in, door_out, keys, screen}) close_once(fd);
    }
    void close_once(int& fd) {
        if (fd < 0) return;
        int closing = fd;
        for (int* other : {&door_in, &door_out, &keys, &screen}) {
            if (*other == closing) *other = -1;
        }
        close(closing);
    }

    void take(const Way& way) {
        if (way.kind == Kind::Socket) {
            caller_link_use_socket(door_in);
        } else {
            ASSERT_EQ(caller_link_use_descriptors(door_in, door_out, way.reopen), StdioResult::Ok);
        }
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(write(keys, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the caller's screen got: reads until count bytes have come, or
    // nothing more comes for ten seconds.
    std::string shown(size_t count) {
        std::string out;
        char buffer[4096];
        while (out.size() < count) {
            pollfd pfd{screen, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0) break;
            ssize_t n = read(screen, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    // Reads what the door's link takes in, waiting up to ten seconds (a
    // terminal passes typed bytes on in the kernel's own time).
    std::string read_keys() {
        std::string out;
        if (caller_link_wait(WaitFor::Read, 10000) <= 0) return out;
        char buffer[512];
        long n = caller_link_read(buffer, sizeof buffer);
        if (n > 0) out.assign(buffer, static_cast<size_t>(n));
        return out;
    }

    int door_in = -1;
    int door_out = -1;
    int keys = -1;    // the caller types here
    int screen = -1;  // the caller's screen reads here
    int flags_in = 0;
    int flags_out = 0;
    termios modes_before{};
};

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

class CallerLinkTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ignore_sigpipe();  // as the door does: a pipe's reader gone gives EPIPE
        reset_door_state();
        startup_set_exe_folder((folder.path() + "/").c_str());
    }
    void TearDown() override {
        caller_link_close();
        reset_door_state();
    }
    std::string log() { return folder.read("taliver.log"); }

    TempFolder folder;
};

TEST_F(CallerLinkTest, BytesGoBothWaysUnchangedAndTheSharedFlagsStayAsTheyWere) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Link link(way.kind);
        link.take(way);
        // A raw terminal neither echoes nor turns CR into LF or LF into CR LF.
        const std::string typed = "a\rb\n\x11\x03\x13\xff\x80";
        link.type(typed);
        std::string got;
        while (got.size() < typed.size()) {
            std::string more = link.read_keys();
            if (more.empty()) break;
            got += more;
        }
        EXPECT_EQ(got, typed);
        const std::string drawn = "x\ny\r\n\x1b[1;1H\xdb" + std::string(3000, '.');
        caller_printf("%s", drawn.c_str());
        caller_flush();
        const std::string expected = drawn.substr(0, kCallerPrintfArea - 1);
        EXPECT_EQ(link.shown(expected.size()), expected);
        EXPECT_FALSE(caller_gone());
        // The BBS's descriptors keep their blocking mode.
        EXPECT_EQ(fcntl(link.door_in, F_GETFL), link.flags_in);
        EXPECT_EQ(fcntl(link.door_out, F_GETFL), link.flags_out);
        caller_link_close();
    }
}

TEST_F(CallerLinkTest, ATerminalIsRawForTheVisitAndGetsItsExactModesBack) {
    for (bool reopen : {true, false}) {
        SCOPED_TRACE(reopen ? "own description" : "shared descriptor");
        Link link(Kind::Terminal);
        // The BBS left it cooked, echoing, with a few modes of its own.
        termios bbs = link.modes_before;
        bbs.c_lflag |= ICANON | ECHO | ISIG;
        bbs.c_iflag |= ICRNL | IXON;
        bbs.c_oflag |= OPOST | ONLCR;
        bbs.c_cc[VINTR] = 7;
        ASSERT_EQ(tcsetattr(link.door_in, TCSANOW, &bbs), 0);
        tcgetattr(link.door_in, &bbs);

        link.take({"terminal", Kind::Terminal, reopen});
        EXPECT_EQ(caller_link.kind, CallerLinkKind::Terminal);
        termios raw{};
        tcgetattr(link.door_in, &raw);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(raw.c_cc[VMIN], 1);

        caller_link_close();
        termios after{};
        tcgetattr(link.door_in, &after);
        EXPECT_TRUE(same_modes(after, bbs));
        EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&bbs));
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&bbs));
        // A second close changes nothing.
        caller_link_close();
        tcgetattr(link.door_in, &after);
        EXPECT_TRUE(same_modes(after, bbs));
    }
}

// The BBS's side stops reading: every write returns at once, and the flush
// gives up after a minute without progress (on the fake clock) instead of
// hanging in a blocking write.
TEST_F(CallerLinkTest, ACallerWhoStopsReadingIsDroppedAfterAMinuteOnEveryKind) {
    constexpr int kMostBytes = 4 << 20;  // far beyond what any of the kinds buffers
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        reset_door_state();
        startup_set_exe_folder((folder.path() + "/").c_str());
        FakeClock clock{0xFFFFF000u};
        Link link(way.kind);
        link.take(way);
        for (int i = 0; i < kMostBytes && !caller_gone(); ++i) caller_put_byte('x');
        caller_flush();
        EXPECT_TRUE(caller_gone());
        EXPECT_NE(log().find("caller not taking data for 60 s\n"), std::string::npos) << log();
        caller_link_close();
        remove((folder.path() + "/taliver.log").c_str());
    }
}

TEST_F(CallerLinkTest, TheCallerHangingUpIsSeenWhenReadingAndWriting) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        for (bool reading : {true, false}) {
            SCOPED_TRACE(reading ? "reading" : "writing");
            reset_door_state();
            startup_set_exe_folder((folder.path() + "/").c_str());
            Link link(way.kind);
            link.take(way);
            // A closed terminal (the master side) gives EIO or end of file;
            // a pipe's reader gone gives EPIPE on the next write.
            if (reading) {
                link.close_once(link.keys);
                ASSERT_GT(caller_link_wait(WaitFor::Read, 10000), 0);
                read_caller_input();
            } else {
                link.close_once(way.kind == Kind::Pipes ? link.screen : link.keys);
                caller_printf("anyone there?");
                caller_flush();
                EXPECT_NE(log().find("caller's socket: send error "), std::string::npos) << log();
            }
            EXPECT_TRUE(caller_gone());
            caller_link_close();
            remove((folder.path() + "/taliver.log").c_str());
        }
    }
}

TEST_F(CallerLinkTest, StandardDescriptorsThatCannotBeUsedAreRefused) {
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const int closed = 100000;
    struct Case {
        const char* name;
        int input;
        int output;
        StdioResult result;
    } cases[] = {
        {"input closed", closed, pipe_ends[1], StdioResult::InputUnusable},
        {"input open for writing only", pipe_ends[1], pipe_ends[1], StdioResult::InputUnusable},
        {"output closed", pipe_ends[0], closed, StdioResult::OutputUnusable},
        {"output open for reading only", pipe_ends[0], pipe_ends[0], StdioResult::OutputUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caller_link_use_descriptors(c.input, c.output, true), c.result);
        EXPECT_EQ(caller_link.kind, CallerLinkKind::None);
        EXPECT_EQ(caller_input_fd(), -1);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST_F(CallerLinkTest, OnlyATerminalTellsAWindowSize) {
    int columns = 0;
    int rows = 0;
    Link terminal(Kind::Terminal, 132, 50);
    terminal.take({"terminal", Kind::Terminal, true});
    ASSERT_TRUE(caller_link_window_size(&columns, &rows));
    EXPECT_EQ(columns, 132);
    EXPECT_EQ(rows, 50);
    caller_link_close();
    for (Kind kind : {Kind::Socket, Kind::Pipes}) {
        Link link(kind);
        link.take({"other", kind, true});
        EXPECT_FALSE(caller_link_window_size(&columns, &rows));
        caller_link_close();
    }
}

// The BBS's descriptors stay open for the BBS; a connection or description
// the door opened itself is closed at the end.
TEST_F(CallerLinkTest, OnlyWhatTheDoorOpenedIsClosedAtTheEnd) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Link link(way.kind);
        link.take(way);
        const int input = caller_input_fd();
        const int output = caller_output_fd();
        EXPECT_EQ(input != link.door_in, way.reopen && way.kind != Kind::Socket);
        EXPECT_EQ(output != link.door_out, way.reopen && way.kind != Kind::Socket);
        caller_link_close();
        EXPECT_TRUE(is_open(link.door_in));
        EXPECT_TRUE(is_open(link.door_out));
        if (input != link.door_in) {
            EXPECT_FALSE(is_open(input));
        }
        if (output != link.door_out) {
            EXPECT_FALSE(is_open(output));
        }
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    caller_link_use_own_socket(pair[0]);
    EXPECT_EQ(caller_link.kind, CallerLinkKind::Port);
    caller_link_close();
    EXPECT_FALSE(is_open(pair[0]));
    close(pair[1]);
}

}  // namespace
