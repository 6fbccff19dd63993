// The caller output buffer: queuing, the forced flush of a full buffer, the
// printf cut, the blank for 255, and every way a flush gives up on a caller.
#include "caller/caller_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "caller/caller_link.h"
#include "door/drop_file.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "support/caller_pair.h"
#include "support/fake_clock.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"

namespace {

constexpr uint32_t kNearWrap = 0xFFFFF000u;

class CallerOutputTest : public ::testing::Test {
   protected:
    void SetUp() override { startup_set_exe_folder((folder.path() + "/").c_str()); }

    std::string log() { return folder.read("taliver.log"); }

    TempFolder folder;
    FakeClock clock{kNearWrap};
    CallerPair caller;
};

std::string queued() {
    return std::string(reinterpret_cast<const char*>(caller_output.buffer),
                       static_cast<size_t>(caller_output.output_length));
}

TEST_F(CallerOutputTest, QueuingSendsNothingUntilTheFlush) {
    caller_printf("\x1b[%d;%dH%s", 3, 7, "hi");
    EXPECT_EQ(queued(), "\x1b[3;7Hhi");
    EXPECT_EQ(caller.received(), "");
    caller_flush();
    EXPECT_EQ(caller_output.output_length, 0);
    EXPECT_EQ(caller.received(), "\x1b[3;7Hhi");
}

TEST_F(CallerOutputTest, PrintfKeepsAtMost1023BytesAndQueuesNothingForAnEmptyResult) {
    std::string long_text(2000, 'x');
    caller_printf("%s", long_text.c_str());
    EXPECT_EQ(queued(), std::string(1023, 'x'));
    caller_output_reset();

    caller_printf("%s", "");
    EXPECT_EQ(caller_output.output_length, 0);

    // A NUL produced by the format is a byte like any other.
    caller_printf("a%cb", 0);
    EXPECT_EQ(queued(), std::string("a\0b", 3));
}

TEST_F(CallerOutputTest, AByte255ReachesTheCallerAsABlank) {
    caller_put_byte(255);
    caller_printf("x\xffy");
    caller_put_byte(254);
    caller_flush();
    EXPECT_EQ(caller.received(), " x y\xfe");
}

TEST_F(CallerOutputTest, AFullBufferFlushesItselfBeforeTheNextByte) {
    clock_use_real();
    SocketTap terminal(caller.peer_fd());
    std::string all;
    for (int i = 0; i < 70000; ++i) all.push_back(static_cast<char>(i % 251));

    for (int i = 0; i < kCallerOutputSize; ++i) caller_put_byte(static_cast<unsigned char>(all[i]));
    EXPECT_EQ(caller_output.output_length, kCallerOutputSize);
    for (size_t i = kCallerOutputSize; i < all.size(); ++i) {
        caller_put_byte(static_cast<unsigned char>(all[i]));
    }
    EXPECT_EQ(caller_output.output_length, 70000 - kCallerOutputSize);
    EXPECT_TRUE(terminal.wait_for_size(kCallerOutputSize));
    EXPECT_EQ(terminal.output(), all.substr(0, kCallerOutputSize));

    caller_flush();
    EXPECT_TRUE(terminal.wait_for_size(all.size()));
    EXPECT_EQ(terminal.output(), all);
    EXPECT_FALSE(caller_gone());
}

std::string sunk;
void sink_into_string(const unsigned char* bytes, int length) {
    sunk.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// A sink takes every flush, forced ones too, whole and at once, and the
// socket gets nothing; once the caller is gone it gets nothing either, and
// the reset puts the socket back.
TEST_F(CallerOutputTest, ASinkTakesTheFlushesInsteadOfTheSocket) {
    sunk.clear();
    caller_output_set_sink(sink_into_string);
    std::string all;
    for (int i = 0; i < 70000; ++i) all.push_back(static_cast<char>(i % 251));
    for (char c : all) caller_put_byte(static_cast<unsigned char>(c));
    EXPECT_EQ(sunk, all.substr(0, kCallerOutputSize));
    caller_flush();
    EXPECT_EQ(caller_output.output_length, 0);
    EXPECT_EQ(sunk, all);
    EXPECT_EQ(caller.received(), "");

    set_caller_gone();
    caller_printf("lost");
    caller_flush();
    EXPECT_EQ(sunk.size(), all.size());

    caller_output_reset();
    caller_printf("socket");
    caller_flush();
    EXPECT_EQ(caller.received(), "socket");
    EXPECT_EQ(sunk.size(), all.size());
}

TEST_F(CallerOutputTest, FlushingAnEmptyBufferWaitsForNothing) {
    uint32_t before = tick_now();
    caller_flush();
    EXPECT_EQ(tick_now(), before);
    EXPECT_EQ(caller.received(), "");
}

TEST_F(CallerOutputTest, OnceTheCallerIsGoneAFlushOnlyEmptiesTheBuffer) {
    set_caller_gone();
    caller_printf("lost");
    uint32_t before = tick_now();
    caller_flush();
    EXPECT_EQ(tick_now(), before);
    EXPECT_EQ(caller_output.output_length, 0);
    EXPECT_EQ(caller.received(), "");
    EXPECT_TRUE(caller_gone());
}

TEST_F(CallerOutputTest, ACallerWhoStopsReadingIsDroppedAfterAMinuteWithoutProgress) {
    caller.shrink_buffers();
    for (int i = 0; i < kCallerOutputSize; ++i) caller_put_byte('x');
    uint32_t before = tick_now();
    caller_flush();

    uint32_t waited = tick_now() - before;
    EXPECT_GT(waited, 60000u);
    EXPECT_LE(waited, 62000u);
    EXPECT_TRUE(caller_gone());
    EXPECT_EQ(caller_output.output_length, 0);
    EXPECT_NE(log().find("caller not taking data for 60 s\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("error"), std::string::npos) << log();

    std::string got = caller.received();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), static_cast<size_t>(kCallerOutputSize));
}

TEST_F(CallerOutputTest, ACallerWhoHungUpEndsTheFlushWithTheSendError) {
    caller.hang_up();
    caller_printf("anyone there?");
    caller_flush();
    EXPECT_TRUE(caller_gone());
    EXPECT_EQ(caller_output.output_length, 0);
    EXPECT_NE(log().find("caller's socket: send error " + std::to_string(EPIPE) + "\n"),
              std::string::npos)
        << log();
}

TEST_F(CallerOutputTest, ASocketThatCannotBeWaitedOnEndsTheFlushWithTheSelectError) {
    int unused = 900;
    while (fcntl(unused, F_GETFD) != -1) ++unused;
    caller_link_use_socket(unused);

    caller_printf("x");
    caller_flush();
    EXPECT_TRUE(caller_gone());
    EXPECT_NE(log().find("caller's socket: select error " + std::to_string(EBADF) + "\n"),
              std::string::npos)
        << log();
}

// ---- the minute's rule ---------------------------------------------------------

// A caller who takes nothing while the door has something for it is gone
// after a minute; any byte taken starts the minute again.
TEST_F(CallerOutputTest, ACallerWhoTakesNothingWhileOwedIsDroppedAfterAMinute) {
    caller_printf("%s", std::string(900, 'x').c_str());
    caller_flush();
    const uint32_t start = tick_now();
    EXPECT_GE(caller_watch(true), 900);  // a local socket counts its own bookkeeping too
    clock_advance(59000);
    caller_watch(true);
    caller.received();   // the caller takes it all...
    caller_watch(true);  // ...which starts the minute again
    const uint32_t taken_at = tick_now();
    caller_printf("%s", std::string(300, 'y').c_str());
    caller_flush();  // it gets a little more, which it leaves
    clock_advance(30000);
    caller_watch(true);
    clock_advance(29000);
    caller_watch(true);
    EXPECT_FALSE(caller_gone());
    EXPECT_EQ(log().find("caller not taking data"), std::string::npos) << log();

    clock_advance(2000);
    caller_watch(true);
    EXPECT_TRUE(caller_gone());
    EXPECT_GT(tick_now() - taken_at, 60000u);
    EXPECT_GE(tick_now() - start, 120000u);
    EXPECT_NE(log().find("caller not taking data for 60 s\n"), std::string::npos) << log();
}

// The bytes the kernel holds are owed to the caller whatever the door holds
// back: only a link that holds nothing and is owed nothing may rest.
TEST_F(CallerOutputTest, BytesWaitingInTheKernelAreOwedButAnEmptyLinkMayRest) {
    caller_watch(false);
    clock_advance(120000);
    caller_watch(false);
    EXPECT_FALSE(caller_gone());  // nothing held, nothing owed: the minute does not run

    caller_printf("unread");
    caller_flush();
    caller_watch(false);
    clock_advance(61000);
    caller_watch(false);
    EXPECT_TRUE(caller_gone());
}

// Where the kernel cannot say what waits (a pipe here), what the link
// accepted is what it took; a link that accepts nothing while owed
// something still runs out its minute.
TEST_F(CallerOutputTest, ALinkThatCannotSayCountsWhatItAcceptedAsTaken) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(caller_link_use_descriptors(pipe_fds[0], pipe_fds[1], false), StdioResult::Ok);
    EXPECT_EQ(caller_watch(true), -1);
    clock_advance(50000);
    caller_printf("taken");
    caller_flush();
    caller_watch(true);
    clock_advance(50000);
    caller_watch(true);
    EXPECT_FALSE(caller_gone());
    clock_advance(11000);
    caller_watch(true);
    EXPECT_TRUE(caller_gone());
    caller_link_close();
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
