// The two limits that end a caller's stay wherever they are: the minutes
// the BBS still grants, and the minutes allowed without a key.
#pragma once

#include <cstdint>

enum LimitReason : int { LimitNone = 0, LimitOutOfTime = 1, LimitIdle = 2 };

// Bits of limit_warnings: the notice shown two minutes before each limit.
constexpr unsigned kWarnedBbsTime = 1u << 0;  // never cleared
constexpr unsigned kWarnedIdle = 1u << 1;     // cleared by every key

struct Limits {
    uint32_t door_start_time;  // tick when the door started
    uint32_t last_key_time;    // tick of the caller's last key anywhere in the door
    int limit_reason;          // a LimitReason; never cleared once set
    unsigned limit_warnings;   // kWarnedBbsTime | kWarnedIdle
};

extern const Limits& limits;

// Both clocks start at tick; no limit reached, no warning shown.
void limits_start(uint32_t tick);

// Every key restarts the idle clock and re-arms the idle notice.
void limits_note_key(uint32_t tick);

void limits_set_warning(unsigned bit);

// Sets limit_reason when the caller's BBS time is used up (1) or the caller
// has been idle too long (2; idle wins when both are reached at once).
void check_limits();

// Whether the caller's stay in the door is over: the caller's link is
// finished or a limit has been reached. Every wait and loop of the door ends
// when it says so.
bool stay_over();

// Whole minutes since a tick, across a wrap of the tick.
uint32_t minutes_since(uint32_t then);
