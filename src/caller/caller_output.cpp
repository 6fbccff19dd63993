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

constexpr int kMaxSend = 1024;                  // bytes handed to one send
constexpr int kWritableWaitMs = 1000;           // one wait for the socket to take data
constexpr uint32_t kNoProgressLimitMs = 60000;  // a link that takes nothing this long is dropped

CallerOutput state;

// A pass of the flush that moved no bytes: a link that has taken nothing for
// a minute is given up.
void check_progress(uint32_t last_progress) {
    if (ticks_since(last_progress) > kNoProgressLimitMs) {
        log_line("caller not taking data for 60 s");
        set_caller_gone();
    }
}

}  // namespace

const CallerOutput& caller_output = state;

void set_caller_gone() {
    state.caller_gone = 1;
}

void caller_output_reset() {
    state.output_length = 0;
    state.caller_gone = 0;
    state.held_backlog = 0;
    state.backlog_progress_time = 0;
    state.sink = nullptr;
}

void caller_output_set_sink(CallerSink sink) {
    state.sink = sink;
}

long caller_unsent_bytes() {
    return descriptor_unsent_bytes(caller_output_fd());
}

bool caller_caught_up(long limit) {
    const long unsent = caller_unsent_bytes();
    pace_look(tick_now(), unsent);
    if (unsent <= limit) {
        state.held_backlog = 0;
        return !pace_link_busy(tick_now());
    }
    if (state.held_backlog == 0 || unsent < state.held_backlog) {
        state.backlog_progress_time = tick_now();
    }
    state.held_backlog = unsent;
    check_progress(state.backlog_progress_time);
    return false;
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
    uint32_t last_progress = tick_now();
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
                last_progress = tick_now();
                pace_sent(last_progress, n);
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
        check_progress(last_progress);
    }
    state.output_length = 0;
}
