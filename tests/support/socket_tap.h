// The far end of a socket, read on a thread of its own as a terminal (or a
// game) that always keeps up: whatever the door sends is taken off the socket
// at once, so the door never waits on the test, and kept until the test
// looks at it. A test waits for some text, for a number of bytes, or takes
// what came one piece at a time (one render, one screen) with a mark sent
// behind it; it can also make the terminal stop reading, as a stalled link.
// The waits end on what has arrived, or after a deadline that only a real
// fault reaches.
//
// read_now() is the plain drain without a thread: what a socket holds now.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

constexpr int kTapDeadlineMs = 30000;

class SocketTap {
   public:
    explicit SocketTap(int fd);
    ~SocketTap();
    SocketTap(const SocketTap&) = delete;
    SocketTap& operator=(const SocketTap&) = delete;

    // Waits until text has come, anywhere in what is kept.
    bool wait_for(const std::string& text, int deadline_ms = kTapDeadlineMs);

    // Waits until at least count bytes are kept.
    bool wait_for_size(size_t count, int deadline_ms = kTapDeadlineMs);

    // Everything kept: what has come and not been taken.
    std::string output();

    // Sends a mark into door_fd, the door's end of the socket, and gives
    // everything that came before it, which is taken out of what is kept
    // (the mark too). Call it once the door has sent a piece: what the piece
    // is comes out whole. The door never sends the mark's control bytes.
    // False when the mark does not come back before the deadline.
    bool take(int door_fd, std::string& piece);

    // The terminal stops reading for good, as a stalled link does: what the
    // door sends from now on piles up in the socket. Nothing is read once
    // this returns.
    void stop_reading();

   private:
    void run();
    void wake();

    int fd_;
    int wake_fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string kept_;
    bool reading_ = true;
    bool ended_ = false;  // the socket closed or failed: nothing more comes
    bool stop_ = false;
    std::thread thread_;
};

// Everything the socket holds right now; never waits. A send on a local
// socket is whole in the other end when it returns, so this is what the
// door has sent so far.
std::string read_now(int fd);
