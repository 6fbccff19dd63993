// The password guard: decides when the caller is taken to be typing a
// secret, so the input line is drawn as asterisks, history recall is off and
// a sent line is neither echoed nor remembered. It also keeps secrets out of
// the command history: no secret, login or line naming a password is
// stored, and the lines typed just before password mode begins are
// forgotten, since they may have answered a prompt the door did not
// recognise in time.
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

// What the guard remembers between the play loop's looks.
struct PasswordGuard {
    bool last_password_mode;  // password mode held at the last look
};

// Read-only view, for tests; the functions below change it.
extern const PasswordGuard& password_guard;

// Password mode taken as off, as at the start of a visit.
void password_guard_reset();

// The game said WILL ECHO and the door agreed: the lines just typed are
// forgotten.
void password_guard_echo_on();

// The game ended a prompt with GA or EOR: the lines just typed are
// forgotten when the prompt hides the caller's typing.
void password_guard_prompt_end();

// The play loop's look after each block from the game: the lines just typed
// are forgotten when password mode has begun since the last look.
void password_guard_look();

// Whether a line the caller sends may be kept in the history: not when it
// is a secret (typed in password mode), not a login ("connect ", "create "
// or "con " in any case: the password is on the same line), and not a line
// that names a password in any case.
bool password_guard_allows_history(const char* line, bool secret);
