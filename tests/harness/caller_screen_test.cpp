// The tests' emulated caller screen: CP437 in, Unicode characters, colours
// and the answer to the cursor-position request out.
#include "support/caller_screen.h"

#include <gtest/gtest.h>

TEST(CallerScreen, ShowsCp437TextAsUnicode) {
    CallerScreen screen(80, 24);
    screen.feed("\x1b[2;3HEst\xA0 \xA8S\xA1? \xC9\xCD\xBB");
    EXPECT_EQ(screen.row_text(1), "  Está ¿Sí? ╔═╗");
    EXPECT_EQ(screen.row_text(0), "");
    EXPECT_EQ(screen.cell(1, 5).ch, 0xE1u);
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 15);
}

TEST(CallerScreen, ReportsColoursAsAnsiIndexesAndPcAttributes) {
    CallerScreen screen(80, 24);
    screen.feed("a\x1b[0;1;33;44mb\x1b[0;31;47mc\x1b[0md");
    struct {
        int col, fg, bg;
        bool bold;
        uint8_t pc;
    } cases[] = {
        {0, 7, 0, false, 0x07},  // the terminal's default colours
        {1, 3, 4, true, 0x1E},   // bright yellow on blue
        {2, 1, 7, false, 0x74},  // red on grey
        {3, 7, 0, false, 0x07},
    };
    for (const auto& c : cases) {
        ScreenCell cell = screen.cell(0, c.col);
        EXPECT_EQ(cell.fg, c.fg) << c.col;
        EXPECT_EQ(cell.bg, c.bg) << c.col;
        EXPECT_EQ(cell.bold, c.bold) << c.col;
        EXPECT_EQ(cell.pc_attribute(), c.pc) << c.col;
    }
}

TEST(CallerScreen, AnswersTheCursorPositionRequestAtItsOwnSize) {
    CallerScreen screen(132, 50);
    screen.feed("\x1b[255;255H\x1b[6n");
    EXPECT_EQ(screen.take_replies(), "\x1b[50;132R");
    EXPECT_EQ(screen.take_replies(), "");
}
