#include "input/send_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/server_list.h"
#include "input/input_fixture.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

namespace {

constexpr uint8_t kEcho = 14;

// The door's end of a socketpair is the game socket; the test reads what the
// game receives on the other end.
class SendLineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        server = ServerEntry{};
        set_current_server(&server);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        game_socket_set(pair[0]);
    }
    void TearDown() override {
        reset_door_state();
        for (int fd : pair) {
            if (fd >= 0) close(fd);
        }
    }

    // What the game has received: the door's sends are complete when
    // send_to_game returns.
    std::string game_receives() { return read_now(pair[1]); }

    void enter(const std::string& text) {
        type(text);
        editor_key(KeyEnter);
    }

    ServerEntry server{};
    int pair[2] = {-1, -1};
};

// The attributes of the current line's first n cells.
std::vector<int> attributes_of(const Cell* cells, int n) {
    std::vector<int> attributes;
    for (int x = 0; x < n; ++x) attributes.push_back(cells[x].attribute);
    return attributes;
}

}  // namespace

TEST_F(SendLineTest, TheLineGoesOutInTheGamesCharacterSet) {
    struct Case {
        Charset charset;
        std::string typed;
        std::string sent;
    } cases[] = {
        {Charset::Utf8, "\x82", "\xC3\xA9\r\n"},
        {Charset::Latin1, "\x82", "\xE9\r\n"},
        {Charset::Cp437, "\x82", "\x82\r\n"},
        {Charset::Utf8, "say \xB3", "say \xE2\x94\x82\r\n"},
        {Charset::Latin1, "\x98", "\xFF\xFF\r\n"},
        {Charset::Latin1, "\xB3", "?\r\n"},
        {Charset::Utf8, "", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        server.charset = c.charset;
        enter(c.typed);
        EXPECT_EQ(game_receives(), c.sent);
    }
}

TEST_F(SendLineTest, AFullLineInTheWidestEncodingGoesOutWhole) {
    server.charset = Charset::Utf8;
    type(std::string(1000, '\xB3'));
    editor_key(KeyEnter);
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "\xE2\x94\x82";
    expected += "\r\n";
    EXPECT_EQ(game_receives(), expected);
}

TEST_F(SendLineTest, TheLineIsEchoedInYellowAfterThePrompt) {
    feed_chars("You are in a room.\r\n> ");
    enter("look");
    EXPECT_EQ(game_receives(), "look\r\n");
    EXPECT_EQ(all_lines(), std::vector<std::string>({"You are in a room.", "> look", ""}));
    const Cell* echoed = scrollback_line(1);
    EXPECT_EQ(attributes_of(echoed, 6), std::vector<int>({7, 7, kEcho, kEcho, kEcho, kEcho}));
    EXPECT_FALSE(scrollback.skip_next_lf) << "the game did not end its prompt with GA";
    // So the game's own line end starts the next line of its text.
    feed_chars("\r\nYou see nothing.\r\n");
    EXPECT_EQ(all_lines(), std::vector<std::string>(
                               {"You are in a room.", "> look", "", "You see nothing.", ""}));
}

TEST_F(SendLineTest, AfterAPromptEndedWithGaTheGamesNextLineFeedIsSwallowed) {
    feed_chars("> ");
    scrollback_set_prompt_pending(true);  // the telnet engine saw IAC GA
    enter("look");
    EXPECT_FALSE(scrollback.prompt_pending);
    EXPECT_TRUE(scrollback.skip_next_lf);
    feed_chars("\r\nYou see nothing.\r\n");
    EXPECT_EQ(all_lines(), std::vector<std::string>({"> look", "You see nothing.", ""}));
}

TEST_F(SendLineTest, AnEmptyLineBreaksTheLineOnlyAfterAPrompt) {
    struct Case {
        const char* name;
        const char* game_text;
        bool ga;
        int lines_after;
        bool skip_next_lf;
    } cases[] = {
        {"nothing on the line", "Hello\r\n", false, 2, false},
        {"a two-character prompt ended with GA", "> ", true, 2, true},
        {"a prompt without GA", "> ", false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        game_socket_set(pair[0]);
        feed_chars(c.game_text);
        scrollback_set_prompt_pending(c.ga);
        editor_key(KeyEnter);
        EXPECT_EQ(game_receives(), "\r\n");
        EXPECT_EQ(scrollback.line_count, c.lines_after);
        EXPECT_EQ(scrollback.write_column, 0);
        EXPECT_EQ(scrollback.skip_next_lf, c.skip_next_lf);
        EXPECT_EQ(command_history.count, 0);
    }
}

TEST_F(SendLineTest, ASecretLineIsSentButNeitherShownNorKept) {
    struct Case {
        const char* name;
        bool echo;
        const char* game_text;
        std::vector<std::string> lines;
    } cases[] = {
        {"the game performs echo", true, "What is your word? ", {"What is your word?", ""}},
        {"a password prompt shows", false, "Enter your PassWord: ", {"Enter your PassWord:", ""}},
        {"a bare prompt under the question", false, "Password:\r\n> ", {"Password:", ">", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        game_socket_set(pair[0]);
        set_server_echo(c.echo);
        feed_chars(c.game_text);
        enter("hunter2");
        EXPECT_EQ(game_receives(), "hunter2\r\n");
        EXPECT_EQ(all_lines(), c.lines);
        EXPECT_TRUE(scrollback.skip_next_lf);
        EXPECT_EQ(command_history.count, 0);
        set_server_echo(false);
    }
}

TEST_F(SendLineTest, LoginsAndPasswordsStayOutOfTheHistory) {
    struct Case {
        const char* line;
        bool stored;
    } cases[] = {
        {"connect bob secret", false},
        {"CONNECT bob secret", false},
        {"Create bob secret", false},
        {"con bob secret", false},
        {"CoN bob", false},
        {"my password is x", false},
        {"MY PASSWORD IS X", false},
        {"Password is x", false},
        {"connection", true},
        {"con", true},
        {"look", true},
        {"say hi to connect bob", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reset_door_state();
        game_socket_set(pair[0]);
        enter(c.line);
        EXPECT_EQ(game_receives(), std::string(c.line) + "\r\n");
        EXPECT_EQ(all_lines()[0], c.line) << "every line is echoed";
        EXPECT_EQ(command_history.count, c.stored ? 1 : 0);
    }
}

TEST_F(SendLineTest, SendingEmptiesTheLineAndReturnsToTheNewestText) {
    for (int i = 0; i < 60; ++i) feed_chars("line\r\n");
    history_add("north");
    history_end_browsing();
    editor_key(KeyPageUp);
    ASSERT_GT(scrollback.view_offset, 0);
    editor_key(KeyUp);
    type(" more");
    set_input_scroll(3);
    render_requests_reset();
    editor_key(KeyEnter);
    EXPECT_EQ(game_receives(), "north more\r\n");
    EXPECT_EQ(input_text(), "");
    EXPECT_EQ(line_editor.input_cursor, 0);
    EXPECT_EQ(line_editor.input_scroll, 0);
    EXPECT_EQ(std::string(line_editor.input_line, sizeof line_editor.input_line),
              std::string(sizeof line_editor.input_line, '\0'));
    EXPECT_EQ(scrollback.view_offset, 0);
    EXPECT_TRUE(render_requests.screen_dirty);
    EXPECT_EQ(history_entries(), std::vector<std::string>({"north", "north more"}));
    EXPECT_EQ(command_history.browse_index, 2);
}

TEST_F(SendLineTest, ALineTheGameCannotTakeIsStillEchoedAndKept) {
    TempFolder folder;
    startup_set_exe_folder((folder.path() + "/").c_str());
    close(pair[1]);
    pair[1] = -1;
    enter("look");
    EXPECT_TRUE(game_send.game_gone);
    EXPECT_NE(folder.read("taliver.log").find(": game's socket: send error "), std::string::npos);
    EXPECT_EQ(all_lines()[0], "look");
    EXPECT_EQ(history_entries(), std::vector<std::string>({"look"}));
}
