// A yardstick for the renderer's output: a compact encoder that turns one
// screen picture into another with every trick a VT100-class terminal
// offers (a scroll region to move the output rows, the shortest cursor
// moves, colour changes that name only what changed, erase to end of line,
// re-sent cells where they are cheaper than a move). It is greedy, not a
// proven minimum; the benchmark checks its result on libvterm.
#pragma once

#include <string>

#include "terminal/renderer.h"

using Frame = Cell[kFrameRows][kFrameColumns];

// Bytes that turn the picture `before` into `after` on a width x height
// terminal whose colours are unknown at the start, and leave the cursor at
// (cursor_row, cursor_column), counted from 1. The rows above height - 2
// form the output region that may be scrolled.
std::string compact_update(const Frame& before, const Frame& after, int width, int height,
                           int cursor_row, int cursor_column);

// Whether two cells look alike on the screen: same character and colours,
// or both blank on the same background.
bool cells_look_alike(Cell a, Cell b);
