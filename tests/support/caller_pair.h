// An in-process caller for tests of the caller link and everything built on
// it: a socketpair whose one end becomes the door's caller socket (through
// drop_file_set) while the test plays the caller's terminal on the other.
// Creating one resets the door's whole state (support/door_state.h), so a
// test starts clean.
#pragma once

#include <string>

class CallerPair {
   public:
    CallerPair();
    ~CallerPair();
    CallerPair(const CallerPair&) = delete;
    CallerPair& operator=(const CallerPair&) = delete;

    int door_fd() const { return door_fd_; }
    int peer_fd() const { return peer_fd_; }

    // Puts the door's whole state back to a fresh start, on a screen of the
    // size given, with this pair still the caller's link.
    void start_over(int screen_width = 80, int screen_height = 24);

    // Sends bytes as the caller's terminal.
    void send(const std::string& bytes);

    // Everything the door has sent that has not been read yet; never waits.
    // A test that lets the door send more than the socket holds reads the
    // caller's end with a SocketTap (support/socket_tap.h) instead.
    std::string received();

    // The caller hangs up: the test's end is closed.
    void hang_up();

    // Makes both socket buffers small, so a caller who does not read fills
    // them after a few kilobytes.
    void shrink_buffers();

   private:
    int door_fd_ = -1;
    int peer_fd_ = -1;
};
