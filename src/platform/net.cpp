#include "platform/net.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/clock.h"

namespace {

struct NetState {
    int last_error = 0;
};
NetState net_state;

// Longest real wait of one poll while the fake clock runs: long enough for
// the peers a test plays on other threads to get a turn, short enough that
// minute-long limits still pass in well under a second.
constexpr int kFakeClockRealWaitMs = 2;

// One poll() call. With the fake clock it blocks for real only up to
// kFakeClockRealWaitMs, and when nothing is ready by then it moves the clock
// by the whole time it would have waited.
int poll_fds(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    const bool fake = clock_is_fake();
    int real_ms = timeout_ms;
    if (fake && real_ms > kFakeClockRealWaitMs) real_ms = kFakeClockRealWaitMs;
    int result = poll(fds, count, real_ms);
    if (result < 0) {
        net_state.last_error = errno;
        return -1;
    }
    if (result == 0 && fake) clock_advance(static_cast<uint32_t>(timeout_ms));
    return result;
}

}  // namespace

int socket_wait(int fd, WaitFor what, int timeout_ms) {
    pollfd pfd{};
    pfd.fd = fd;
    pfd.events = what == WaitFor::Read ? POLLIN : POLLOUT;
    int result = poll_fds(&pfd, 1, timeout_ms);
    if (result > 0 && (pfd.revents & POLLNVAL)) {
        net_state.last_error = EBADF;
        return -1;
    }
    return result;
}

int socket_wait_write_or_error(int fd, int timeout_ms, bool* writable, bool* failed) {
    WriteReady ready{};
    int result = sockets_wait_write_or_error(&fd, 1, timeout_ms, &ready);
    *writable = ready.writable;
    *failed = ready.failed;
    return result;
}

int sockets_wait_write_or_error(const int* fds, int count, int timeout_ms, WriteReady* ready) {
    pollfd pfds[kMostWaitedSockets]{};
    if (count > kMostWaitedSockets) count = kMostWaitedSockets;
    for (int i = 0; i < count; ++i) {
        pfds[i].fd = fds[i];
        pfds[i].events = POLLOUT;
        ready[i] = WriteReady{};
    }
    int result = poll_fds(pfds, static_cast<nfds_t>(count), timeout_ms);
    if (result <= 0) return result;
    for (int i = 0; i < count; ++i) {
        if (pfds[i].revents & POLLNVAL) {
            net_state.last_error = EBADF;
            return -1;
        }
        ready[i].writable = (pfds[i].revents & POLLOUT) != 0;
        ready[i].failed = (pfds[i].revents & (POLLERR | POLLHUP)) != 0;
    }
    return result;
}

int socket_wait_two(int a, int b, int timeout_ms, bool* a_readable, bool* b_readable,
                    WaitFor b_what) {
    pollfd pfds[2]{};
    pfds[0].fd = a;
    pfds[0].events = POLLIN;
    pfds[1].fd = b;
    pfds[1].events = b_what == WaitFor::Read ? POLLIN : POLLOUT;
    *a_readable = false;
    *b_readable = false;
    int result = poll_fds(pfds, 2, timeout_ms);
    if (result > 0) {
        if ((pfds[0].revents | pfds[1].revents) & POLLNVAL) {
            net_state.last_error = EBADF;
            return -1;
        }
        *a_readable = pfds[0].revents != 0;
        *b_readable = pfds[1].revents != 0;
    }
    return result;
}

long socket_send(int fd, const void* data, size_t length) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) net_state.last_error = errno;
    return static_cast<long>(n);
}

long socket_recv(int fd, void* data, size_t length) {
    ssize_t n = recv(fd, data, length, MSG_DONTWAIT);
    if (n < 0) net_state.last_error = errno;
    return static_cast<long>(n);
}

int socket_last_error() {
    return net_state.last_error;
}

bool error_would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool error_interrupted(int error) {
    return error == EINTR;
}

long descriptor_unsent_bytes(int fd) {
    // On Linux SIOCOUTQ is TIOCOUTQ: the one request answers for a socket and
    // for a terminal alike, and a pipe or file refuses it.
    int count = 0;
    if (ioctl(fd, SIOCOUTQ, &count) != 0) return -1;
    return count;
}

void ignore_sigpipe() {
    signal(SIGPIPE, SIG_IGN);
}
