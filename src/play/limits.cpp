#include "play/limits.h"

#include "caller/caller_output.h"
#include "door/drop_file.h"
#include "door/server_list.h"
#include "platform/clock.h"

namespace {

Limits state;

}  // namespace

const Limits& limits = state;

void limits_start(uint32_t tick) {
    state.door_start_time = tick;
    state.last_key_time = tick;
    state.limit_reason = LimitNone;
    state.limit_warnings = 0;
}

void limits_note_key(uint32_t tick) {
    state.last_key_time = tick;
    state.limit_warnings &= ~kWarnedIdle;
}

void limits_set_warning(unsigned bit) {
    state.limit_warnings |= bit;
}

bool stay_over() {
    return caller_gone() || state.limit_reason != LimitNone;
}

uint32_t minutes_since(uint32_t then) {
    return ticks_since(then) / 60000u;
}

void check_limits() {
    int minutes_left = drop_file.minutes_left;
    if (minutes_left > 0 &&
        minutes_since(state.door_start_time) >= static_cast<uint32_t>(minutes_left)) {
        state.limit_reason = LimitOutOfTime;
    }
    int idle = server_list.idle_minutes;
    if (idle > 0 && minutes_since(state.last_key_time) >= static_cast<uint32_t>(idle)) {
        state.limit_reason = LimitIdle;
    }
}
