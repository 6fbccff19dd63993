// The stand-in BBS's local mode: the caller is the sysop's own terminal.
// The terminal goes raw (Ctrl-C still hangs up, as dropping the line
// would); the door's CP437 becomes UTF-8 on the way out and typed UTF-8
// becomes CP437 on the way in, unless the terminal shows CP437 itself. The
// terminal gets its modes back however the door ends.
#pragma once

#include "door_launch.h"

// Plays one door for the terminal; gives the door's exit code (128 and the
// signal when the door crashed). Ends the process by the same signal when
// SIGINT, SIGTERM or SIGHUP made it hang up.
int run_local_caller(const DoorCall& call, bool convert_charset);
