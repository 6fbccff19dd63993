// The door's millisecond tick: a 32-bit count taken from the monotonic clock.
// It wraps about every 49.7 days, so every duration is the unsigned
// difference of two ticks. Tests swap in a fake clock that they move by
// hand; while it is in use, a socket wait blocks for a few milliseconds at
// most and, when nothing came, moves the fake clock by the whole time it
// would have waited (see net.h), so minute-long limits run in moments.
#pragma once

#include <cstdint>

// The current tick.
uint32_t tick_now();

// Milliseconds from then to now, correct across a wrap of the tick.
inline uint32_t ticks_since(uint32_t then) {
    return tick_now() - then;
}

// Test clock: start it at a tick of the test's choice (near the wrap, say).
void clock_use_fake(uint32_t start);
void clock_use_real();
bool clock_is_fake();
void clock_advance(uint32_t ms);
