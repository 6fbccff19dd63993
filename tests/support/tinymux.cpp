/*
 * Starts Debian's TinyMUX for one test and stops it when the object goes. The constructor runs the
 * installer in the object's temporary folder, appends the held port and other settings to
 * netmux.conf, spawns netmux, and polls until the port accepts connections. Any failure stores a
 * message in error_ and returns early, so a test reads error() before it uses port(). pid_ stays
 * -1 until netmux is spawned, and goes back to -1 if netmux exits during the wait. The destructor
 * signals only a positive pid_: SIGTERM first, then SIGKILL if netmux has not ended by the stop
 * deadline.
 */
#include "support/tinymux.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"

namespace {

const char kInstaller[] = "/usr/games/tinymux-install";
constexpr int kStartDeadlineMs = 30000;
constexpr int kStopDeadlineMs = 30000;
constexpr int kPollMs = 50;

}  // namespace

TinyMux::TinyMux() {
    start();
}

TinyMux::~TinyMux() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // When wait_child returns -1, the server is killed outright and reaped with a blocking
    // waitpid, so no zombie outlives the test.
    if (wait_child(pid_, kStopDeadlineMs) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void TinyMux::start() {
    if (access(kInstaller, X_OK) != 0) {
        error_ = std::string(kInstaller) + " is missing: install the tinymux package";
        return;
    }
    const std::string install_log = folder_.file("install.log");
    pid_t installer = spawn_in_folder(folder_.path(), {kInstaller}, install_log);
    int status = wait_child(installer, kStartDeadlineMs);
    const std::string game = folder_.file("tinymux/game");
    // Success needs both a zero exit status and a netmux binary under the game folder. If either
    // is missing, the install log is reported.
    if (status != 0 || access((game + "/bin/netmux").c_str(), F_OK) != 0) {
        error_ = "tinymux-install failed: " + read_file(install_log);
        return;
    }
    const std::string conf = game + "/netmux.conf";
    // These lines follow the installed file's own text, which stays as it was. port() is the
    // HeldPort's number, which netmux can bind because both sides set SO_REUSEADDR.
    write_file(conf, read_file(conf) + "\nport " + std::to_string(port()) +
                         "\nip_address 127.0.0.1\nhostnames no\n"
                         "player_flags ANSI COLOR256\noutput_limit 1048576\n");

    const std::string game_log = game + "/netmux.out";
    pid_ =
        spawn_in_folder(game, {"./bin/netmux", "-c", "netmux.conf", "-p", "netmux.pid", "-e", "-"},
                        game_log, "./bin");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
    while (!port_accepts(port())) {
        int child_status = 0;
        // WNOHANG keeps this check from blocking. A reaped netmux died before it listened, so pid_
        // is cleared and the destructor sends it no signal.
        if (waitpid(pid_, &child_status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "netmux ended at once: " + read_file(game_log);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = "netmux never listened on port " + std::to_string(port()) + ": " +
                     read_file(game_log);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}
