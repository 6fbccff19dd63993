// Puts the door on the fake clock for the life of a test fixture. Declare it
// before any member whose constructor takes the tick (a CallerPair starts
// the limits' clocks), so everything starts on the fake clock.
#pragma once

#include <cstdint>

#include "platform/clock.h"

struct FakeClock {
    explicit FakeClock(uint32_t start) { clock_use_fake(start); }
    ~FakeClock() { clock_use_real(); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
};
