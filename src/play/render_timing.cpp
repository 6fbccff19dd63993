#include "play/render_timing.h"

#include "caller/caller_output.h"
#include "caller/caller_pace.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "terminal/render_requests.h"
#include "terminal/renderer.h"

namespace {

constexpr uint32_t kRenderIntervalMs = 40;  // at most one render per this
constexpr uint32_t kBurstHoldMs = 100;      // a render waits this long at most for a burst's end

RenderTiming timing;

// The most the kernel may still hold for the caller when a render goes
// out: about one screenful.
long render_backlog_limit() {
    return static_cast<long>(screen_columns()) * startup.screen_height;
}

// Rule 4: the caller has nearly taken what went before.
bool caller_caught_up() {
    const uint32_t now = tick_now();
    const long unsent = caller_unsent_bytes();
    pace_look(now, unsent);
    if (unsent > render_backlog_limit()) return false;
    return !pace_link_busy(now);
}

}  // namespace

const RenderTiming& render_timing = timing;

void render_timing_start() {
    timing.last_render_time = tick_now();
    timing.game_block_full = false;
}

void render_timing_note_read(long count, size_t block_size) {
    const bool full = count == static_cast<long>(block_size);
    if (full && !timing.game_block_full) timing.burst_start = tick_now();
    timing.game_block_full = full;
}

bool render_due() {
    if (!render_requests.screen_dirty) return false;
    if (ticks_since(timing.last_render_time) < kRenderIntervalMs) return false;
    if (timing.game_block_full && ticks_since(timing.burst_start) < kBurstHoldMs) return false;
    return caller_caught_up();
}

void render_now() {
    render_screen_within(pace_render_budget());
    timing.last_render_time = tick_now();
}
