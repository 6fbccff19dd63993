// The password guard: decides when the caller is taken to be typing a
// secret, so the input line is drawn as asterisks, history recall is off and
// a sent line is neither echoed nor remembered.
#pragma once

// Whether the newest text from the game looks like a password prompt: an
// unfinished last line that names a password, or a bare prompt of at most two
// visible characters under such a line (only while no vitals have come).
// Reads the scrollback and changes nothing.
bool password_prompt_detected();

// Whether the caller is typing a secret right now: the game performs ECHO, or
// else a password prompt is showing. Worked out afresh on every call, never
// stored, so it follows the scrollback as the game writes.
bool password_mode();
