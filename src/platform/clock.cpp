#include "platform/clock.h"

#include <time.h>

namespace {

struct ClockState {
    bool fake = false;
    uint32_t fake_tick = 0;
};
ClockState clock_state;

}  // namespace

uint32_t tick_now() {
    if (clock_state.fake) return clock_state.fake_tick;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void clock_use_fake(uint32_t start) {
    clock_state.fake = true;
    clock_state.fake_tick = start;
}

void clock_use_real() {
    clock_state.fake = false;
}

bool clock_is_fake() {
    return clock_state.fake;
}

void clock_advance(uint32_t ms) {
    clock_state.fake_tick += ms;
}
