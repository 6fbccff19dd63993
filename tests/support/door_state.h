// The door's whole process-wide state back to how a fresh run finds it, for
// every fixture of a test that touches it and every input of a fuzz target:
// each starts clean whatever the one before it left behind. A record added
// in src/ gets its reset here, once, and every fixture has it.
#pragma once

// Resets every record: the start-up values (with the screen size given),
// the drop file, the server list and the current server, the caller's
// folder, the menu, the caller's output and key decoder, the game
// connection (forgotten, not closed: whoever opened the socket closes it),
// the telnet engine with MCCP2, the vitals and the game-gone flag, the
// scrollback, the parser with its colours and UTF-8 decoder, the renderer
// and its requests, the line editor, the history, the visit, and the limits,
// started afresh at the current tick. The clock belongs to the test
// (support/fake_clock.h) and stays as it is.
void reset_door_state(int screen_width = 80, int screen_height = 24);
