// The screen renderer: draws the caller's whole screen (output region,
// status line, input line) and sends only what changed.
//
// Every render composes the screen from scratch into next_frame and compares
// it with shown_frame, the picture the caller's terminal holds as far as the
// door knows. Only differing cells go out, with cursor positioning and
// 16-colour ANSI sequences, through the caller output buffer.
#pragma once

#include "terminal/render_requests.h"
#include "terminal/scrollback.h"

constexpr int kFrameRows = kMaxScreenRows;
constexpr int kFrameColumns = kLineCells;

struct ScreenRenderer {
    Cell next_frame[kFrameRows][kFrameColumns];   // the screen this render composes
    Cell shown_frame[kFrameRows][kFrameColumns];  // what the caller's terminal shows
};

// Read-only view, for tests; render_screen and renderer_reset change it.
extern const ScreenRenderer& screen_renderer;

// One complete render: composes the output region, the status line and the
// input line, sends the cells that differ from what the caller sees, puts
// the cursor on the input line, rings one pending bell and flushes. Clears
// screen_dirty and full_redraw; keeps the editor's input_scroll so that the
// cursor stays in view. Allocates nothing.
void render_screen();

// Both frames blank (tests; the door relies on a full redraw at the start
// of every visit instead).
void renderer_reset();
