#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/net.h"

class FakeClockTest : public ::testing::Test {
   protected:
    void TearDown() override { clock_use_real(); }
};

TEST_F(FakeClockTest, DurationsSurviveTheWrap) {
    clock_use_fake(0xFFFFFF00u);
    uint32_t then = tick_now();
    clock_advance(0x200);
    EXPECT_EQ(tick_now(), 0x100u);
    EXPECT_EQ(ticks_since(then), 0x200u);
}

// A wait that times out blocks only a moment for real, then moves the fake
// clock by the whole time it would have waited.
TEST_F(FakeClockTest, AWaitThatTimesOutMovesTheClockByItsWholeTime) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    clock_use_fake(1000);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(socket_wait(pair[0], WaitFor::Read, 60000), 0);
    EXPECT_EQ(tick_now(), 61000u);
    // Far less than the minute it stands for, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    // Something to read: ready at once, the clock stays.
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_GT(socket_wait(pair[0], WaitFor::Read, 60000), 0);
    EXPECT_EQ(tick_now(), 61000u);
    // A wait of no time moves nothing.
    char byte;
    ASSERT_EQ(read(pair[0], &byte, 1), 1);
    EXPECT_EQ(socket_wait(pair[0], WaitFor::Read, 0), 0);
    EXPECT_EQ(tick_now(), 61000u);
    close(pair[0]);
    close(pair[1]);
}

TEST(RealClock, MovesForward) {
    uint32_t then = tick_now();
    usleep(20000);
    EXPECT_GE(ticks_since(then), 15u);
}
