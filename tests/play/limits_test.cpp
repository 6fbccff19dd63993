// The caller's BBS time and the idle limit: when each is reached, which one
// wins, what "no limit" looks like, and a tick counter that wraps.
#include "play/limits.h"

#include <gtest/gtest.h>

#include <string>

#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "support/door_state.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"

namespace {

constexpr uint32_t kBeforeWrap = 0xFFFFFFFFu - 90000u;  // wraps 90 s into each case

// The BBS minutes come from the drop file, the idle limit from taliver.ini.
void set_limits(int minutes_left, int idle_minutes) {
    reset_door_state();
    DropFile values = drop_file;
    values.minutes_left = minutes_left;
    drop_file_set(values);

    TempFolder folder;
    folder.write("taliver.ini", "Idle=" + std::to_string(idle_minutes) + "\n");
    startup_set_exe_folder((folder.path() + "/").c_str());
    load_server_list();
    startup_set_exe_folder("");  // the folder goes with this function
}

struct LimitCase {
    const char* what;
    int minutes_left;
    int idle_minutes;
    uint32_t since_start_ms;  // the door started this long ago
    uint32_t since_key_ms;    // the caller's last key came this long ago
    int reason;
};

const LimitCase kCases[] = {
    {"BBS time one ms short", 3, 0, 179999, 0, LimitNone},
    {"BBS time used up", 3, 0, 180000, 0, LimitOutOfTime},
    {"idle one ms short", 0, 2, 119999, 119999, LimitNone},
    {"idle reached", 0, 2, 120000, 120000, LimitIdle},
    {"a key just now restarts the idle count", 0, 2, 3599000, 0, LimitNone},
    {"both at once: idle wins", 3, 3, 180000, 180000, LimitIdle},
    {"BBS time reached while active", 3, 60, 200000, 1000, LimitOutOfTime},
    {"no BBS limit at 0", 0, 0, 4000000000u, 4000000000u, LimitNone},
    {"no BBS limit below 0", -5, 0, 4000000000u, 0, LimitNone},
    {"no idle limit below 0", 0, -1, 4000000000u, 4000000000u, LimitNone},
};

TEST(Limits, EachLimitIsReachedOnTheMillisecond) {
    for (const LimitCase& c : kCases) {
        FakeClock clock(kBeforeWrap);
        set_limits(c.minutes_left, c.idle_minutes);
        limits_start(tick_now());
        clock_advance(c.since_start_ms - c.since_key_ms);
        limits_note_key(tick_now());
        clock_advance(c.since_key_ms);
        check_limits();
        EXPECT_EQ(limits.limit_reason, c.reason) << c.what;
    }
}

TEST(Limits, OnceReachedALimitStays) {
    FakeClock clock(kBeforeWrap);
    set_limits(1, 0);
    limits_start(tick_now());
    clock_advance(60000);
    check_limits();
    ASSERT_EQ(limits.limit_reason, LimitOutOfTime);
    limits_note_key(tick_now());
    check_limits();
    EXPECT_EQ(limits.limit_reason, LimitOutOfTime);
}

TEST(Limits, WholeMinutesAcrossAWrappingTick) {
    FakeClock clock(0xFFFFFFFFu - 1000u);
    uint32_t then = tick_now();
    clock_advance(119999);
    EXPECT_EQ(minutes_since(then), 1u);
    clock_advance(1);
    EXPECT_EQ(minutes_since(then), 2u);
}

TEST(Limits, AKeyReArmsOnlyTheIdleNotice) {
    FakeClock clock(1000);
    limits_start(tick_now());
    limits_set_warning(kWarnedBbsTime);
    limits_set_warning(kWarnedIdle);
    clock_advance(2500);
    limits_note_key(tick_now());
    EXPECT_EQ(limits.limit_warnings, kWarnedBbsTime);
    EXPECT_EQ(limits.last_key_time, 3500u);
    EXPECT_EQ(limits.door_start_time, 1000u);
}

}  // namespace
