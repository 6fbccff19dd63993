// Shared set-up for the telnet engine and MCCP2 tests: a clean game link on
// an 80 by 24 screen, the door's end of a socketpair as the game socket, a
// server entry of the test's own as the current server and a log folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "platform/clock.h"
#include "support/door_state.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"
#include "terminal/terminal_fixture.h"

// A byte string from a list of byte values, for telnet commands.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

class GameLinkTest : public ::testing::Test {
   protected:
    void SetUp() override { start_visit(); }

    void TearDown() override {
        reset_door_state();
        clock_use_real();
        close_pair();
    }

    // Everything a new visit starts with, on a fresh socketpair.
    void start_visit(int width = 80, int height = 24) {
        close_pair();
        clock_use_fake(1000000);
        reset_door_state(width, height);
        startup_set_exe_folder((folder.path() + "/").c_str());
        server = ServerEntry{};
        copy_name(server.section, "game");
        server.mccp = true;
        server.gmcp = true;
        server.msdp = true;
        server.charset = Charset::Utf8;
        set_current_server(&server);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        game_socket_set(pair[0]);
    }

    void turn_debug_log_on() {
        folder.write("taliver.ini", "[taliver]\nDebug=1\n");
        load_server_list();
        ASSERT_TRUE(server_list.debug_log);
        set_current_server(&server);
    }

    // Every byte one at a time through the engine.
    void feed(const std::string& data) {
        for (unsigned char c : data) telnet_feed(c);
    }

    // One received block through the inflater and the engine.
    void feed_block(const std::string& data) { feed_game_data(data.data(), data.size()); }

    // What the game end holds right now: the door's sends are complete when
    // send_to_game returns.
    std::string game_got() { return read_now(pair[1]); }

    // The scrollback's lines joined with "|", the trailing empty line left out.
    static std::string screen_text() {
        std::vector<std::string> lines = all_lines();
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "|" : "") + lines[i];
        return text;
    }

    std::string log_text() const { return folder.read("taliver.log"); }

    static void copy_name(char* out, const char* name) {
        size_t i = 0;
        for (; name[i] != '\0'; ++i) out[i] = name[i];
        out[i] = '\0';
    }

    void close_pair() {
        for (int& fd : pair) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    TempFolder folder;
    ServerEntry server{};
    int pair[2] = {-1, -1};
};
