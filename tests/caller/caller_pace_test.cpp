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

// At 1000 bytes a second, trusted with three quarters of that (750), what
// is sent keeps the link busy for as long as the link takes to deliver it at
// that rate; a render may go 50 ms before it is clear.
TEST_F(CallerPaceTest, SentBytesKeepASlowLinkBusyUntilItHasTakenThem) {
    // At 1400 the kernel holds 900 and the far end a step of 300 more: the
    // link is clear at 1400 + 1200 / 750 s = 3000.
    learn(1000, 1000, 1300);
    EXPECT_TRUE(pace_link_busy(1400));
    EXPECT_TRUE(pace_link_busy(2949));
    EXPECT_FALSE(pace_link_busy(2950));
    pace_sent(5000, 600);  // an idle link starts from now: 800 ms
    EXPECT_TRUE(pace_link_busy(5749));
    EXPECT_FALSE(pace_link_busy(5750));
    pace_sent(5100, 600);  // more waits behind the first
    EXPECT_TRUE(pace_link_busy(6549));
    EXPECT_FALSE(pace_link_busy(6550));
}

// The model of the link drifts when the rate is a little high; every step
// met with bytes waiting says the far end is full again, so the link is not
// clear before it has taken those bytes and about a step more.
TEST_F(CallerPaceTest, AStepWithBytesWaitingPutsTheLinkBackToWhatItHolds) {
    learn(1000, 1000, 1300);  // clear at 3000, as above
    pace_look(3500, 0);       // all taken
    EXPECT_FALSE(pace_link_busy(4000));
    pace_sent(4000, 1000);
    pace_look(4100, 1000);  // nothing taken, no step: clear at 4100 + 1333
    EXPECT_FALSE(pace_link_busy(5400));
    pace_look(5200, 400);  // a step of 600 with 400 waiting: clear at 5200 + 1333
    EXPECT_TRUE(pace_link_busy(6482));
    EXPECT_FALSE(pace_link_busy(6483));
}

// Before any step measures the link, the far end's fill gives a guess: the
// queue was empty, a send left bytes waiting while the far
// end took the rest at once, and the queue ran dry later. Ticks of 0: that
// look is left out.
TEST_F(CallerPaceTest, AFillOfTheFarEndGivesAGuessUntilStepsMeasureTheRate) {
    struct {
        const char* what;
        long sent, waiting_after_send;
        uint32_t step_at;
        long waiting_after_step;
        uint32_t dry_at;
        long rate;
    } cases[] = {
        {"2048 taken at once, dry 2133 ms later", 2472, 424, 0, 0, 2133, 960},
        {"half a buffer taken at once: what waited counts", 2472, 1448, 0, 0, 2133, 679},
        {"the far end was still full: a step is no fill", 2472, 2472, 500, 424, 2633, 0},
        {"the far end took too little at once", 600, 300, 0, 0, 2000, 0},
        {"nothing waited: no fill", 400, 0, 0, 0, 2000, 0},
        {"dry too soon to say", 2472, 424, 0, 0, 200, 0},
        {"the queue never ran dry", 2472, 424, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        caller_pace_reset();
        pace_look(0, 0);
        pace_sent(0, c.sent);
        pace_look(0, c.waiting_after_send);
        if (c.step_at > 0) pace_look(c.step_at, c.waiting_after_step);
        if (c.dry_at > 0) pace_look(c.dry_at, 0);
        EXPECT_EQ(caller_pace.rate, c.rate) << c.what;
    }
    // A guess is paced like a measured rate, and measured rates move it a
    // quarter of the way, as they move any rate.
    caller_pace_reset();
    pace_look(0, 0);
    pace_sent(0, 2472);
    pace_look(0, 424);
    pace_look(2133, 0);
    ASSERT_EQ(caller_pace.rate, 960);
    pace_sent(3000, 1000);
    EXPECT_TRUE(pace_link_busy(3000));
    learn(4000, 1200);
    EXPECT_EQ(caller_pace.rate, (3 * 960 + 1200) / 4);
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
    learn(0xFFFFFF00u, 1000, 1300);  // clear at 0xFFFFFF00 + 2000
    EXPECT_TRUE(pace_link_busy(0xFFFFFF00u + 1949));
    EXPECT_FALSE(pace_link_busy(0xFFFFFF00u + 1950));
}

}  // namespace
