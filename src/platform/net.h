// Socket operations, mapped onto POSIX. poll() does every wait, so a
// descriptor number read from a file never indexes an fd_set. Every send
// uses MSG_NOSIGNAL and SIGPIPE is ignored: a peer that hangs up can never
// kill the door. Errors are errno values; EAGAIN/EWOULDBLOCK means "try
// again later" and EINTR means "interrupted".
#pragma once

#include <cstddef>

// Room for a game's host name as taliver.ini gives it, with its terminating zero.
constexpr size_t kHostSize = 128;

enum class WaitFor { Read, Write };

// Waits up to timeout_ms for one socket. Gives > 0 when it is ready, 0 when
// the time ran out, < 0 on failure (socket_last_error() tells why). A hang-up
// or an error condition counts as ready, so the next read or send reports it.
// With the fake clock, a wait blocks for real a few milliseconds at most;
// when nothing is ready by then it returns 0 and moves the clock by
// timeout_ms.
int socket_wait(int fd, WaitFor what, int timeout_ms);

// The most sockets that one wait for writing takes; more are left out.
constexpr int kMostWaitedSockets = 16;

// What one socket of a wait for writing reported.
struct WriteReady {
    bool writable;
    bool failed;  // an error condition (POLLERR/POLLHUP): what select's exception set says
};

// Like socket_wait for writing, but also tells whether the socket reported an
// error condition.
int socket_wait_write_or_error(int fd, int timeout_ms, bool* writable, bool* failed);

// The same for count sockets at once (connects racing each other): waits up
// to timeout_ms until any of them is writable or fails, and fills ready[i]
// for each. Same results as socket_wait.
int sockets_wait_write_or_error(const int* fds, int count, int timeout_ms, WriteReady* ready);

// Waits up to timeout_ms until socket a is readable or socket b is ready
// for b_what (reading, unless a TLS session on it needs to write first); a
// negative descriptor is left out. Same results as socket_wait.
int socket_wait_two(int a, int b, int timeout_ms, bool* a_readable, bool* b_readable,
                    WaitFor b_what = WaitFor::Read);

// One send that never blocks and never raises SIGPIPE; the byte count, or
// -1 with the error kept (EAGAIN when the socket cannot take more now).
// Sends and receives never block, even on a blocking socket such as the one
// the BBS hands over (whose blocking mode is shared with the BBS and left
// alone): a peer with a full window gives EAGAIN, so the door's own waits
// and time limits stay in charge.
long socket_send(int fd, const void* data, size_t length);

// One receive that never blocks; the byte count, 0 when the peer closed, -1
// on failure (EAGAIN when nothing is waiting).
long socket_recv(int fd, void* data, size_t length);

// The error of the last failed operation above (errno).
int socket_last_error();

bool error_would_block(int error);
bool error_interrupted(int error);

// How many bytes the kernel still holds for the far end of a descriptor:
// on a socket, what it has not yet sent or seen acknowledged (SIOCOUTQ); on
// a terminal, what it has not yet written out (TIOCOUTQ). -1 when the
// descriptor answers neither.
long descriptor_unsent_bytes(int fd);

// Ignores SIGPIPE for the whole process.
void ignore_sigpipe();
