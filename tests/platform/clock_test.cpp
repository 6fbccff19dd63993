#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net.h"

class FakeClock : public ::testing::Test {
protected:
    void TearDown() override { clock_use_real(); }
};

TEST_F(FakeClock, DurationsSurviveTheWrap) {
    clock_use_fake(0xFFFFFF00u);
    uint32_t then = tick_now();
    clock_advance(0x200);
    EXPECT_EQ(tick_now(), 0x100u);
    EXPECT_EQ(ticks_since(then), 0x200u);
}

TEST_F(FakeClock, AWaitThatTimesOutMovesTheClockInsteadOfSleeping) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    clock_use_fake(1000);
    EXPECT_EQ(socket_wait(pair[0], WaitFor::Read, 60000), 0);
    EXPECT_EQ(tick_now(), 61000u);
    // Something to read: ready at once, the clock stays.
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_GT(socket_wait(pair[0], WaitFor::Read, 60000), 0);
    EXPECT_EQ(tick_now(), 61000u);
    close(pair[0]);
    close(pair[1]);
}

TEST(RealClock, MovesForward) {
    uint32_t then = tick_now();
    usleep(20000);
    EXPECT_GE(ticks_since(then), 15u);
}
