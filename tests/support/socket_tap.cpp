#include "support/socket_tap.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Sent behind a piece to find its end; the door never sends these bytes.
const std::string kMark = "\x01\x02\x03\x04";

constexpr size_t kReadSize = 65536;

}  // namespace

SocketTap::SocketTap(int fd) : fd_(fd), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
    thread_ = std::thread([this] { run(); });
}

SocketTap::~SocketTap() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake();
    thread_.join();
    close(wake_fd_);
}

bool SocketTap::wait_for(const std::string& text, int deadline_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(deadline_ms),
                      [&] { return ended_ || kept_.find(text) != std::string::npos; });
    return kept_.find(text) != std::string::npos;
}

bool SocketTap::wait_for_size(size_t count, int deadline_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(deadline_ms),
                      [&] { return ended_ || kept_.size() >= count; });
    return kept_.size() >= count;
}

std::string SocketTap::output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

bool SocketTap::take(int door_fd, std::string& piece) {
    if (::send(door_fd, kMark.data(), kMark.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kMark.size())) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = std::string::npos;
    changed_.wait_for(lock, std::chrono::milliseconds(kTapDeadlineMs), [&] {
        at = kept_.find(kMark);
        return ended_ || at != std::string::npos;
    });
    if (at == std::string::npos) return false;
    piece = kept_.substr(0, at);
    kept_.erase(0, at + kMark.size());
    return true;
}

void SocketTap::stop_reading() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = false;
    }
    wake();
}

// Makes the thread look at its flags again, whatever it is waiting on.
void SocketTap::wake() {
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        // The counter is already non-zero: the thread wakes all the same.
    }
}

// Reads whatever comes until the socket closes or the tap is ended; a recv
// is made under the lock, so nothing is read once stop_reading returns.
void SocketTap::run() {
    char buffer[kReadSize];
    for (;;) {
        bool reading;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            reading = reading_;
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {reading ? fd_ : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            uint64_t count;
            if (read(wake_fd_, &count, sizeof count) < 0) {
                // Nothing to clear: another wake-up read it first.
            }
            continue;
        }
        if (fds[1].revents == 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reading_) continue;
        ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            kept_.append(buffer, static_cast<size_t>(n));
            changed_.notify_all();
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::string read_now(int fd) {
    std::string got;
    char buffer[kReadSize];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}
