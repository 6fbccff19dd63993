#include "caller/caller_link.h"

#include <limits.h>
#include <unistd.h>

#include "platform/descriptors.h"

// How a terminal or a pipe is kept from blocking. The BBS hands them over
// blocking, and the open file description behind standard input and output
// is shared with the BBS (and with anything else it started): setting
// O_NONBLOCK on it would change the BBS's own descriptors, and a read or
// write with MSG_DONTWAIT exists for sockets only. So the door opens a
// description of its own on the same terminal or pipe (/proc/self/fd/N)
// and makes only that one non-blocking; the terminal's modes, which belong
// to the device, are still set and restored through the shared descriptor.
//
// Where the system will not open a second description, the shared one is
// used as it is, and each operation stays within what poll() promises on
// Linux: a readable terminal or pipe gives what it holds without waiting,
// a writable pipe takes PIPE_BUF bytes at once, and a writable terminal at
// least one byte. So a write there never waits for a reader that has
// stopped, and the 60-second rule holds on every kind.

namespace {

constexpr size_t kNoLimit = static_cast<size_t>(-1);

CallerLink state = {
    CallerLinkKind::None, {-1, false, false, 0}, {-1, false, false, 0}, 0, false, -1, {}};

CallerLinkEnd socket_end(int fd) {
    return CallerLinkEnd{fd, true, false, kNoLimit};
}

// One direction on a terminal, pipe or file: the door's own non-blocking
// description when it can have one, else the shared descriptor with writes
// no larger than poll() promises.
CallerLinkEnd descriptor_end(int fd, bool for_writing, bool reopen) {
    const DescriptorKind kind = descriptor_kind(fd);
    if (kind == DescriptorKind::StreamSocket) return socket_end(fd);
    int own = reopen ? descriptor_reopen_nonblocking(fd, for_writing) : -1;
    if (own >= 0) return CallerLinkEnd{own, false, true, kNoLimit};
    size_t most = kNoLimit;
    if (for_writing) most = kind == DescriptorKind::Terminal ? 1 : PIPE_BUF;
    return CallerLinkEnd{fd, false, false, most};
}

void close_end(CallerLinkEnd& end) {
    if (end.own && end.fd >= 0) close(end.fd);
    end.own = false;
    end.fd = -1;
}

}  // namespace

const CallerLink& caller_link = state;

void caller_link_use_socket(int fd) {
    caller_link_reset();
    state.kind = CallerLinkKind::Socket;
    state.input = socket_end(fd);
    state.output = socket_end(fd);
}

void caller_link_use_own_socket(int fd) {
    caller_link_reset();
    state.kind = CallerLinkKind::Port;
    state.input = socket_end(fd);
    state.output = socket_end(fd);
    state.output.own = true;  // one descriptor for both ways: closed once
}

StdioResult caller_link_use_stdio() {
    return caller_link_use_descriptors(STDIN_FILENO, STDOUT_FILENO, true);
}

StdioResult caller_link_use_descriptors(int input_fd, int output_fd, bool reopen) {
    if (!descriptor_readable(input_fd)) return StdioResult::InputUnusable;
    if (!descriptor_writable(output_fd)) return StdioResult::OutputUnusable;
    caller_link_reset();
    if (descriptor_kind(input_fd) == DescriptorKind::Terminal) {
        state.kind = CallerLinkKind::Terminal;
        state.modes_saved = terminal_make_raw(input_fd, &state.saved_modes);
        state.modes_fd = input_fd;
    } else {
        state.kind = CallerLinkKind::Pipes;
    }
    state.input = descriptor_end(input_fd, false, reopen);
    state.output = descriptor_end(output_fd, true, reopen);
    return StdioResult::Ok;
}

int caller_link_wait(WaitFor what, int timeout_ms) {
    int fd = what == WaitFor::Read ? state.input.fd : state.output.fd;
    int result = socket_wait(fd, what, timeout_ms);
    if (result < 0) state.last_error = socket_last_error();
    return result;
}

long caller_link_read(void* data, size_t length) {
    if (length > state.input.most) length = state.input.most;
    long n;
    if (state.input.socket) {
        n = socket_recv(state.input.fd, data, length);
        if (n < 0) state.last_error = socket_last_error();
    } else {
        n = descriptor_read(state.input.fd, data, length);
        if (n < 0) state.last_error = descriptor_last_error();
    }
    return n;
}

long caller_link_write(const void* data, size_t length) {
    if (length > state.output.most) length = state.output.most;
    long n;
    if (state.output.socket) {
        n = socket_send(state.output.fd, data, length);
        if (n < 0) state.last_error = socket_last_error();
    } else {
        n = descriptor_write(state.output.fd, data, length);
        if (n < 0) state.last_error = descriptor_last_error();
    }
    return n;
}

bool caller_link_window_size(int* columns, int* rows) {
    if (state.kind != CallerLinkKind::Terminal) return false;
    return terminal_window_size(state.modes_fd, columns, rows);
}

void caller_link_close() {
    if (state.modes_saved) terminal_restore(state.modes_fd, state.saved_modes);
    state.modes_saved = false;
    close_end(state.input);
    close_end(state.output);
}

void caller_link_reset() {
    state.kind = CallerLinkKind::None;
    state.input = CallerLinkEnd{-1, false, false, 0};
    state.output = CallerLinkEnd{-1, false, false, 0};
    state.last_error = 0;
    state.modes_saved = false;
    state.modes_fd = -1;
}
