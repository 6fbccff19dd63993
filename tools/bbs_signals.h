// The stand-in BBS waits in poll() on its sockets and terminal; signals
// reach that wait through a pipe, one byte per signal, so none is lost
// between a check and the wait (the self-pipe trick).
#pragma once

// Routes SIGINT, SIGTERM, SIGHUP and SIGCHLD into the pipe and ignores
// SIGPIPE. Gives the pipe's read end (non-blocking), or -1.
int catch_bbs_signals();

// The next signal that arrived, or 0 when none is waiting.
int next_bbs_signal();

// Ends the process by the signal it was asked to end by, after the stand-in
// has tidied up, so the shell sees the usual result of that signal.
[[noreturn]] void end_by_signal(int signal_number);
