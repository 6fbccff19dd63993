// Descriptors other than the game's socket: what kind an inherited one is,
// reading and writing a terminal or a pipe without blocking, a terminal's
// modes and window size, and a loopback connection to a port the BBS
// listens on. Errors are errno values, kept like net.h's.
#pragma once

#include <termios.h>

#include <cstddef>

enum class DescriptorKind {
    Closed,        // not an open descriptor
    StreamSocket,  // a connected or connectable SOCK_STREAM socket
    OtherSocket,   // a datagram or listening socket: no caller's link
    Terminal,
    Pipe,   // a pipe or a FIFO
    Other,  // a file, a device that is no terminal
};

DescriptorKind descriptor_kind(int fd);

// Whether fd is open for reading, and for writing (its access mode).
bool descriptor_readable(int fd);
bool descriptor_writable(int fd);

// A second open file description of the terminal or pipe at fd, opened
// through /proc/self/fd with O_NONBLOCK and close-on-exec: non-blocking
// reads and writes on it leave the blocking mode of the description the
// BBS shares with the door untouched. Gives the new descriptor, or -1 when
// the system will not open one (no /proc, a terminal locked with TIOCEXCL,
// a pipe whose other end is closed).
int descriptor_reopen_nonblocking(int fd, bool for_writing);

// One read() and one write(); the byte count, 0 at end of file (read), or
// -1 with the error kept (EAGAIN when a non-blocking descriptor has nothing
// or takes nothing now).
long descriptor_read(int fd, void* data, size_t length);
long descriptor_write(int fd, const void* data, size_t length);

// The error of the last failed call in this file (errno).
int descriptor_last_error();

// Saves the terminal's modes into saved and makes it raw: no echo, no line
// editing, no signals from keys, no flow control, no CR/LF translation in
// either direction, 8 bits a byte, each byte delivered as it comes. False
// when the modes cannot be read (nothing changed then).
bool terminal_make_raw(int fd, termios* saved);

// Puts saved modes back at once (TCSANOW). A terminal that has hung up
// refuses, which is all right: nobody is left to see it. Never stops the
// door, even from a background process group.
void terminal_restore(int fd, const termios& saved);

// The terminal's window size; false when it has none (or not a terminal).
bool terminal_window_size(int fd, int* columns, int* rows);

// Connects to 127.0.0.1:port, waiting up to limit_ms; gives the connected
// socket (close-on-exec) or -1 with the error kept.
int connect_loopback(int port, int limit_ms);
