// Finding text in the scrollback's cells, ASCII letters compared without
// regard to case (other bytes exactly): the caller's search (Ctrl-R) and
// word completion (Tab) both ask here. A search of the whole 2000-line ring
// reads each used cell about once: sixteen cells at a time are tested for
// the text's first and last characters (SSE2), and only where both sit is
// the rest compared, so it costs no more than a render on game text.
#pragma once

#include "terminal/scrollback.h"

// The longest text that can be looked for: a whole line.
constexpr int kFindTextMax = kLineCells;

// A text made ready for finding: its bytes with ASCII letters folded to
// lower case.
struct FindPattern {
    uint8_t folded[kFindTextMax];
    int length;  // 1..kFindTextMax; 0 finds nothing
};

// Prepares text (length bytes, cut to kFindTextMax) for finding.
void find_pattern_set(FindPattern* pattern, const char* text, int length);

// An ASCII letter in lower case; every other byte as it is.
uint8_t fold_byte(uint8_t byte);

// The first column at or after from where cells[0 .. count - 1] hold the
// pattern, or -1.
int find_in_cells(const FindPattern& pattern, const Cell* cells, int count, int from);

// The newest line at or before line newest (scrollback_line's n) that holds
// the pattern, or -1; *column gets where the first match on it starts.
int find_in_scrollback(const FindPattern& pattern, int newest, int* column);
