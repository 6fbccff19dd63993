// Measures the caller's screen: the cursor is sent to row 255, column 255,
// which a terminal stops at its last row and column, and the terminal is
// asked where the cursor is.
#pragma once

// Sends the probe and waits up to 2 s for the answer (keys typed meanwhile
// are thrown away). An answer of 16..100 rows and at least 40 columns sets
// screen_height and screen_width (at most 200 columns). Without such an
// answer, a caller on a terminal gets the terminal's window size under the
// same rule; anything else leaves the screen at 80 by 24. Ends with the
// cursor sent home.
void probe_screen_size();
