// When the play loop draws the caller's screen. Every rule of it is here,
// in the order render_due looks at them. A render is due when
//   1. something on the caller's screen changed (screen_dirty);
//   2. the last render is at least 40 ms old;
//   3. the game is not in the middle of a burst: a read that filled the
//      whole block says more is waiting, and the screen is drawn once the
//      burst is in, or after 100 ms of it;
//   4. the caller has nearly taken the last render: at most one screenful
//      waits in the kernel for the caller's link, and on a slow link whose
//      rate is known the link has nearly taken what went before it
//      (caller_pace.h), so a slow caller sees the newest screen next
//      instead of a queue of stale ones.
// A render held back leaves screen_dirty set, and the loop goes on reading
// keys and the game meanwhile. On a slow link each render is kept to what
// the link takes in a fraction of a second, input line first.
//
// A caller who stops reading is not waited for: while the door has
// something to show (a render held back or due, bytes queued) and the
// caller's link takes no byte for a minute, the caller is gone. That rule
// is caller_watch's (caller_output.h), which the loop asks once a pass and
// caller_flush while it waits.
#pragma once

#include <cstddef>
#include <cstdint>

struct RenderTiming {
    uint32_t last_render_time;  // tick of the last render
    bool game_block_full;       // the last read from the game filled the whole block
    uint32_t burst_start;       // tick of the first of the full blocks in a row
};

// Read-only view, for tests; the functions below change it.
extern const RenderTiming& render_timing;

// A visit begins: the last render counts from now, no burst.
void render_timing_start();

// The play loop read count bytes of a block of block_size from the game.
void render_timing_note_read(long count, size_t block_size);

// Whether to render now, by the rules above.
bool render_due();

// Renders, kept to what a slow link takes in a moment, and notes the time.
void render_now();
