// The caller's end of a socket pair, read as a terminal that always keeps
// up, on a thread of its own, so a render of any size never waits on the
// test; it hands out what the door sent one render at a time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class RenderTap {
   public:
    RenderTap(int peer_fd, int door_fd);
    ~RenderTap();
    RenderTap(const RenderTap&) = delete;
    RenderTap& operator=(const RenderTap&) = delete;

    // What the door has sent since the last call. Call right after a render:
    // a mark sent behind it says where it ends (the door never sends it).
    // False when the mark does not come back within 30 seconds.
    bool take(std::string& bytes);

   private:
    void read_all();

    int peer_fd_;
    int door_fd_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool stop_ = false;
};
