#include "input/password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_link_fixture.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/input_fixture.h"
#include "input/send_line.h"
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

// The guard's tests need the telnet engine, a game socket for its answers
// and the line editor for the lines the caller sends.
class PasswordGuardTest : public GameLinkTest {
   protected:
    void SetUp() override {
        GameLinkTest::SetUp();
        line_editor_reset();
        password_guard_reset();
    }
    void TearDown() override {
        password_guard_reset();
        line_editor_reset();
        GameLinkTest::TearDown();
    }
};

// One thing that happens in a row of the guard's table.
struct GuardStep {
    enum Kind { FromGame, Look, Sends, Waits } kind;
    std::string text;  // the game's bytes, through the telnet engine; or the line sent
    uint32_t ms;
};

GuardStep from_game(const std::string& data) {
    return {GuardStep::FromGame, data, 0};
}
GuardStep sends(const std::string& line) {
    return {GuardStep::Sends, line, 0};
}
GuardStep waits(uint32_t ms) {
    return {GuardStep::Waits, "", ms};
}
// The play loop's look after a block from the game.
const GuardStep kLook = {GuardStep::Look, "", 0};

const std::string kGa = bytes({255, 249});
const std::string kEor = bytes({255, 239});
const std::string kWillEcho = bytes({255, 251, 1});
const std::string kWillEor = bytes({255, 251, 25});

struct GuardCase {
    const char* name;
    std::vector<GuardStep> steps;  // after "north" a minute ago and "hunter2" a second ago
    std::vector<std::string> history;
};

const GuardCase kGuardCases[] = {
    // The lines of the last five seconds are forgotten when password mode begins...
    {"the game says WILL ECHO", {from_game(kWillEcho)}, {"north"}},
    {"GA after a password prompt", {from_game("Password: " + kGa)}, {"north"}},
    {"EOR after a password prompt", {from_game("Enter your password: " + kEor)}, {"north"}},
    {"GA after a bare prompt under the question", {from_game("Password:\r\n> " + kGa)}, {"north"}},
    {"the play loop sees a password prompt", {from_game("Password: "), kLook}, {"north"}},
    {"and sees it again after a line of its own",
     {from_game("Password: "), kLook, from_game("\r\nWelcome!\r\n"), kLook, sends("look"),
      from_game("Password: "), kLook},
     {"north"}},
    // ...and only then.
    {"a password prompt not looked at yet", {from_game("Password: ")}, {"north", "hunter2"}},
    {"GA after an ordinary prompt", {from_game("Name: " + kGa), kLook}, {"north", "hunter2"}},
    {"the game says WILL EOR", {from_game(kWillEor), kLook}, {"north", "hunter2"}},
    {"a line five seconds old", {waits(4000), from_game(kWillEcho)}, {"north", "hunter2"}},
    // A sent line that is, or may hold, a secret is never stored.
    {"a line typed while the game echoes", {from_game(kWillEcho), sends("hunter3")}, {"north"}},
    {"a line typed at a password prompt",
     {from_game("Password: "), sends("hunter3")},
     {"north", "hunter2"}},
    {"a login", {sends("connect bob hunter3")}, {"north", "hunter2"}},
    {"a password named in lower case", {sends("my password is hunter3")}, {"north", "hunter2"}},
    {"a password named in any case", {sends("My PassWord: hunter3")}, {"north", "hunter2"}},
    {"a passphrase", {sends("passphrase hunter3")}, {"north", "hunter2"}},
    {"the Spanish word",
     {sends("mi contrase\xA4"
            "a: hunter3")},
     {"north", "hunter2"}},
    {"a plain command", {sends("look")}, {"north", "hunter2", "look"}},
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

TEST_F(PasswordGuardTest, TheHistoryKeepsNoSecret) {
    for (const GuardCase& c : kGuardCases) {
        SCOPED_TRACE(c.name);
        start_visit();
        line_editor_reset();
        password_guard_reset();
        history_add("north");
        clock_advance(60000);
        history_add("hunter2");
        clock_advance(1000);
        for (const GuardStep& step : c.steps) {
            switch (step.kind) {
                case GuardStep::FromGame:
                    feed(step.text);
                    break;
                case GuardStep::Look:
                    password_guard_look();
                    break;
                case GuardStep::Sends:
                    set_input_line(step.text.c_str());
                    send_line();
                    break;
                case GuardStep::Waits:
                    clock_advance(step.ms);
                    break;
            }
        }
        EXPECT_EQ(history_entries(), c.history);
        game_got();
    }
}
