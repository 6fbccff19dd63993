// The caller link's pace, on made-up looks at the kernel's queue: when a
// rate is learnt and what it is, when the link counts as busy, and how big a
// render may be. No socket and no clock: every tick is given.
#include "caller/caller_pace.h"

#include <gtest/gtest.h>

#include "support/door_state.h"

namespace {

class CallerPaceTest : public ::testing::Test {
   protected:
    void SetUp() override { caller_pace_reset(); }
    void TearDown() override { reset_door_state(); }

    // A link of bytes_per_second that has just been handed sent bytes at
    // tick start and is looked at while it works through them: a first step
    // of 100 bytes at start + 100, the next 300 ms later. Afterwards its rate
    // is known.
    void learn(uint32_t start, long bytes_per_second, long sent = 4000) {
        pace_sent(start, sent);
        pace_look(start, sent);
        pace_look(start + 100, sent - 100);
        const long taken = bytes_per_second * 300 / 1000;
        pace_look(start + 400, sent - 100 - taken);
    }
};

// Three looks at a queue of 3000 bytes sent at tick 0 (-1 for a descriptor
// that cannot say; -2: no look). A rate comes only from step to step, both
// met with bytes waiting, at least 250 ms apart.
TEST_F(CallerPaceTest, ARateIsLearntOnlyFromStepToStepWhileBytesWait) {
    struct {
        const char* what;
        uint32_t first_step_at, second_step_at;
        long unsent_then, unsent_later;
        long rate;
    } cases[] = {
        {"9600 bit/s", 100, 400, 2900, 2612, 960},
        {"the window is not over", 100, 300, 2900, 2612, 0},
        {"the queue emptied between steps", 100, 400, 0, 2612, 0},
        {"the wait's start is no step", 0, 300, 3000, 2712, 0},
        {"a stalled caller is no rate", 100, 400, 2900, 2890, 0},
        {"a descriptor that cannot say", 100, 400, -1, -1, 0},
    };
    for (const auto& c : cases) {
        caller_pace_reset();
        pace_sent(0, 3000);
        pace_look(0, 3000);
        pace_look(c.first_step_at, c.unsent_then);
        pace_look(c.second_step_at, c.unsent_later);
        EXPECT_EQ(caller_pace.rate, c.rate) << c.what;
    }
}

TEST_F(CallerPaceTest, TheRateFollowsTheLinkAsItChanges) {
    learn(0, 960);
    EXPECT_EQ(caller_pace.rate, 960);
    // The next window sees 2400 bit/s: the rate moves a quarter of the way.
    pace_look(700, 4000 - 100 - 288 - 72);
    EXPECT_EQ(caller_pace.rate, (3 * 960 + 240) / 4);
}

// At 1000 bytes a second, what is sent keeps the link busy for as long as
// the link takes to deliver it; a render may go 50 ms before it is clear.
TEST_F(CallerPaceTest, SentBytesKeepASlowLinkBusyUntilItHasTakenThem) {
    // At 1400 the kernel holds 900 and the far end a step of 300 more: the
    // link is clear at 2600.
    learn(1000, 1000, 1300);
    EXPECT_TRUE(pace_link_busy(1400));
    EXPECT_TRUE(pace_link_busy(2549));
    EXPECT_FALSE(pace_link_busy(2550));
    pace_sent(5000, 500);  // an idle link starts from now
    EXPECT_TRUE(pace_link_busy(5449));
    EXPECT_FALSE(pace_link_busy(5450));
    pace_sent(5100, 500);  // more waits behind the first
    EXPECT_TRUE(pace_link_busy(5949));
    EXPECT_FALSE(pace_link_busy(5950));
}

TEST_F(CallerPaceTest, ARenderIsKeptToWhatTheLinkTakesInAFractionOfASecond) {
    struct {
        long bytes_per_second;
        long budget;
    } cases[] = {
        {3360, 504},              // 33600 bit/s
        {960, 144},               // 9600 bit/s
        {240, 96},                // 2400 bit/s: still room for the input line
        {120, 96},   {40000, 0},  // fast enough to be left alone
    };
    EXPECT_EQ(pace_render_budget(), 0);  // nothing known yet
    for (const auto& c : cases) {
        caller_pace_reset();
        learn(0, c.bytes_per_second, 20000);
        EXPECT_EQ(pace_render_budget(), c.budget) << c.bytes_per_second;
    }
}

TEST_F(CallerPaceTest, AFastLinkIsNeverHeldBack) {
    learn(0, 100000, 50000);
    ASSERT_EQ(caller_pace.rate, 100000);
    pace_sent(300, 50000);
    EXPECT_FALSE(pace_link_busy(300));
}

TEST_F(CallerPaceTest, TicksThatWrapKeepTheirOrder) {
    learn(0xFFFFFF00u, 1000, 1300);  // clear at 0xFFFFFF00 + 1600
    EXPECT_TRUE(pace_link_busy(0xFFFFFF00u + 1549));
    EXPECT_FALSE(pace_link_busy(0xFFFFFF00u + 1550));
}

}  // namespace
