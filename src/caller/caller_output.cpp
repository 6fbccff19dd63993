#include "caller/caller_output.h"

#include <stdarg.h>
#include <stdio.h>

#include "caller/caller_link.h"
#include "caller/caller_pace.h"
#include "door/log.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/telnet_bytes.h"

namespace {

constexpr int kMaxSend = 1024;         // bytes handed to one send
constexpr int kWritableWaitMs = 1000;  // one wait for the socket to take data

CallerOutput state;

}  // namespace

const CallerOutput& caller_output = state;

void set_caller_gone() {
    state.caller_gone = 1;
}

void caller_output_reset() {
    state.output_length = 0;
    state.caller_gone = 0;
    state.written = 0;
    state.held = 0;
    state.written_at_look = 0;
    state.watched = false;
    state.sink = nullptr;
}

void caller_output_set_sink(CallerSink sink) {
    state.sink = sink;
}

long caller_unsent_bytes() {
    return descriptor_unsent_bytes(caller_output_fd());
}

long caller_watch(bool owing) {
    const long unsent = caller_unsent_bytes();
    const uint64_t waiting = unsent > 0 ? static_cast<uint64_t>(unsent) : 0;
    // The kernel holds less than it did plus what it accepted since: some
    // went to the far end. A local socket counts its bookkeeping with each
    // byte, so a write grows what it holds by more than the byte, and never
    // looks like progress.
    const bool moved = waiting < state.held + (state.written - state.written_at_look);
    const uint32_t now = tick_now();
    if (!state.watched || moved || (!owing && waiting == 0)) {
        state.progress_time = now;
        state.watched = true;
    } else if (!caller_gone() && now - state.progress_time > kCallerStallMs) {
        log_line("caller not taking data for %u s", static_cast<unsigned>(kCallerStallMs / 1000));
        set_caller_gone();
    }
    state.held = waiting;
    state.written_at_look = state.written;
    return unsent;
}

void caller_printf(const char* format, ...) {
    char area[kCallerPrintfArea];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(area, sizeof area, format, args);
    va_end(args);
    if (length <= 0) return;
    if (length > kCallerPrintfArea - 1) length = kCallerPrintfArea - 1;
    for (int i = 0; i < length; ++i) caller_put_byte(static_cast<unsigned char>(area[i]));
}

void caller_put_byte(unsigned char byte) {
    if (state.output_length >= kCallerOutputSize) caller_flush();
    state.buffer[state.output_length++] = byte == kIac ? ' ' : byte;
}

void caller_flush() {
    if (state.sink != nullptr) {
        if (state.output_length > 0 && !caller_gone())
            state.sink(state.buffer, state.output_length);
        state.output_length = 0;
        return;
    }
    // Bytes the kernel held before this flush count from when they last moved.
    if (state.output_length > 0) caller_watch(false);
    int sent = 0;
    while (sent < state.output_length && !caller_gone()) {
        int ready = caller_link_wait(WaitFor::Write, kWritableWaitMs);
        if (ready < 0 && !error_interrupted(caller_link.last_error)) {
            log_line("caller's socket: select error %d", caller_link.last_error);
            set_caller_gone();
            break;
        }
        if (ready > 0) {
            int chunk = state.output_length - sent;
            if (chunk > kMaxSend) chunk = kMaxSend;
            long n = caller_link_write(state.buffer + sent, static_cast<size_t>(chunk));
            if (n > 0) {
                sent += static_cast<int>(n);
                state.written += static_cast<uint64_t>(n);
                pace_sent(tick_now(), n);
                continue;
            }
            // A send that takes nothing without saying why counts as failed.
            int error = n == 0 ? 0 : caller_link.last_error;
            if (n == 0 || !(error_would_block(error) || error_interrupted(error))) {
                log_line("caller's socket: send error %d", error);
                set_caller_gone();
                continue;
            }
        }
        caller_watch(true);
    }
    state.output_length = 0;
}
