// The screen renderer: draws the caller's whole screen (output region,
// status line, input line) and sends only what changed.
//
// Every render composes the screen from scratch into next_frame and compares
// it with shown_frame, the picture the caller's terminal holds as far as the
// door knows. Only differing cells go out, with cursor positioning and
// 16-colour ANSI sequences, through the caller output buffer.
//
// Before the differences go out, a render looks for the output region having
// moved up (new game lines) or down (looking back) by whole rows. When that
// is cheaper than repainting, it moves the caller's screen the same way and
// shifts shown_frame to match, so the differences hold only what is really
// new. With a terminal that keeps a scroll region (found by the start-up
// probe) the region is set to the rows that move: line feeds at its bottom
// move them alone, and reverse index at its top moves them down. That is
// rows 1..H-2, or, while the caller looks back, the older text above the
// divider and the live tail below it, each in a region of its own: a new
// line then scrolls the tail alone and costs about its own bytes. Without a
// region, line feeds on the last row move the whole screen and the
// differences repaint the status and input lines (and, while looking back,
// the tail is repainted where it stands). Insert and delete line are never
// used: some BBS terminals read CSI M as music.
#pragma once

#include "terminal/render_requests.h"
#include "terminal/scrollback.h"

constexpr int kFrameRows = kMaxScreenRows;
constexpr int kFrameColumns = kLineCells;

struct ScreenRenderer {
    Cell next_frame[kFrameRows][kFrameColumns];   // the screen this render composes
    Cell shown_frame[kFrameRows][kFrameColumns];  // what the caller's terminal shows
    int region_top;     // the caller's scroll region is rows region_top..region_rows
    int region_rows;    // (from 1); 0: none set
    int cursor_column;  // where the last render left the cursor on the input line (from 1)
    int next_row;       // the output row a render kept short starts from next time
};

// Read-only view, for tests; render_screen and renderer_reset change it.
extern const ScreenRenderer& screen_renderer;

// One complete render: composes the output region (while looking back: the
// older text, a divider and the live tail), the status line and the input
// line, sends the cells that differ from what the caller sees, puts
// the cursor on the input line, rings one pending bell and flushes. Clears
// screen_dirty and full_redraw; keeps the editor's input_scroll so that the
// cursor stays in view. Allocates nothing.
void render_screen();

// A render kept to about most_bytes (0: no limit), for a slow link: the
// input and status lines go first, so a typed key's echo never waits behind
// the game's text, then output rows, each whole, from where the last short
// render stopped, until most_bytes are spent. Rows left out keep what the
// caller's screen shows, and screen_dirty stays set for them.
void render_screen_within(long most_bytes);

// The last render of a visit: render_screen, with the scroll region taken
// off before the final cursor sequence, so that the screen goes back whole,
// in the same update.
void render_last_screen();

// Takes the door's scroll region off the caller's terminal ("ESC [r") before
// anything else draws there (the end of a visit, the menu, the connecting
// screen, the end of the run), and puts the cursor back where the last
// render left it. Sends nothing when no region is set.
void release_scroll_region();

// Both frames blank, no region (tests; the door relies on a full redraw at
// the start of every visit instead).
void renderer_reset();
