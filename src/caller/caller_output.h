// The caller output buffer: everything the door shows the caller is queued
// here and reaches the caller's link (caller_link.h) only through
// caller_flush, which waits for the link to take it and gives up on a link
// that has failed. It also owns caller_gone, the flag that says the
// caller's link is finished, and the one rule for a caller who stops
// reading: while the door has something for the caller (bytes queued here
// or held by the kernel, a render held back) and the link takes no byte for
// a minute, the caller is gone. caller_flush keeps that rule while it
// waits, and the play loop while it holds renders (caller_watch).
#pragma once

#include <signal.h>

#include <cstdint>

constexpr int kCallerOutputSize = 65536;    // bytes queued before a flush is forced
constexpr int kCallerPrintfArea = 1024;     // one caller_printf gives at most 1023 bytes
constexpr uint32_t kCallerStallMs = 60000;  // a link that takes nothing this long is dropped

// Takes flushed bytes in place of the caller's socket.
using CallerSink = void (*)(const unsigned char* bytes, int length);

struct CallerOutput {
    unsigned char buffer[kCallerOutputSize];
    int output_length;  // bytes queued; 0 after every flush
    // Where flushes go instead of the socket when set: a harness that reads
    // what the door draws (the fuzz targets). Never set in the door.
    CallerSink sink;
    // The caller's link failed, stalled, was closed by the caller, or the BBS
    // signalled a hang-up. Never cleared. A signal handler sets it, hence
    // the type.
    volatile sig_atomic_t caller_gone;
    // The minute's rule: every byte the link has accepted from the door;
    // what the kernel held at the last look and the bytes accepted by then;
    // when the link last took a byte or was owed nothing (set by the first
    // look).
    uint64_t written;
    uint64_t held;
    uint64_t written_at_look;
    uint32_t progress_time;
    bool watched;
};

// Read-only view; the functions below change it.
extern const CallerOutput& caller_output;

// Formats with printf rules into a 1024-byte work area (a longer result is
// cut to its first 1023 bytes) and queues the bytes. Sends nothing.
void caller_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Queues one byte, flushing first when the buffer is full. A 255 is queued
// as a blank: the link is telnet, where 255 would start a command.
void caller_put_byte(unsigned char byte);

// Sends everything queued to the caller's link and empties the buffer.
// What cannot be sent (the link failed, or took nothing for 60 s) is dropped
// and caller_gone is set, with a log line saying why.
void caller_flush();

// One look at the caller's link for the minute's rule: owing says whether
// the door has something for the caller besides the bytes already sent (a
// render held back or due). A link that has taken bytes since the last
// look, or is owed nothing and holds nothing, starts the minute again; one
// that has taken nothing for a minute while it is owed something is gone,
// with the log line. Where the kernel cannot say what it holds (a terminal
// or a pipe), what the link accepted counts as taken. Gives the unsent
// bytes it saw (caller_unsent_bytes).
long caller_watch(bool owing);

// Bytes the kernel still holds for the caller's link, not yet taken by the
// far end; -1 when the caller's descriptor cannot say. Where a BBS process
// sits between the door and the caller, this is only the door's side of it.
long caller_unsent_bytes();

// Whether the caller's link is finished.
inline bool caller_gone() {
    return caller_output.caller_gone != 0;
}

// Marks the caller's link as finished. Safe to call from a signal handler.
void set_caller_gone();

// Empty buffer, link not gone, no sink (tests; the door itself never
// clears it).
void caller_output_reset();

// Sends every later flush to sink instead of the caller's socket (null: the
// socket again), at once and whole: the sink never refuses bytes.
void caller_output_set_sink(CallerSink sink);
