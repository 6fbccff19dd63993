// The caller output buffer: everything the door shows the caller is queued
// here and reaches the caller's socket only through caller_flush, which
// waits for the link to take it and gives up on a link that has failed or
// has taken nothing for a minute. It also owns caller_gone, the flag that
// says the caller's link is finished.
#pragma once

#include <signal.h>

constexpr int kCallerOutputSize = 65536;  // bytes queued before a flush is forced
constexpr int kCallerPrintfArea = 1024;   // one caller_printf gives at most 1023 bytes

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
};

// Read-only view; the functions below change it.
extern const CallerOutput& caller_output;

// Formats with printf rules into a 1024-byte work area (a longer result is
// cut to its first 1023 bytes) and queues the bytes. Sends nothing.
void caller_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Queues one byte, flushing first when the buffer is full. A 255 is queued
// as a blank: the link is telnet, where 255 would start a command.
void caller_put_byte(unsigned char byte);

// Sends everything queued to the caller's socket and empties the buffer.
// What cannot be sent (the link failed, or took nothing for 60 s) is dropped
// and caller_gone is set, with a log line saying why.
void caller_flush();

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
