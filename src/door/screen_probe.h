// Measures the caller's screen: the cursor is sent to row 255, column 255,
// which a terminal stops at its last row and column, and the terminal is
// asked where the cursor is. Then finds out whether the terminal keeps a
// scroll region, which lets the renderer scroll the game's text without
// moving the status and input lines.
#pragma once

// Sends the probe and waits up to 2 s for the answer (keys typed meanwhile
// are thrown away). An answer of 16..100 rows and at least 40 columns sets
// screen_height and screen_width (at most 200 columns). Without such an
// answer, a caller on a terminal gets the terminal's window size under the
// same rule; anything else leaves the screen at 80 by 24. Ends with the
// cursor sent home.
void probe_screen_size();

// Sets a two-row scroll region at the top, sends a line feed on its bottom
// row and asks where the cursor is: a terminal that keeps the region leaves
// it on row 2, one that ignores it moves to row 3. Waits up to 2 s for the
// answer (keys typed meanwhile are thrown away); no answer means no region.
// A terminal that did not answer the size probe is not asked again. Resets
// the region, sends the cursor home, sets scroll_region and logs the screen
// size with the result.
void probe_scroll_region();
