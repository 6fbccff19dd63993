// The sysop's log, "taliver.log" beside the executable: one time-stamped
// line per event, naming the node and the caller.
#pragma once

// Appends one line: "YYYY-MM-DD HH:MM:SS node N alias: " and the message.
// The line goes out in a single write() on a file opened for appending, so
// lines from several doors running at once never interleave. Control bytes
// inside the line are written as "?", so text from a game or a file can
// never forge a line of its own. A log that cannot be opened loses the line
// and nothing else happens.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
