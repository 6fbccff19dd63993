// Scrolling before the differences: the exact sequences of the common cases
// (new lines inside a scroll region, new lines on a terminal without one, a
// full redraw that sets the region, the last render that takes it off), and
// for the rest what the caller's emulated screen shows and how many bytes
// it took.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "caller/caller_output.h"
#include "door/startup.h"
#include "input/line_editor.h"
#include "support/caller_pair.h"
#include "support/caller_screen.h"
#include "support/fake_clock.h"
#include "terminal/charset.h"
#include "terminal/render_requests.h"
#include "terminal/renderer.h"
#include "terminal/renderer_fixture.h"

namespace {

constexpr KeyCode kCtrlB = 2, kCtrlF = 6;
const std::string kEndOfRender = "\x1b[0m\x1b[24;3H";

class RendererScrollTest : public ::testing::Test {
   protected:
    void TearDown() override { reset_door_state(); }

    // A fresh 80 x 24 door and terminal, with or without a scroll region,
    // showing lines "line 1" .. "line <lines>" after a full redraw.
    void start(bool region, int lines = 30) {
        caller.start_over(80, 24);
        screen = std::make_unique<CallerScreen>(80, 24);
        startup_set_scroll_region(region);
        for (int i = 1; i <= lines; ++i) feed_chars("line " + std::to_string(i) + "\n");
        request_full_redraw();
        render();
    }

    // One render: gives its bytes, which the emulated screen is fed.
    std::string render() {
        render_screen();
        std::string bytes = caller.received();
        screen->feed(bytes);
        return bytes;
    }

    // Whether the emulated screen holds the composed frame's characters.
    ::testing::AssertionResult screen_shows_frame() {
        for (int row = 0; row < 24; ++row) {
            std::string composed;
            for (unsigned char c : frame_line(row)) composed += utf8(cp437_to_unicode(c));
            if (screen->row_text(row) != composed) {
                return ::testing::AssertionFailure()
                       << "row " << row << ": composed \"" << composed
                       << "\", the terminal shows \"" << screen->row_text(row) << "\"";
            }
        }
        return ::testing::AssertionSuccess();
    }

    FakeClock clock{100000};
    CallerPair caller;
    std::unique_ptr<CallerScreen> screen;
};

// ---- the exact sequences ---------------------------------------------------

TEST_F(RendererScrollTest, ANewLineInsideTheRegionIsOneLineFeedAndTheLineItself) {
    start(true);
    feed_chars("line 31\n");
    EXPECT_EQ(render(), "\x1b[22H\n\x1b[22;1H\x1b[0;37;40mline 31" + kEndOfRender);
    EXPECT_TRUE(screen_shows_frame());
}

TEST_F(RendererScrollTest, ANewLineWithoutARegionScrollsTheScreenAndRepaintsTheLastTwoRows) {
    start(false);
    feed_chars("line 31\n");
    // Row 22 held the old status line, which moved up: the rest of it is erased.
    std::string expected = "\x1b[24H\n";
    expected += "\x1b[22;1H\x1b[0;37;40mline 31\x1b[22;8H\x1b[0m\x1b[K";
    expected += "\x1b[23;1H\x1b[0;37;44m" + std::string(64, ' ');
    expected += "\x1b[0;1;36;44m^B=back ^Q=quit\x1b[0;37;44m ";
    expected += "\x1b[24;1H\x1b[0;1;36;40m>";
    EXPECT_EQ(render(), expected + kEndOfRender);
    EXPECT_TRUE(screen_shows_frame());
}

TEST_F(RendererScrollTest, AFullRedrawSetsTheRegionAndTheLastRenderTakesItOff) {
    start(true);
    request_full_redraw();
    const std::string redraw = render();
    EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J\x1b[1;22r", 0), 0u);
    EXPECT_EQ(screen_renderer.region_rows, 22);

    feed_chars("line 31\n");
    render_last_screen();
    const std::string last = caller.received();
    EXPECT_EQ(last, "\x1b[22H\n\x1b[22;1H\x1b[0;37;40mline 31\x1b[r" + kEndOfRender);
    EXPECT_EQ(screen_renderer.region_rows, 0);
    release_scroll_region();
    caller_flush();
    EXPECT_EQ(caller.received(), "");  // nothing is left to take off
}

// ---- screens and byte counts -----------------------------------------------

// Looking back and forth, bursts and single lines, at the newest text and
// while looking back, with and without a region: the emulator shows the
// composed screen after every render, the cost stays within bounds, and
// insert or delete line (CSI L, CSI M) never goes out.
TEST_F(RendererScrollTest, EveryKindOfMoveShowsTheComposedScreenAtABoundedCost) {
    // How the caller's screen is expected to move: line feeds (Up), line
    // feeds inside a region only (UpInRegion), reverse index inside a
    // region (Down), not at all (Not), or as is cheapest (Either).
    enum class Moves { Up, UpInRegion, Down, Not, Either };
    struct Step {
        const char* what;
        void (*change)();
        size_t most_bytes;  // with a region; the status and input rows add 160 without
        Moves moves;
    };
    // A screenful of rows is about 22 x 25 bytes; the divider about 90.
    const Step steps[] = {
        {"one new line", [] { feed_chars("line A\n"); }, 45, Moves::Up},
        {"five new lines",
         [] {
             for (int i = 0; i < 5; ++i) feed_chars("more B" + std::to_string(i) + "\n");
         },
         140, Moves::Up},
        {"a burst longer than the region",
         [] {
             for (int i = 0; i < 40; ++i) feed_chars("burst C" + std::to_string(i) + "\n");
         },
         22 * 25 + 60, Moves::Not},
        {"a few lines back", [] { set_view_offset(3); }, 16 * 25 + 200, Moves::Either},
        // Looking back, the header's count of lines changes too: about 30 bytes.
        {"one new line looking back: the tail alone moves", [] { feed_chars("line D\n"); }, 45 + 30,
         Moves::UpInRegion},
        {"three new lines looking back",
         [] {
             for (int i = 0; i < 3; ++i) feed_chars("more E" + std::to_string(i) + "\n");
         },
         100 + 30, Moves::UpInRegion},
        {"a few more lines back", [] { set_view_offset(scrollback.view_offset + 3); }, 200,
         Moves::Down},
        {"back to the newest", [] { set_view_offset(0); }, 22 * 25 + 120, Moves::Either},
        {"a page back", [] { editor_key(kCtrlB); }, 22 * 25 + 200, Moves::Either},
        {"a page further back", [] { editor_key(kCtrlB); }, 22 * 25 + 120, Moves::Either},
        {"a page forward", [] { editor_key(kCtrlF); }, 22 * 25 + 120, Moves::Either},
        {"nothing", [] {}, kEndOfRender.size(), Moves::Not},
    };
    const std::regex insert_or_delete_line("\x1b\\[[0-9;]*[LM]");
    for (bool region : {true, false}) {
        start(region, 60);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + (region ? ", region" : ", no region"));
            step.change();
            const std::string bytes = render();
            EXPECT_TRUE(screen_shows_frame());
            EXPECT_LE(bytes.size(), step.most_bytes + (region ? 0 : 160));
            EXPECT_FALSE(std::regex_search(bytes, insert_or_delete_line));
            if (step.moves == Moves::Either) continue;
            const bool down = step.moves == Moves::Down && region;
            const bool up = step.moves == Moves::Up || (step.moves == Moves::UpInRegion && region);
            EXPECT_EQ(bytes.find('\n') != std::string::npos, up);
            EXPECT_EQ(bytes.find("\x1bM") != std::string::npos, down);
        }
    }
}

// While the caller looks back, a new line inside a region is the region of
// the tail (rows 18..22 on 80 x 24: below the divider on row 17), one line
// feed and the line itself; the older text is not sent again. The next line
// finds the region set. Back at the newest text the region is the whole
// output region again.
TEST_F(RendererScrollTest, ANewLineLookingBackScrollsTheTailInARegionOfItsOwn) {
    start(true);
    set_view_offset(5);
    render();
    EXPECT_TRUE(screen_shows_frame());
    feed_chars("line 31\n");
    EXPECT_EQ(render(), "\x1b[18;22r\x1b[22H\n\x1b[22;1H\x1b[0;37;40mline 31\x1b[23;15H" +
                            std::string("\x1b[0;1;33;44m6 lines") + kEndOfRender);
    EXPECT_TRUE(screen_shows_frame());
    feed_chars("line 32\n");
    EXPECT_EQ(render(), "\x1b[22H\n\x1b[22;1H\x1b[0;37;40mline 32\x1b[23;15H" +
                            std::string("\x1b[0;1;33;44m7 lines") + kEndOfRender);
    EXPECT_TRUE(screen_shows_frame());
    EXPECT_EQ(screen_renderer.region_top, 18);
    EXPECT_EQ(screen_renderer.region_rows, 22);
    set_view_offset(0);
    render();
    EXPECT_TRUE(screen_shows_frame());
    feed_chars("line 33\n");
    const std::string bytes = render();
    EXPECT_EQ(bytes.rfind("\x1b[1;22r\x1b[22H\n", 0), 0u) << bytes;
    EXPECT_TRUE(screen_shows_frame());
}

// ---- renders kept short for a slow link ----------------------------------------

// A short render sends the input and status lines first, then whole output
// rows until its bytes are spent (at least one row goes out, so a render
// always brings some of the screen); the rest follows in later renders,
// which pick up where the last stopped, until the screen is whole.
TEST_F(RendererScrollTest, AShortRenderPutsTheInputLineFirstAndTheRestFollows) {
    for (bool region : {true, false}) {
        SCOPED_TRACE(region ? "region" : "no region");
        start(region, 30);
        for (int i = 0; i < 40; ++i) feed_chars("a burst line " + std::to_string(i) + "\n");
        type("x");
        render_screen_within(100);
        const std::string first = caller.received();
        screen->feed(first);
        EXPECT_EQ(first.rfind("\x1b[24;3H\x1b[0;1;37;40mx", 0), 0u) << first;
        // The two lines (25 bytes here), 100 bytes of rows, and the row that
        // crossed the 100 (one of these short ones: at most 40 bytes).
        EXPECT_LE(first.size(), 25u + 100 + 40 + kEndOfRender.size());
        EXPECT_TRUE(render_requests.screen_dirty);
        EXPECT_EQ(screen->row_text(23), "> x");

        int renders = 1;
        while (render_requests.screen_dirty && renders < 40) {
            render_screen_within(100);
            screen->feed(caller.received());
            ++renders;
        }
        EXPECT_FALSE(render_requests.screen_dirty);
        EXPECT_GT(renders, 2);  // the burst took several
        EXPECT_TRUE(screen_shows_frame());
    }
}

// After a scroll a short render draws the rows the scroll brought in before
// any other, so the newest lines are not left blank behind older repairs.
TEST_F(RendererScrollTest, AShortRenderAfterAScrollDrawsTheNewLinesFirst) {
    for (bool region : {true, false}) {
        SCOPED_TRACE(region ? "region" : "no region");
        start(region, 30);
        // Rows left to repair from an earlier short render.
        feed_chars("line 31\nline 32\n");
        render_screen_within(1);
        screen->feed(caller.received());
        feed_chars("line 33\nline 34\n");
        render_screen_within(1);
        screen->feed(caller.received());
        EXPECT_EQ(screen->row_text(20), frame_line(20));  // line 33, the first new one
        EXPECT_TRUE(render_requests.screen_dirty);
        for (int renders = 0; render_requests.screen_dirty && renders < 40; ++renders) {
            render_screen_within(1);
            screen->feed(caller.received());
        }
        EXPECT_TRUE(screen_shows_frame());
    }
}

}  // namespace
