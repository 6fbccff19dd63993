#include "input/password.h"

#include <gtest/gtest.h>

#include <string>

#include "game/gmcp.h"
#include "game/telnet.h"
#include "terminal/terminal_fixture.h"

namespace {

class PasswordTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }
};

struct PromptCase {
    const char* name;
    const char* game_text;  // CP437, as the scrollback receives it
    bool with_vitals;
    bool detected;
};

const PromptCase kPromptCases[] = {
    {"unfinished password line", "Password: ", false, true},
    {"any mixture of case", "Welcome back.\r\nYour PaSsWoRd: ", false, true},
    {"passphrase", "Passphrase: ", false, true},
    {"the same line ended by a line feed", "Password: \r\n", false, false},
    {"the line ended by a line feed and then a CR", "Password: \r\n\r", false, false},
    {"bare prompt under the password line", "Password:\r\n> ", false, true},
    {"bare prompt once vitals have come", "Password:\r\n> ", true, false},
    {"unfinished password line with vitals", "Password: ", true, true},
    {"an empty line is passed over", "Password:\r\n\r\n> ", false, true},
    {"two blank lines are passed over", "Password:\r\n\r\n   \r\n> ", false, true},
    {"three blank lines put it out of reach", "Password:\r\n\r\n\r\n\r\n> ", false, false},
    {"the first visible line above decides", "Password:\r\nWelcome!\r\n> ", false, false},
    {"three visible characters", "Password:\r\n>>> ", false, false},
    {"two visible characters", "Password:\r\n>> ", false, true},
    {"spanish word",
     "contrase\xA4"
     "a:",
     false, true},
    {"spanish word in capitals",
     "CONTRASE\xA5"
     "A: ",
     false, true},
    {"a plain prompt", "Name: ", false, false},
    {"nothing written", "", false, false},
    {"a bare prompt with nothing above", "> ", false, false},
    {"only part of the word", "Passw", false, false},
};

}  // namespace

TEST_F(PasswordTest, PromptsAreJudgedFromTheNewestLines) {
    for (const PromptCase& c : kPromptCases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        if (c.with_vitals) vitals_set("hp", "10");
        feed_chars(c.game_text);
        EXPECT_EQ(password_prompt_detected(), c.detected);
        EXPECT_EQ(password_mode(), c.detected);
    }
}

TEST_F(PasswordTest, OnlyTheCellsBeforeTheWriteColumnOfTheNewestLineCount) {
    // The word stands after the write column: a backspace moved back over it.
    feed_chars("ok password");
    for (int i = 0; i < 9; ++i) scrollback_feed_char(8);
    EXPECT_EQ(scrollback.write_column, 2);
    EXPECT_FALSE(password_prompt_detected());
}

TEST_F(PasswordTest, TheGamesEchoMakesPasswordModeWhateverTheScreenShows) {
    feed_chars("Look around you.\r\n");
    EXPECT_FALSE(password_mode());
    set_server_echo(true);
    EXPECT_TRUE(password_mode());
}

TEST_F(PasswordTest, TheAnswerFollowsTheScrollback) {
    feed_chars("Password: ");
    EXPECT_TRUE(password_mode());
    feed_chars("\r\nWelcome to the game.\r\n> ");
    EXPECT_FALSE(password_mode());
}
