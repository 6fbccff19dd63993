// One visit of the caller to one game server: connect, then relay between
// the caller's socket and the game's socket in a single poll loop until the
// caller leaves, the game closes, a limit of the caller's stay is reached or
// the caller's link fails; then close the game, save the history, log the
// summary and tell the caller why the visit ended.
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

struct PlayVisit {
    uint32_t bytes_in;          // raw bytes read from the game socket this visit
    uint32_t connect_time;      // tick when the connection was established
    uint32_t last_render_time;  // tick of the last render
    bool game_block_full;       // the last read from the game filled the whole block
    uint32_t burst_start;       // tick of the first of the full blocks in a row
    bool left_by_quit;          // the visit is ending because the caller confirmed leaving
    bool ended;                 // a visit got past connecting and has ended
    EndReason end_reason;       // how it ended, when ended is set
};

// Read-only view, for tests; run_play_loop changes it.
extern const PlayVisit& play_visit;

// Plays current_server() once. Returns when the visit is over; afterwards
// caller_gone or limit_reason (either one) means the door should end. The
// game socket is closed and the history file written by then.
void run_play_loop();

// No visit yet (tests).
void play_visit_reset();
