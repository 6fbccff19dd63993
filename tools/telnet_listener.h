// The stand-in BBS's listening mode: a telnet server on 127.0.0.1 that
// starts one door per caller, each on a node of its own, with the caller's
// connection handed to the door as its socket. A BBS terminal program
// (SyncTERM, telnet) can so be pointed at the door.
#pragma once

#include "door_launch.h"

// Takes callers on port (0: one the system picks, named in the first line
// printed) until SIGINT, SIGTERM or SIGHUP; then hangs up on every
// door still running and waits for them. Gives 0, or 2 when the port cannot
// be listened on.
int run_telnet_listener(const DoorCall& call, int port);
