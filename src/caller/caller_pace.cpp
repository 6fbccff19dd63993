#include "caller/caller_pace.h"

namespace {

constexpr uint32_t kMeasureMs = 250;      // a rate is taken over at least this long
constexpr long kFastLink = 32768;         // bytes a second: a link this fast is left alone
constexpr uint32_t kLeadMs = 50;          // a render may go out this long before the link is clear
constexpr uint32_t kRenderShareMs = 150;  // a render is kept to what the link takes in this long
constexpr long kSmallestBudget = 96;      // enough for the input line and a little more
constexpr long kSlowestLink = 100;        // bytes a second (1000 bit/s): slower is a stall
// The rate is taken from window steps, and a far end's window counts its
// bookkeeping as well as bytes: a measured rate may be a fifth or more above
// what the line really takes. Bytes sent are counted at this share of it,
// so the far end drains instead of filling a little more with every render.
constexpr long kTrustedPercent = 75;
constexpr long kSmallestFill = 512;  // a far end that took less at once says too little

CallerPace pace;

// Whether tick a comes after tick b, across a wrap of the tick.
bool later(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

bool slow_rate_known() {
    return pace.rate > 0 && pace.rate < kFastLink;
}

// Milliseconds the link takes for count bytes, at the rate it is trusted with.
uint32_t taking_ms(uint64_t count) {
    const uint64_t trusted = static_cast<uint64_t>(pace.rate) * kTrustedPercent / 100;
    return static_cast<uint32_t>(count * 1000 / (trusted > 0 ? trusted : 1));
}

}  // namespace

const CallerPace& caller_pace = pace;

void pace_sent(uint32_t now, long count) {
    if (count <= 0) return;
    pace.bytes_sent += static_cast<uint64_t>(count);
    if (pace.rate <= 0) return;
    if (later(now, pace.clear_at)) pace.clear_at = now;
    pace.clear_at += taking_ms(static_cast<uint64_t>(count));
}

void pace_look(uint32_t now, long unsent) {
    if (unsent <= 0) {
        // The far end was full at fill_time and has since taken all that
        // waited: it went through about what it held then in this time.
        if (pace.fill_time != 0 && (pace.rate == 0 || pace.guessed) &&
            now - pace.fill_time >= kMeasureMs) {
            const long guess =
                static_cast<long>(pace.fill_absorbed * 1000 / (now - pace.fill_time));
            if (guess >= kSlowestLink) {
                pace.rate = guess;
                pace.guessed = true;
            }
        }
        // The far end may run dry from here: no window spans this.
        pace.busy = false;
        pace.marked = false;
        pace.settled = pace.bytes_sent;
        pace.fill_time = 0;
        return;
    }
    // A local socket counts its bookkeeping too, which may come to more
    // than was sent.
    const uint64_t waiting = static_cast<uint64_t>(unsent);
    const uint64_t delivered = waiting < pace.bytes_sent ? pace.bytes_sent - waiting : 0;
    // Bytes wait while the far end took some of them at once: it is full.
    if (!pace.busy && delivered >= pace.settled + kSmallestFill) {
        pace.fill_time = now != 0 ? now : 1;
        // Until the queue runs dry the far end takes at least what it held
        // and at least what waits; a far end that opens its window half a
        // buffer at a time took only half of what it holds at once.
        const uint64_t absorbed = delivered - pace.settled;
        pace.fill_absorbed = absorbed > waiting ? absorbed : waiting;
    }
    const bool stepped = pace.busy && delivered > pace.delivered;
    if (stepped) pace.step = static_cast<long>(delivered - pace.delivered);
    pace.busy = true;
    pace.delivered = delivered;
    if (stepped && pace.marked && now - pace.mark_time >= kMeasureMs) {
        const uint32_t elapsed = now - pace.mark_time;
        const long measured = static_cast<long>((delivered - pace.mark_delivered) * 1000 / elapsed);
        // A caller that takes next to nothing has stalled; that is no rate
        // (the output buffer's minute without progress deals with it).
        if (measured >= kSlowestLink) {
            pace.rate = pace.rate == 0 ? measured : (3 * pace.rate + measured) / 4;
            pace.guessed = false;
        }
    }
    if (stepped && (!pace.marked || now - pace.mark_time >= kMeasureMs)) {
        pace.marked = true;
        pace.mark_time = now;
        pace.mark_delivered = delivered;
    }
    if (pace.rate <= 0) return;
    // What the kernel holds is not taken before this; after a step the far
    // end is full again, with about a step's worth that it takes first.
    const uint64_t ahead = waiting + (stepped ? static_cast<uint64_t>(pace.step) : 0);
    const uint32_t clear = now + taking_ms(ahead);
    if (later(clear, pace.clear_at)) pace.clear_at = clear;
}

bool pace_link_busy(uint32_t now) {
    return slow_rate_known() && later(pace.clear_at, now + kLeadMs);
}

long pace_render_budget() {
    if (!slow_rate_known()) return 0;
    const long budget = pace.rate * static_cast<long>(kRenderShareMs) / 1000;
    return budget < kSmallestBudget ? kSmallestBudget : budget;
}

void caller_pace_reset() {
    pace = CallerPace{};
}
