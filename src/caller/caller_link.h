// The caller's link: where the caller's keys are read and the door's bytes
// are written, whatever the BBS handed over. The output buffer and the key
// decoder reach the caller only through here, so everything above them
// works the same on every kind:
//   - a stream socket inherited from the BBS (DOOR32.SYS line 2), or one the
//     door opened to a loopback port the BBS listens on;
//   - a terminal on standard input and output, put in raw mode for the
//     visit and given its modes back at the end;
//   - pipes on standard input and output.
// Nothing here ever blocks: a socket is used with MSG_DONTWAIT, and a
// terminal or pipe through a non-blocking open file description of the
// door's own (see caller_link.cpp), so the door's waits and its 60-second
// rule stay in charge even when the BBS's side stops reading.
#pragma once

#include <termios.h>

#include <cstddef>

#include "platform/net.h"

enum class CallerLinkKind {
    None,      // no caller yet
    Socket,    // the BBS's socket, at the descriptor DOOR32.SYS names
    Port,      // a connection the door made to the BBS's loopback port
    Terminal,  // standard input and output on a terminal
    Pipes,     // standard input and output on pipes (or anything else)
};

// One direction of the link.
struct CallerLinkEnd {
    int fd;       // the descriptor read or written; -1 for none
    bool socket;  // recv/send with MSG_DONTWAIT
    bool own;     // a descriptor the door opened: closed at the end
    size_t most;  // the largest single read or write that cannot block
};

struct CallerLink {
    CallerLinkKind kind;
    CallerLinkEnd input;   // the caller's keys
    CallerLinkEnd output;  // the caller's screen
    int last_error;        // errno of the last failed operation below
    bool modes_saved;      // the terminal's modes were changed and must go back
    int modes_fd;
    termios saved_modes;
};

// Read-only view; the functions below change it.
extern const CallerLink& caller_link;

// The caller on an inherited stream socket (never closed, its mode never
// changed).
void caller_link_use_socket(int fd);

// The caller on a socket the door connected itself; closed at the end.
void caller_link_use_own_socket(int fd);

// How taking standard input and output ended.
enum class StdioResult { Ok, InputUnusable, OutputUnusable };

// The caller on standard input and output: a terminal is saved and made
// raw, pipes are taken as they are. Nothing is changed when either
// descriptor is closed or opened the wrong way.
StdioResult caller_link_use_stdio();

// Like caller_link_use_stdio, on any two descriptors (tests). reopen false
// keeps to the shared descriptors themselves.
StdioResult caller_link_use_descriptors(int input_fd, int output_fd, bool reopen);

// Waits up to timeout_ms until the caller's keys can be read (Read) or the
// screen takes bytes (Write); the results of socket_wait.
int caller_link_wait(WaitFor what, int timeout_ms);

// One read of at most length bytes and one write; results as recv/send:
// the count, 0 when the caller closed the link (read), -1 with
// caller_link.last_error set (EAGAIN: nothing now).
long caller_link_read(void* data, size_t length);
long caller_link_write(const void* data, size_t length);

// The descriptor the caller's keys come from, to be polled beside the
// game's socket, and the one the caller's screen is written to.
inline int caller_input_fd() {
    return caller_link.input.fd;
}
inline int caller_output_fd() {
    return caller_link.output.fd;
}

// The terminal's window size when the caller is on a terminal; false
// otherwise or when it has none.
bool caller_link_window_size(int* columns, int* rows);

// Gives the terminal its modes back and closes what the door opened. The
// BBS's own descriptors stay open. Safe to call more than once.
void caller_link_close();

// No link (tests; the door sets its link once).
void caller_link_reset();
