#include "support/pty_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr int kPumpMs = 20;
constexpr int kLastDescriptor = 1024;

using Clock = std::chrono::steady_clock;

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd wait_for{fd, POLLOUT, 0};
            poll(&wait_for, 1, kPumpMs);
            continue;
        }
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

PtyTerminal::PtyTerminal(int columns, int rows) : screen_(columns, rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave_, &modes_at_start_);
}

PtyTerminal::~PtyTerminal() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
}

void PtyTerminal::start(const std::vector<std::string>& words) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int slave = slave_;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        for (int fd = 3; fd < kLastDescriptor; ++fd) close(fd);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

void PtyTerminal::type(const std::string& bytes) {
    write_all(master_, bytes);
}

void PtyTerminal::pump(int wait_ms) {
    pollfd wait_for{master_, POLLIN, 0};
    if (poll(&wait_for, 1, wait_ms) <= 0) return;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        std::string bytes(buffer, static_cast<size_t>(n));
        output_ += bytes;
        screen_.feed_utf8(bytes);
        std::string replies = screen_.take_replies();
        if (!replies.empty()) write_all(master_, replies);
    }
}

bool PtyTerminal::wait_for_screen(const std::function<bool(const CallerScreen&)>& condition,
                                  int deadline_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        if (condition(screen_)) return true;
        if (Clock::now() >= deadline) return false;
        pump(kPumpMs);
    }
}

bool PtyTerminal::wait_for_text(const std::string& text, int deadline_ms) {
    return wait_for_screen(
        [&](const CallerScreen& screen) { return screen.text().find(text) != std::string::npos; },
        deadline_ms);
}

bool PtyTerminal::wait_for_exit(int deadline_ms) {
    if (pid_ <= 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    while (!exited_) {
        if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
            exited_ = true;
            break;
        }
        if (Clock::now() >= deadline) return false;
        pump(kPumpMs);
    }
    pump(0);  // what it wrote last
    return true;
}

termios PtyTerminal::modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
