// The screen probes, in-process on the fake clock: what they send, which
// answers they take, and that they wait two seconds only when no answer
// comes; and the scroll-region probe's bytes on a real emulator.
#include "door/screen_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "support/caller_pair.h"
#include "support/caller_screen.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"

namespace {

class ScreenProbeTest : public ::testing::Test {
   protected:
    void SetUp() override { start_over(); }
    // A fresh start for each case, the caller's link kept.
    void start_over() {
        caller.start_over();
        startup_set_exe_folder((folder.path() + "/").c_str());
    }

    TempFolder folder;
    FakeClock clock{0xFFFFF800u};
    CallerPair caller;
};

const char kProbe[] = "\x1b[0m\x1b[2J\x1b[255;255H\x1b[6n";

TEST_F(ScreenProbeTest, AnAnswerInRangeSetsTheSizeWithoutWaitingOutTheTwoSeconds) {
    struct {
        const char* answer;
        int width, height;
    } cases[] = {
        {"\x1b[30;100R", 100, 30}, {"\x1b[25;80R", 80, 25},     {"\x1b[30;300R", 200, 30},
        {"\x1b[16;40R", 40, 16},   {"\x1b[100;200R", 200, 100},
    };
    for (const auto& c : cases) {
        start_over();
        caller.send(c.answer);
        uint32_t start = tick_now();
        probe_screen_size();
        EXPECT_LT(tick_now() - start, 2000u) << c.answer + 1;
        EXPECT_EQ(startup.screen_width, c.width) << c.answer + 1;
        EXPECT_EQ(startup.screen_height, c.height) << c.answer + 1;
        EXPECT_EQ(caller.received(), kProbe);
    }
}

TEST_F(ScreenProbeTest, AnAnswerOutOfRangeChangesNeitherValue) {
    for (const char* answer : {"\x1b[12;80R", "\x1b[40;39R", "\x1b[101;80R", "\x1b[15;132R"}) {
        start_over();
        caller.send(answer);
        probe_screen_size();
        EXPECT_EQ(startup.screen_width, 80) << answer + 1;
        EXPECT_EQ(startup.screen_height, 24) << answer + 1;
    }
}

TEST_F(ScreenProbeTest, WithoutAnAnswerTheScreenStays80By24AfterTwoSeconds) {
    uint32_t start = tick_now();
    probe_screen_size();
    uint32_t waited = tick_now() - start;
    EXPECT_GE(waited, 2000u);
    EXPECT_LE(waited, 2100u);
    EXPECT_EQ(startup.screen_width, 80);
    EXPECT_EQ(startup.screen_height, 24);
    EXPECT_EQ(caller.received(), kProbe);
    // The cursor goes home next, with whatever comes after the probe.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(caller_output.buffer),
                          static_cast<size_t>(caller_output.output_length)),
              "\x1b[1;1H");
}

TEST_F(ScreenProbeTest, KeysTypedDuringTheProbeAreLost) {
    caller.send("abc\x1b[A\x1b[50;132Rd");
    probe_screen_size();
    EXPECT_EQ(startup.screen_width, 132);
    EXPECT_EQ(startup.screen_height, 50);
    EXPECT_EQ(next_key(), KeyNone);
}

TEST_F(ScreenProbeTest, AHangUpEndsTheProbeAtOnce) {
    caller.hang_up();
    uint32_t start = tick_now();
    probe_screen_size();
    EXPECT_LT(tick_now() - start, 200u);
    EXPECT_TRUE(caller_gone());
    EXPECT_EQ(startup.screen_width, 80);
    EXPECT_EQ(startup.screen_height, 24);
}

// A caller on a terminal whose emulator does not answer: the terminal's
// window size stands in for the answer when the door can draw it; an answer
// that does come is taken over the window size.
TEST_F(ScreenProbeTest, ATerminalThatDoesNotAnswerGivesItsWindowSize) {
    struct {
        const char* name;
        int window_columns, window_rows;
        const char* answer;
        int width, height;
    } cases[] = {
        {"a usable window", 132, 50, "", 132, 50},
        {"a window wider than the door draws", 300, 60, "", 200, 60},
        {"the smallest window", 40, 16, "", 40, 16},
        {"too few rows", 80, 15, "", 80, 24},
        {"too many rows", 80, 101, "", 80, 24},
        {"too narrow", 39, 30, "", 80, 24},
        {"no size at all", 0, 0, "", 80, 24},
        {"an answer beside the window", 132, 50, "\x1b[30;100R", 100, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        winsize size{};
        size.ws_col = static_cast<unsigned short>(c.window_columns);
        size.ws_row = static_cast<unsigned short>(c.window_rows);
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        ASSERT_EQ(caller_link_use_descriptors(slave, slave, true), StdioResult::Ok);
        const std::string answer = c.answer;
        if (!answer.empty()) {
            ASSERT_EQ(write(master, answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
            // The terminal passes it on in the kernel's own time: the probe
            // starts once it is there.
            pollfd arrived{slave, POLLIN, 0};
            ASSERT_EQ(poll(&arrived, 1, 10000), 1);
        }
        probe_screen_size();
        EXPECT_EQ(startup.screen_width, c.width);
        EXPECT_EQ(startup.screen_height, c.height);
        caller_link_close();
        close(master);
        close(slave);
    }
}

// ---- the scroll-region probe -----------------------------------------------

const char kRegionProbe[] = "\x1b[1;2r\x1b[2;1H\n\x1b[6n";
const char kRegionProbeEnd[] = "\x1b[r\x1b[1;1H";

// A terminal that keeps the region answers row 2, one that ignores it row 3;
// any other row is no region either, and so is no answer after two seconds.
// The caller's answers are typed ahead, so no test waits on a thread.
TEST_F(ScreenProbeTest, TheRegionProbesAnswerSaysWhetherTheRegionHeld) {
    struct {
        const char* what;
        const char* answer;  // null: none comes
        bool region;
        const char* logged;
    } cases[] = {
        {"kept", "\x1b[2;1R", true, "screen 80x24, scroll region kept"},
        {"ignored", "\x1b[3;1R", false, "screen 80x24, scroll region ignored"},
        {"another row", "\x1b[24;1R", false, "screen 80x24, scroll region ignored"},
        {"no answer", nullptr, false, "screen 80x24, scroll region no answer"},
    };
    for (const auto& c : cases) {
        start_over();
        caller.send("\x1b[24;80R");
        probe_screen_size();
        caller.received();
        if (c.answer != nullptr) caller.send(c.answer);
        const uint32_t start = tick_now();
        probe_scroll_region();
        caller_flush();
        // The size probe's cursor home goes out with it.
        EXPECT_EQ(caller.received(), "\x1b[1;1H" + std::string(kRegionProbe) + kRegionProbeEnd)
            << c.what;
        EXPECT_EQ(startup.scroll_region, c.region) << c.what;
        EXPECT_EQ(tick_now() - start >= 2000u, c.answer == nullptr) << c.what;
        EXPECT_NE(folder.read("taliver.log").find(c.logged), std::string::npos)
            << c.what << "\n"
            << folder.read("taliver.log");
    }
}

// A terminal that did not answer the size probe will not answer this one:
// it is not asked, and the door does not wait two more seconds.
TEST_F(ScreenProbeTest, ATerminalThatNeverAnsweredIsNotAskedAboutTheRegion) {
    probe_screen_size();
    caller_flush();
    caller.received();
    const uint32_t start = tick_now();
    probe_scroll_region();
    caller_flush();
    EXPECT_EQ(tick_now() - start, 0u);
    EXPECT_EQ(caller.received(), "");
    EXPECT_FALSE(startup.scroll_region);
    EXPECT_NE(folder.read("taliver.log").find("screen 80x24, scroll region no answer"),
              std::string::npos);
}

// The probe's bytes on a real emulator: libvterm keeps the region and
// answers row 2; with the region sequences taken out, as a terminal without
// one would never see them, it answers row 3. Both leave the screen whole
// again: after the probe's reset a line feed on the last row scrolls all of it.
TEST(ScrollRegionProbeOnAnEmulator, RowTwoWhenTheRegionHoldsRowThreeWhenItDoesNot) {
    for (bool keeps : {true, false}) {
        CallerScreen screen(80, 24);
        screen.feed("\x1b[0m\x1b[2J\x1b[255;255H\x1b[6n\x1b[1;1H");
        screen.take_replies();
        std::string probe = kRegionProbe;
        if (!keeps) probe = probe.substr(std::string("\x1b[1;2r").size());
        screen.feed(probe);
        EXPECT_EQ(screen.take_replies(), keeps ? "\x1b[2;1R" : "\x1b[3;1R");
        screen.feed(kRegionProbeEnd);
        screen.feed("top\x1b[24;1H\n");
        EXPECT_EQ(screen.row_text(0), "") << keeps;
        EXPECT_EQ(screen.cursor_row(), 23);
    }
}

}  // namespace
