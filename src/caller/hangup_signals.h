// When the BBS hangs up on the door it may send SIGHUP or SIGTERM. Either
// one means the caller's link is finished: the door ends every loop as it
// does when the caller hangs up, so nothing in progress is lost.
#pragma once

// Installs the handlers for SIGHUP and SIGTERM. They only set caller_gone;
// a wait they interrupt returns early (no SA_RESTART), which the door treats
// as a wait that ran out of time.
void catch_hangup_signals();
