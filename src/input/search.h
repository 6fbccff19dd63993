// The caller's search of the scrollback (Ctrl-R). The input line becomes a
// prompt where the caller types what to look for; after each key the view
// looks back to the newest line that holds it (ASCII case folded), that line
// in the middle of the rows above the divider where the scrollback allows,
// the match in reverse colours. Ctrl-R again goes to the next older line
// that holds it; when there is none the status line says so and the view
// stays. Enter ends the search and keeps the view; Ctrl-C or Ctrl-G ends it
// and brings the view back as it was. Any other key ends it as Enter does and
// is then the line editor's. The line being typed is not touched: it shows
// again when the search ends.
#pragma once

#include <cstdint>

#include "caller/key_decoder.h"

// What the caller can type at the prompt: enough to find a line, and short
// enough that the prompt fits the narrowest screen.
constexpr int kSearchTextMax = 30;

struct LineSearch {
    bool active;                    // the input line is the search prompt
    char text[kSearchTextMax + 1];  // what the caller looks for, zero-terminated
    int length;
    bool found;                  // the view shows a line that holds it
    uint32_t found_serial;       // that line (scrollback_line_serial)
    bool not_found;              // the last look found nothing (more): the status line says so
    bool was_looking_back;       // the view before Ctrl-R was scrolled back...
    uint32_t was_bottom_serial;  // ...with this line at the bottom of the older text
};

// Read-only view; the functions below change it.
extern const LineSearch& line_search;

// Ctrl-R on the input line: the prompt, empty, and the view remembered.
void search_begin();

// One key while the search is open. Gives true when the search took it;
// false when the key ended the search (keeping the view) and is the line
// editor's to act on.
bool search_key(KeyCode key);

// No search (the start of a visit; tests).
void search_reset();
