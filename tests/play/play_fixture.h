// Shared set-up for in-process tests of a visit and of the server menu: the
// door's whole process-wide state reset, a taliver.ini and a caller folder
// in a test folder, a caller on a socketpair whose terminal side a
// SocketTap reads (so the door never waits on it, and a test can wait for
// what the caller has been shown), and the fake clock, so that
// minute-long limits pass in moments.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/caller_folder.h"
#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/server_menu.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "platform/files.h"
#include "play/limits.h"
#include "play/play_loop.h"
#include "support/caller_pair.h"
#include "support/door_state.h"
#include "support/fake_clock.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"
#include "support/test_ports.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

constexpr uint32_t kFakeStart = 5000000;

// The door's whole state starts clean: the caller pair resets it when it
// is made, and start_over() does again for each case of a table.
class DoorStateTest : public ::testing::Test {
   protected:
    ~DoorStateTest() override {
        game_socket_close();
        reset_door_state();
    }

    // Everything a visit or the menu reads or changes, back to a fresh start;
    // the caller's link and what its terminal got so far stay.
    void start_over() {
        game_socket_close();
        caller.start_over();
    }

    // Writes taliver.ini (the global settings and the servers), reads it and
    // gives the caller minutes_left of BBS time (0: no limit). The caller's
    // folder is saves/Tester in the test folder.
    void configure(const std::string& ini, int minutes_left = 0) {
        folder.write("taliver.ini", ini);
        startup_set_exe_folder((folder.path() + "/").c_str());
        load_server_list();
        make_folder(folder.file("saves").c_str());
        make_folder(caller_folder_path().c_str());
        set_caller_folder(caller_folder_path().c_str());
        DropFile values = drop_file;
        copy_alias(values.caller_alias, "Tester");
        values.minutes_left = minutes_left;
        values.node_number = 3;
        drop_file_set(values);
    }

    // What the caller has been sent since the last call: the door's queue
    // is flushed and a mark sent behind it, so all of it has arrived once
    // the mark has.
    std::string caller_got() {
        caller_flush();
        std::string got;
        if (!tap.take(caller.door_fd(), got)) {
            ADD_FAILURE() << "the caller's side never got the end mark";
        }
        return got;
    }

    std::string caller_folder_path() const { return folder.file("saves/Tester"); }
    std::string history_path(const std::string& section = "game") const {
        return caller_folder_path() + "/" + section + ".his";
    }
    std::string settings_path() const { return caller_folder_path() + "/settings.ini"; }
    std::string log_text() const { return folder.read("taliver.log"); }

    // The log's lines without their time stamp and node prefix.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        const std::string text = log_text();
        const std::string prefix = " node 3 Tester: ";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            size_t at = line.find(prefix);
            messages.push_back(at == std::string::npos ? line : line.substr(at + prefix.size()));
            start = end + 1;
        }
        return messages;
    }

    bool logged(const std::string& message) const {
        for (const std::string& m : log_messages()) {
            if (m == message) return true;
        }
        return false;
    }

    static void copy_alias(char* out, const char* alias) {
        size_t i = 0;
        for (; alias[i] != '\0'; ++i) out[i] = alias[i];
        out[i] = '\0';
    }

    FakeClock clock{kFakeStart};  // first: the caller pair starts the limits' clocks
    TempFolder folder;
    CallerPair caller;
    SocketTap tap{caller.peer_fd()};  // the caller's terminal
};

// One line of the scrollback as text, trailing blanks cut.
inline std::string scrollback_text(int n) {
    std::string text;
    const Cell* cells = scrollback_line(n);
    for (int x = 0; x < startup.screen_width; ++x) text += static_cast<char>(cells[x].character);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Every scrollback line in use, oldest first.
inline std::vector<std::string> scrollback_lines() {
    std::vector<std::string> lines;
    for (int n = 0; n < scrollback.line_count; ++n) lines.push_back(scrollback_text(n));
    return lines;
}

// One row of what the door believes the caller's screen shows.
inline std::string shown_row(int row) {
    std::string text;
    for (int x = 0; x < startup.screen_width; ++x) {
        text += static_cast<char>(screen_renderer.shown_frame[row][x].character);
    }
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}
