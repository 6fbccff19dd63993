#include "support/caller_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "caller/caller_link.h"
#include "door/drop_file.h"
#include "support/door_state.h"
#include "support/socket_tap.h"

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
    return read_now(peer_fd_);
}

void CallerPair::hang_up() {
    if (peer_fd_ >= 0) close(peer_fd_);
    peer_fd_ = -1;
}

void CallerPair::shrink_buffers() {
    int size = 4096;
    setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(peer_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}
