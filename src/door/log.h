// The sysop's log, "taliver.log" beside the executable: one time-stamped
// line per event, naming the node and the caller.
//
// A game decides how often some events happen (damaged compressed data, a
// negotiation, a GMCP message), so the lines about them are counted per
// visit and the ones past a bound are dropped, with one line saying so:
// no game can fill the disk. The door's own lines (a visit's start and end,
// the caller's link, the files) are never dropped.
#pragma once

constexpr int kGameLogLines = 50;     // lines a game can cause per visit
constexpr int kTraceLogLines = 2000;  // Debug trace lines per visit

struct LogBudget {
    int game_lines;   // log_game_line lines written this visit
    int trace_lines;  // log_trace lines written this visit
};

// Read-only view; the functions below change it.
extern const LogBudget& log_budget;

// Appends one line: "YYYY-MM-DD HH:MM:SS node N alias: " and the message.
// The line goes out in a single write() on a file opened for appending, so
// lines from several doors running at once never interleave. Control bytes
// inside the line are written as "?", so text from a game or a file can
// never forge a line of its own. A log that cannot be opened loses the line
// and nothing else happens.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line about something the game did: written like log_line while this
// visit has written fewer than kGameLogLines of them; the one that reaches
// the bound is followed by a line saying that the rest are dropped.
void log_game_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line of the Debug trace (telnet negotiation, GMCP, MCCP2 start and end):
// written only with Debug=1, and at most kTraceLogLines per visit, the same
// way.
void log_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A new visit: both counts start again from 0.
void log_budget_reset();
