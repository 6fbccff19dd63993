// Finding text in the scrollback's cells, ASCII letters compared without
// regard to case (other bytes exactly): the caller's search (Ctrl-R) and
// word completion (Tab) both ask here. A search of the whole 2000-line ring
// reads each used cell about once: sixteen starts at a time are tested for
// one of the text's characters (SSE2), the one it holds fewest times and of
// those the rarest in game text, and only where it stands is the whole text
// compared. On game text that costs less than a render; a line made of near
// misses costs at most the text's length for each of its cells.
#pragma once

#include "terminal/scrollback.h"

// The longest text that can be looked for: a whole line.
constexpr int kFindTextMax = kLineCells;

// A text made ready for finding: its bytes with ASCII letters folded to
// lower case.
struct FindPattern {
    uint8_t folded[kFindTextMax];
    int length;       // 1..kFindTextMax; 0 finds nothing
    int probe;        // the character tested first: the fewest and rarest the text holds
    bool ends_blank;  // the text ends in a blank, which a line's unused cells hold too
};

// Prepares text (length bytes, cut to kFindTextMax) for finding.
void find_pattern_set(FindPattern* pattern, const char* text, int length);

// An ASCII letter in lower case; every other byte as it is.
uint8_t fold_byte(uint8_t byte);

// The first column at or after from where cells[0 .. count - 1] hold the
// pattern, or -1. cells is a whole line of kLineCells cells (a scrollback
// line), count at most that: the search reads ahead of count.
int find_in_cells(const FindPattern& pattern, const Cell* cells, int count, int from);

// Every column before column before where cells[0 .. count - 1] hold the
// pattern, left to right, into starts (room for kLineCells). Gives how
// many. cells is a whole line, as for find_in_cells.
int find_all_in_cells(const FindPattern& pattern, const Cell* cells, int count, int before,
                      int* starts);

// The newest line at or before line newest (scrollback_line's n) that holds
// the pattern, or -1; *column gets where the first match on it starts.
int find_in_scrollback(const FindPattern& pattern, int newest, int* column);
