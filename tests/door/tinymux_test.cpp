// The whole door against a real game server that we did not write:
// Debian's TinyMUX, started on a free loopback port in a fresh folder. The
// caller sees its welcome screen, creates a character, talks, looks, asks
// for the window size the door reported, and quits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"
#include "support/temp_folder.h"
#include "support/test_ports.h"

namespace {

const char kInstaller[] = "/usr/games/tinymux-install";
constexpr int kStartDeadlineMs = 30000;
constexpr int kStopDeadlineMs = 30000;
constexpr int kPollMs = 50;

using Clock = std::chrono::steady_clock;

// Runs a program in a folder with the given environment additions, its
// output going to log_path and no descriptor of the test's but the standard
// three. Gives the child's pid, or -1.
pid_t spawn(const std::string& folder, const std::vector<std::string>& words,
            const std::string& log_path, const char* library_path) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(folder.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_RDONLY);
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (library_path != nullptr) setenv("LD_LIBRARY_PATH", library_path, 1);
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits for a child to end; gives its exit status, or -1 when it is still
// running at the deadline.
int wait_child(pid_t pid, int deadline_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool port_accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// One TinyMUX game in a fresh folder: tinymux-install lays it out, the
// configuration gets a free loopback port, and netmux runs in the
// foreground until SIGTERM (which also ends its helper processes).
class TinyMux {
   public:
    TinyMux() : port_(free_loopback_port()) { start(); }

    ~TinyMux() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (wait_child(pid_, kStopDeadlineMs) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    int port() const { return port_; }
    // Why the game could not be started; empty while it runs.
    const std::string& error() const { return error_; }

   private:
    void start() {
        if (access(kInstaller, X_OK) != 0) {
            error_ = std::string(kInstaller) + " is missing: install the tinymux package";
            return;
        }
        const std::string install_log = folder_.file("install.log");
        pid_t installer = spawn(folder_.path(), {kInstaller}, install_log, nullptr);
        int status = wait_child(installer, kStartDeadlineMs);
        const std::string game = folder_.file("tinymux/game");
        if (status != 0 || access((game + "/bin/netmux").c_str(), F_OK) != 0) {
            error_ = "tinymux-install failed: " + read_file(install_log);
            return;
        }
        const std::string conf = game + "/netmux.conf";
        write_file(conf, read_file(conf) + "\nport " + std::to_string(port_) +
                             "\nip_address 127.0.0.1\nhostnames no\n"
                             "player_flags ANSI COLOR256\noutput_limit 1048576\n");

        const std::string game_log = game + "/netmux.out";
        pid_ = spawn(game, {"./bin/netmux", "-c", "netmux.conf", "-p", "netmux.pid", "-e", "-"},
                     game_log, "./bin");
        auto deadline = Clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
        while (!port_accepts(port_)) {
            int child_status = 0;
            if (waitpid(pid_, &child_status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "netmux ended at once: " + read_file(game_log);
                return;
            }
            if (Clock::now() >= deadline) {
                error_ = "netmux never listened on port " + std::to_string(port_) + ": " +
                         read_file(game_log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }

    TempFolder folder_;
    int port_;
    pid_t pid_ = -1;
    std::string error_;
};

TEST(TinyMux, ACallerCreatesACharacterTalksLooksAndQuits) {
    TinyMux mux;
    ASSERT_EQ(mux.error(), "");

    DoorHarness door;
    door.write_ini("Debug=1\n[mux]\nName=TinyMUX\nHost=127.0.0.1\nCharset=LATIN1\nPort=" +
                   std::to_string(mux.port()) + "\n");
    door.start({"mux"});
    ASSERT_TRUE(door.wait_for_text("Welcome to TinyMUX")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("\"create <name> <password>\" creates a new character."))
        << door.screen_text();

    door.send("create Taliver s3cretpw\r");
    ASSERT_TRUE(door.wait_for_text("Welcome to the world of TinyMUX")) << door.screen_text();
    door.send("say Hello from the door\r");
    ASSERT_TRUE(door.wait_for_text("You say, \"Hello from the door\"")) << door.screen_text();
    door.send("look\r");
    ASSERT_TRUE(door.wait_for_screen([](const CallerScreen& s) {
        const std::string text = s.text();
        size_t said = text.find("You say, \"Hello from the door\"");
        return said != std::string::npos && text.find("Limbo", said) != std::string::npos;
    })) << door.screen_text();
    // Accented letters typed in CP437 go out in Latin-1 and come back.
    door.send(
        "say \xA5"
        "and\xA3 caf\x82\r");
    ASSERT_TRUE(door.wait_for_text("You say, \"Ñandú café\"")) << door.screen_text();
    // TinyMUX's colours, 24-bit ones included, in the PC palette.
    door.send("think [ansi(hr,Red)] [ansi(<#0000ff>/<#ffff00>,BlueOnYellow)]\r");
    ASSERT_TRUE(door.wait_for_text("Red BlueOnYellow")) << door.screen_text();
    int row = 0;
    while (row < 22 && door.row_text(row) != "Red BlueOnYellow") ++row;
    EXPECT_EQ(door.cell(row, 0).pc_attribute(), 12);    // bright red
    EXPECT_EQ(door.cell(row, 4).pc_attribute(), 0x61);  // blue on brown
    // The window size the door reported: the screen less the status and input lines.
    door.send("think [width(me)]x[height(me)]\r");
    ASSERT_TRUE(door.wait_for_text("80x22")) << door.screen_text();

    door.send("QUIT\r");
    ASSERT_TRUE(door.wait_for_text("[The game closed the connection.]")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("Press a key...")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);

    // The login line, which holds the password, is not kept.
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mux.his"),
              "say Hello from the door\nlook\nsay \xA5"
              "and\xA3 caf\x82\n"
              "think [ansi(hr,Red)] [ansi(<#0000ff>/<#ffff00>,BlueOnYellow)]\n"
              "think [width(me)]x[height(me)]\nQUIT\n");
    const std::string log = door.log();
    EXPECT_NE(log.find("(game closed the connection)"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
}

}  // namespace
