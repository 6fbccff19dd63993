// Which callers the real door takes: DOOR32.SYS lines 1 and 2, the switches
// that name the caller's link, and the kind of descriptor the BBS hands
// over, as each Linux BBS writes and passes them. A caller taken is shown
// the set-up message (the test folder has no server list); a caller refused
// ends the run with exit code 1, a log line and a console line, and any
// descriptor line 2 names that is no socket is never read or written.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/run_binary.h"
#include "support/temp_folder.h"
#include "support/test_ports.h"

namespace {

const std::string kSetUpMessage = "This door isn't set up right.";

bool logged_part(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

TEST(CallerHandover, LinesOneAndTwoWithEachSwitchAndKindOfDescriptor) {
    constexpr int kExtraFd = 6;  // where a descriptor of the BBS's own is inherited
    enum class Extra { None, Socket, DatagramSocket, PipeReadEnd, File };
    struct Case {
        const char* bbs;  // who writes and hands over this way
        CallerKind kind;
        const char* type;
        const char* handle;
        bool link_switch;
        std::vector<std::string> args;
        Extra extra;
        bool taken;
        std::string log_line;  // the refusal's
    } cases[] = {
        {"socket door, comm type 2",
         CallerKind::Socket,
         "2",
         "5",
         false,
         {},
         Extra::None,
         true,
         ""},
        {"socket door, comm type 0 (WWIV)",
         CallerKind::Socket,
         "0",
         "5",
         false,
         {},
         Extra::None,
         true,
         ""},
        {"comm type 1",
         CallerKind::Socket,
         "1",
         "5",
         false,
         {},
         Extra::None,
         false,
         "not a telnet caller (type 1, socket 5)"},
        {"line 2 names a closed descriptor (a local caller)",
         CallerKind::Socket,
         "2",
         "9",
         false,
         {},
         Extra::None,
         false,
         "not a telnet caller (type 2, socket 9)"},
        {"line 2 names a datagram socket",
         CallerKind::Socket,
         "2",
         "6",
         false,
         {},
         Extra::DatagramSocket,
         false,
         "not a telnet caller (type 2, socket 6)"},
        {"terminal without /STDIO (Synchronet)",
         CallerKind::Terminal,
         "0",
         "-1",
         false,
         {},
         Extra::None,
         false,
         "not a telnet caller (type 0, socket -1)"},
        {"terminal without /STDIO (ENiGMA)",
         CallerKind::Terminal,
         "2",
         "-1",
         false,
         {},
         Extra::None,
         false,
         "not a telnet caller (type 2, socket -1)"},
        {"line 2 names a pipe",
         CallerKind::Socket,
         "2",
         "6",
         false,
         {},
         Extra::PipeReadEnd,
         false,
         "not a telnet caller (type 2, socket 6)"},
        {"line 2 names a file",
         CallerKind::Socket,
         "0",
         "6",
         false,
         {},
         Extra::File,
         false,
         "not a telnet caller (type 0, socket 6)"},
        {"terminal with /STDIO (Synchronet)",
         CallerKind::Terminal,
         "0",
         "-1",
         true,
         {},
         Extra::None,
         true,
         ""},
        {"terminal with /stdio (ENiGMA, WWIV, Talisman)",
         CallerKind::Terminal,
         "2",
         "-1",
         false,
         {"/stdio"},
         Extra::None,
         true,
         ""},
        {"terminal with /StdIO, line 2 the BBS's own socket (WWIV, Talisman)",
         CallerKind::Terminal,
         "0",
         "6",
         false,
         {"/StdIO"},
         Extra::Socket,
         true,
         ""},
        {"pipes with -STDIO, line 2 the BBS's own socket (Magicka)",
         CallerKind::Pipes,
         "2",
         "6",
         false,
         {"-STDIO"},
         Extra::Socket,
         true,
         ""},
        {"pipes with /STDIO, line 2 a pipe",
         CallerKind::Pipes,
         "0",
         "6",
         true,
         {},
         Extra::PipeReadEnd,
         true,
         ""},
        {"a loopback port (ENiGMA)", CallerKind::Port, "2", "-1", true, {}, Extra::None, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bbs);
        // The BBS's own descriptor at kExtraFd, with bytes waiting that the
        // door must leave alone.
        int ends[2] = {-1, -1};
        TempFolder files;
        if (c.extra == Extra::Socket || c.extra == Extra::DatagramSocket) {
            const int type = c.extra == Extra::Socket ? SOCK_STREAM : SOCK_DGRAM;
            ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
        } else if (c.extra == Extra::PipeReadEnd) {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        } else if (c.extra == Extra::File) {
            files.write("plain", "abc");
            ends[0] = open(files.file("plain").c_str(), O_RDWR | O_CLOEXEC);
        }
        if (c.extra != Extra::None && c.extra != Extra::File) {
            ASSERT_EQ(write(ends[1], "abc", 3), 3);
        }
        DoorOptions options;
        options.kind = c.kind;
        options.comm_type_line = c.type;
        options.handle_line = c.handle;
        options.link_switch = c.link_switch;
        if (c.extra != Extra::None) {
            options.inherit_fd = ends[0];
            options.inherit_at = kExtraFd;
        }
        DoorHarness door(options);
        door.start(c.args);
        if (c.taken) {
            ASSERT_TRUE(door.wait_for_text(kSetUpMessage)) << door.screen_text();
            door.send(" ");
        }
        ASSERT_TRUE(door.wait_for_exit());
        EXPECT_EQ(door.exit_code(), c.taken ? 0 : 1);
        const std::string log = door.log();
        if (c.taken) {
            EXPECT_TRUE(logged_part(log, "no servers in taliver.ini")) << log;
        } else {
            EXPECT_TRUE(logged_part(log, "/door32.sys: " + c.log_line + "\n")) << log;
            // Refused before the door took the caller: the console line goes
            // to standard output, which is the caller's screen on a terminal.
            const std::string line =
                "TALIVER: no usable DOOR32.SYS in " + door.folder().path() + " (see taliver.log)";
            const std::string stdout_text =
                c.kind == CallerKind::Socket ? door.console() : door.output();
            EXPECT_TRUE(logged_part(stdout_text, line)) << stdout_text;
        }
        // Whatever line 2 named and the door did not take is untouched: the
        // waiting bytes are all still there, nothing was written to it.
        if (c.extra == Extra::File) {
            EXPECT_EQ(lseek(ends[0], 0, SEEK_CUR), 0);
            EXPECT_EQ(files.read("plain"), "abc");
        } else if (c.extra != Extra::None) {
            char buffer[8];
            EXPECT_EQ(read(ends[0], buffer, sizeof buffer), 3);
            if (c.extra != Extra::PipeReadEnd) {
                EXPECT_EQ(recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT), -1);
            }
        }
        for (int fd : ends) {
            if (fd >= 0) close(fd);
        }
    }
}

// Runs the door with a DOOR32.SYS and the given words, standard input as
// given (-1: closed), standard output read to the end; gives the exit code.
int run_door(const std::string& door, const std::vector<std::string>& words, int input,
             std::string& console) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> copy{door};
    copy.insert(copy.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (input >= 0) {
            dup2(input, 0);
        } else {
            close(0);
        }
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) console.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CallerHandover, SwitchesAndLinksThatCannotBeUsedEndTheRunWithExitCodeOne) {
    RefusedPort nobody;
    const std::string port = std::to_string(nobody.port());
    int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int readable = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(write_only, 0);
    struct Case {
        std::vector<std::string> switches;
        int input;
        std::string log_line;
        std::string console;       // after "TALIVER: "; empty: nothing on standard output
        bool before_path = false;  // the switches come before the path word
    } cases[] = {
        {{"/PORT:"}, readable, "bad switch /PORT:", "bad switch /PORT:"},
        {{"/port:0"}, readable, "bad switch /port:0", "bad switch /port:0"},
        {{"-PORT:65536"}, readable, "bad switch -PORT:65536", "bad switch -PORT:65536"},
        {{"/PORT:12x"}, readable, "bad switch /PORT:12x", "bad switch /PORT:12x"},
        {{"/PORT:-5"}, readable, "bad switch /PORT:-5", "bad switch /PORT:-5"},
        {{"/STDIO", "/PORT:80"}, readable, "bad switch /PORT:80", "bad switch /PORT:80"},
        {{"/pOrT:99999"}, readable, "bad switch /pOrT:99999", "bad switch /pOrT:99999", true},
        {{"/STDIO", "-port:1"}, readable, "bad switch -port:1", "bad switch -port:1", true},
        {{"/PORT:" + port},
         readable,
         "can't connect to 127.0.0.1:" + port + " (error " + std::to_string(ECONNREFUSED) + ")",
         "no caller at 127.0.0.1:" + port},
        {{"/STDIO"}, -1, "/STDIO: standard input is closed or not readable", ""},
        {{"/STDIO"}, write_only, "/STDIO: standard input is closed or not readable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.back());
        TempFolder folder;
        const std::string door = install_door_copy(folder.path());
        folder.write("door32.sys",
                     "2\r\n-1\r\n38400\r\nBBS\r\n1\r\nReal\r\nAnn\r\n100\r\n60\r\n1\r\n4\r\n");
        std::vector<std::string> words{folder.path()};
        words.insert(c.before_path ? words.begin() : words.end(), c.switches.begin(),
                     c.switches.end());
        std::string console;
        EXPECT_EQ(run_door(door, words, c.input, console), 1);
        EXPECT_EQ(console,
                  c.console.empty() ? "" : "TALIVER: " + c.console + " (see taliver.log)\n");
        const std::string log = folder.read("taliver.log");
        EXPECT_TRUE(logged_part(log, ": " + c.log_line + "\n")) << log;
    }
    close(write_only);
    close(readable);
}

}  // namespace
