// Shared set-up for the tests of connecting to a game: a server entry of
// the test's own as the current server, a log folder, a caller on a
// socketpair, and a terminal that presses a key once text has appeared.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "play/limits.h"
#include "support/caller_pair.h"
#include "support/door_state.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"

inline const std::string kScreenEnglish =
    "\x1b[0m\x1b[2J\x1b[1;1H\r\n \x1b[1;37mConnecting to Test MUD...\x1b[0m\r\n (Ctrl-Q gives up)";
inline const std::string kFailureEnglish =
    "\r\n\r\n \x1b[1;31mThe game isn't answering. Please try again later.\x1b[0m\r\n\r\n Press a "
    "key...";

// Plays the caller's terminal: a socket tap reads what the door shows, and
// once text has appeared a thread of its own presses key.
class Terminal {
   public:
    Terminal(CallerPair& caller, std::string text, std::string key)
        : tap_(caller.peer_fd()), presser_([this, &caller, text, key] {
              tap_.wait_for(text);
              caller.send(key);
          }) {}
    // Everything the door showed; waits for the key to have been pressed.
    std::string seen() {
        if (presser_.joinable()) presser_.join();
        return tap_.output();
    }
    ~Terminal() { seen(); }

   private:
    SocketTap tap_;
    std::thread presser_;
};

class ConnectTest : public ::testing::Test {
   protected:
    void SetUp() override {
        startup_set_exe_folder((folder.path() + "/").c_str());
        memset(&entry, 0, sizeof entry);
        strcpy(entry.section, "test");
        strcpy(entry.name, "Test MUD");
        strcpy(entry.host, "127.0.0.1");
        entry.mccp = entry.gmcp = entry.msdp = true;
        entry.tls_verify = true;
        set_current_server(&entry);
        ignore_sigpipe();  // as the door does when it starts
    }
    void TearDown() override {
        game_socket_close();
        clock_use_real();
        reset_door_state();
    }
    // For the tests of connects that never complete: the fake clock runs
    // their 100 ms polls and 20-second limits in moments.
    void use_fake_clock() {
        clock_use_fake(5000000);
        limits_start(tick_now());
    }
    std::string log() const { return folder.read("taliver.log"); }

    TempFolder folder;
    ServerEntry entry;
    CallerPair caller;
};
