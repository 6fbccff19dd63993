#include "support/caller_pair.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "caller/caller_link.h"
#include "door/drop_file.h"
#include "support/door_state.h"

CallerPair::CallerPair() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    door_fd_ = pair[0];
    peer_fd_ = pair[1];
    start_over();
}

CallerPair::~CallerPair() {
    stop_draining();
    if (peer_fd_ >= 0) close(peer_fd_);
    close(door_fd_);
}

void CallerPair::start_over(int screen_width, int screen_height) {
    reset_door_state(screen_width, screen_height);
    DropFile values = drop_file;
    values.caller_socket = door_fd_;
    drop_file_set(values);
    caller_link_use_socket(door_fd_);
}

void CallerPair::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(peer_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("sending as the caller failed");
        done += static_cast<size_t>(n);
    }
}

std::string CallerPair::received() {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(peer_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void CallerPair::hang_up() {
    stop_draining();
    if (peer_fd_ >= 0) close(peer_fd_);
    peer_fd_ = -1;
}

void CallerPair::shrink_buffers() {
    int size = 4096;
    setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(peer_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void CallerPair::start_draining() {
    drainer_ = std::thread([this] {
        char buffer[8192];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
            pollfd pfd{peer_fd_, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            ssize_t n = recv(peer_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return;
            if (n < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            drained_.append(buffer, static_cast<size_t>(n));
            changed_.notify_all();
        }
    });
}

std::string CallerPair::drained(size_t count, int deadline_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(deadline_ms),
                      [&] { return drained_.size() >= count; });
    return drained_;
}

void CallerPair::stop_draining() {
    if (!drainer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    drainer_.join();
}
