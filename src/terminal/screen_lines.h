// The two rows under the output region, composed cell by cell for the
// renderer: the status line (key hints and the character's vitals as
// gauges, or the look-back header) and the input line (the typed text,
// scrolled to keep the cursor in view, or the leave question).
#pragma once

#include "terminal/scrollback.h"

// Sets count cells to cell.
void fill_cells(Cell* cells, int count, Cell cell);

// The status line into row, width cells wide: the look-back header and its
// hint while the caller looks back; otherwise the key hint on the right and
// the vitals from the left (the server's name when there are none). While
// the caller searches, the search's hint, or "not found", is the hint.
void compose_status_line(Cell* row, int width);

// The input line into row, width cells wide: the typed text (asterisks when
// secret) behind ">" ("<" when scrolled), the leave question, or the search
// prompt with the text looked for. Moves the
// editor's input_scroll to keep the cursor in view and gives the cursor's
// terminal column.
int compose_input_line(Cell* row, int width, bool secret);
