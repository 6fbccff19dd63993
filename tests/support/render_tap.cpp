#include "support/render_tap.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace {

// The renderer never sends these control bytes.
const std::string kRenderMark = "\x01\x02\x03\x04";
constexpr int kRenderDeadlineMs = 30000;

}  // namespace

RenderTap::RenderTap(int peer_fd, int door_fd) : peer_fd_(peer_fd), door_fd_(door_fd) {
    reader_ = std::thread([this] { read_all(); });
}

RenderTap::~RenderTap() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    reader_.join();
}

bool RenderTap::take(std::string& bytes) {
    if (::send(door_fd_, kRenderMark.data(), kRenderMark.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kRenderMark.size())) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = std::string::npos;
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kRenderDeadlineMs), [&] {
            at = received_.find(kRenderMark);
            return at != std::string::npos;
        })) {
        return false;
    }
    bytes = received_.substr(0, at);
    received_.erase(0, at + kRenderMark.size());
    return true;
}

void RenderTap::read_all() {
    char buffer[65536];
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
        received_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
}
