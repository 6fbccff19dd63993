// When a render is due: each rule of render_timing.h on its own, on the
// fake clock, with an in-process caller whose unread bytes the kernel holds.
#include "play/render_timing.h"

#include <gtest/gtest.h>

#include <string>

#include "caller/caller_output.h"
#include "caller/caller_pace.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "support/caller_pair.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"
#include "terminal/render_requests.h"

namespace {

constexpr size_t kBlock = 8192;

struct Case {
    const char* name;
    bool dirty;
    uint32_t since_render_ms;  // after render_timing_start
    long last_read;            // bytes of the last game read; -1: none
    uint32_t since_read_ms;    // between that read and the question
    size_t unread;             // bytes the caller leaves in the kernel
    bool due;
};

class RenderTimingTest : public ::testing::TestWithParam<Case> {
   protected:
    FakeClock clock{1000};
    CallerPair caller;
};

TEST_P(RenderTimingTest, RenderDue) {
    const Case& c = GetParam();
    if (c.unread > 0) {
        caller_printf("%s", std::string(c.unread, 'x').c_str());
        caller_flush();
    }
    render_timing_start();
    if (c.last_read >= 0) render_timing_note_read(c.last_read, kBlock);
    clock_advance(c.since_read_ms);
    if (c.since_render_ms > c.since_read_ms) clock_advance(c.since_render_ms - c.since_read_ms);
    if (c.dirty) mark_screen_dirty();
    EXPECT_EQ(render_due(), c.due);
}

const Case kCases[] = {
    {"nothing_changed", false, 1000, -1, 0, 0, false},
    {"changed_and_40_ms_on", true, 40, -1, 0, 0, true},
    {"changed_39_ms_after_the_last_render", true, 39, -1, 0, 0, false},
    {"a_short_read_ends_no_burst", true, 50, 100, 50, 0, true},
    {"a_full_block_holds_the_render", true, 99, static_cast<long>(kBlock), 99, 0, false},
    {"a_burst_is_waited_for_100_ms_at_most", true, 100, static_cast<long>(kBlock), 100, 0, true},
    {"less_than_a_screenful_unread_is_caught_up", true, 40, -1, 0, 500, true},
    {"more_than_a_screenful_unread_holds_it", true, 40, -1, 0, 80 * 24 + 1, false},
};

INSTANTIATE_TEST_SUITE_P(RenderTiming, RenderTimingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A slow link whose kernel holds less than a screenful: the link's pace
// alone holds the renders back. When the caller stops reading there, the
// held renders are what the caller is owed, and the minute's rule still
// gives the caller up.
TEST(RenderTimingStall, RendersHeldByTheLinksPaceStillEndAStalledCallerAfterAMinute) {
    FakeClock clock{1000};
    CallerPair caller;
    TempFolder folder;  // the log line goes here
    startup_set_exe_folder((folder.path() + "/").c_str());
    // The link was seen taking about 960 bytes a second (9600 bit/s).
    const uint32_t start = tick_now();
    pace_sent(start, 4000);
    pace_look(start, 4000);
    pace_look(start + 100, 3900);
    pace_look(start + 400, 3612);
    ASSERT_EQ(caller_pace.rate, 960);
    clock_advance(400);

    // Then it stops reading, with a few hundred bytes in the kernel.
    caller_printf("%s", std::string(300, 'x').c_str());
    caller_flush();
    mark_screen_dirty();
    bool rendered = false;
    for (int pass = 0; pass < 3100 && !caller_gone(); ++pass) {
        if (render_due()) rendered = true;
        caller_watch(render_requests.screen_dirty);
        clock_advance(20);
    }
    EXPECT_FALSE(rendered);
    EXPECT_TRUE(caller_gone());
    EXPECT_NE(folder.read("taliver.log").find("caller not taking data for 60 s\n"),
              std::string::npos);
}

}  // namespace
