// One visit of the caller to one game server: connect, then relay between
// the caller's link and the game in a single poll loop until the caller
// leaves, the game closes, a limit of the caller's stay is reached or the
// caller's link fails; then close the game, save the history, log the
// summary and tell the caller why the visit ended.
//
// A pass of the loop, in order: the keys waiting are applied to the input
// line; the screen is drawn if a render is due (play/render_timing.h); the
// caller's link is looked at (its pace, and the minute's rule for a caller
// who takes nothing); one poll waits on both links; what is ready is read;
// the limits and their warnings are looked at. A pass blocks in three
// places only: its poll, at most a second (20 ms while a render is held
// back); caller_flush, while the caller's link takes a render, until it has
// taken nothing for 60 s; and send_to_game, while the game takes a line or
// a telnet answer, at most 15 s.
#pragma once

#include <cstdint>

// Why a visit ended; the first that holds decides, in this order.
enum class EndReason {
    CallerHungUp,        // the caller's link is finished: nothing more is sent
    OutOfTime,           // the caller's BBS time is used up
    Idle,                // no key for the idle limit
    Quit,                // the caller confirmed leaving
    GameClosed,          // the game closed the connection, or a read or send failed
    GameStoppedReading,  // a send waited out its whole budget: the game took nothing
};
constexpr int kEndReasons = static_cast<int>(EndReason::GameStoppedReading) + 1;

struct PlayVisit {
    uint32_t bytes_in;      // raw bytes read from the game socket this visit
    uint32_t connect_time;  // tick when the connection was established
    bool left_by_quit;      // the visit is ending because the caller confirmed leaving
    bool ended;             // a visit got past connecting and has ended
    EndReason end_reason;   // how it ended, when ended is set
};

// Read-only view, for tests; run_play_loop changes it.
extern const PlayVisit& play_visit;

// Plays current_server() once. Returns when the visit is over; afterwards
// caller_gone or limit_reason (either one) means the door should end. The
// game socket is closed and the history file written by then.
void run_play_loop();

// No visit yet (tests).
void play_visit_reset();
