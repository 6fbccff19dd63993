// A game server for tests: it listens on 127.0.0.1 (or ::1) at a free port, accepts
// the door's connection and plays a fixed script on its own thread (send
// these bytes, expect those, close...), while recording every byte the door
// sends so that a test can compare them byte for byte.
//
// In-process tests connect with connect_client() and make the socket the game
// socket; whole-door tests write port() into the door's taliver.ini. Build
// the script first, then start(); the steps run one after the other. The
// first step that fails (an expectation not met by its deadline, a send that
// cannot finish) ends the script and is reported by failure().
//
//     ScriptServer game;
//     game.send("\xff\xfb\x01").expect("\xff\xfd\x01").send("Password: ").wait_closed();
//     game.start();
//     ...
//     EXPECT_TRUE(game.wait_finished());
//     EXPECT_EQ(game.failure(), "");
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ports.h"

// IAC SB 86 IAC SE: the game's announcement that what follows is compressed.
extern const std::string kMccpStart;

// A screenful of a fight for a flood: thirty lines "Block <block>, line
// <i>: the orc swings at you.", each ended by CR LF.
std::string combat_block(int block);

// How long a step waits for the door unless the test says otherwise.
constexpr int kStepDeadlineMs = 10000;

// A zlib stream as a game compresses its output with MCCP2 (default 15-bit
// window, zlib header). Every piece is flushed, so the door can inflate all
// of it as soon as it arrives.
class Deflater {
   public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // text compressed and sync-flushed; the first piece carries the zlib header.
    std::string compress(const std::string& text);
    // The rest of text and the end of the stream (Z_FINISH).
    std::string finish(const std::string& text = "");

   private:
    std::string deflate_piece(const std::string& text, int flush);
    z_stream stream_;
};

class ScriptServer {
   public:
    // receive_buffer > 0 shrinks the receive buffer of the accepted
    // connection, so that a server that stops reading soon stops the door.
    // The server listens on 127.0.0.1, or on ::1.
    explicit ScriptServer(int receive_buffer = 0, Loopback where = Loopback::V4);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }

    // ---- Script steps; add them before start().
    // Sends bytes in one write (as one block, as far as TCP keeps it so);
    // fails when the door has not taken them all within deadline_ms.
    ScriptServer& send(const std::string& bytes, int deadline_ms = kStepDeadlineMs);
    // Sends IAC SB 86 IAC SE and, in the same write, text compressed by a
    // new zlib stream; later compressed steps continue that stream.
    ScriptServer& compress_start(const std::string& text = "");
    // Sends text compressed in the running stream.
    ScriptServer& send_compressed(const std::string& text);
    // Ends the running stream (text compressed first) and sends plain_after,
    // uncompressed, in the same write.
    ScriptServer& compress_end(const std::string& text = "", const std::string& plain_after = "");
    // Sends damaged compressed data in the running stream (a block of the
    // reserved type, which zlib rejects as "invalid block type"), then
    // plain_after in the same write. The stream is over on the server's side.
    ScriptServer& send_corrupt(const std::string& plain_after = "");
    // Waits until the door has sent bytes, searching what it sent since the
    // previous expectation matched; fails when deadline_ms passes first.
    ScriptServer& expect(const std::string& bytes, int deadline_ms = kStepDeadlineMs);
    // Waits until the door closes the connection. After stop_reading the
    // door's close shows only once the bytes queued before it are read, so
    // a door whose sends have backed up is seen closing only when it resets.
    ScriptServer& wait_closed(int deadline_ms = kStepDeadlineMs);
    // Waits until the test calls go(), reading the door all the while.
    ScriptServer& wait_go();
    // Floods the door without end: sends block(0), block(1), ..., each once
    // ready() (asked on the server's thread) says the door has dealt with
    // the one before, until the door closes the connection. Should the door
    // do neither within deadline_ms, the step fails and closes the
    // connection, so the door is not left waiting for more.
    ScriptServer& flood(std::function<std::string(int)> block, std::function<bool()> ready,
                        int deadline_ms = kStepDeadlineMs);
    // Closes the connection the ordinary way (FIN).
    ScriptServer& close();
    // Closes the connection with a reset (RST: SO_LINGER with time 0).
    ScriptServer& reset();
    // Reads nothing more from the door, so its sends back up.
    ScriptServer& stop_reading();
    // Closes the connection if it is open and accepts the door's next one.
    ScriptServer& accept_next();

    // Accepts the first connection and runs the script on the server's thread.
    void start();
    // Lets a wait_go step go on.
    void go();

    // ---- For the test.
    // A connected client socket, non-blocking and close-on-exec, for
    // in-process tests to use as the game socket; -1 on failure. For a
    // server on 127.0.0.1 only.
    int connect_client() const;
    // Waits until the door has sent bytes (anywhere in the record).
    bool wait_received(const std::string& bytes, int timeout_ms = kStepDeadlineMs);
    // Waits until the door has closed its end.
    bool wait_door_closed(int timeout_ms = kStepDeadlineMs);
    // Waits until every step has run or one has failed.
    bool wait_finished(int timeout_ms = kStepDeadlineMs);
    // Every byte the door has sent so far, over all its connections.
    std::string received() const;
    // The first failed step, described; empty when none has failed.
    std::string failure() const;

   private:
    enum class StepKind {
        Send,
        Expect,
        WaitClosed,
        WaitGo,
        Flood,
        Close,
        Reset,
        StopReading,
        AcceptNext
    };
    struct Step {
        StepKind kind;
        std::string bytes;
        int deadline_ms;
        std::function<std::string(int)> block;  // Flood only
        std::function<bool()> ready;            // Flood only
    };

    ScriptServer& add(StepKind kind, const std::string& bytes = "",
                      int deadline_ms = kStepDeadlineMs);
    void run();
    bool run_step(const Step& step);
    bool run_flood(const Step& step);
    bool accept_connection();
    void drop_connection(bool with_reset);
    bool send_all(const std::string& bytes, int deadline_ms);
    // Reads the door until done() is true, the deadline passes or the server
    // stops; gives done()'s last answer. done() is asked again after every
    // read, and every recheck_ms besides when it watches something other
    // than the connection.
    template <typename Done>
    bool pump(int deadline_ms, Done done, int recheck_ms = -1);
    void read_available();
    void fail(const std::string& why);
    bool stopping() const;

    int listen_fd_ = -1;
    int connection_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that wakes the thread when the server stops
    int port_ = 0;
    int receive_buffer_ = 0;
    bool reading_ = true;
    size_t expect_from_ = 0;  // where the next expectation starts searching
    std::vector<Step> steps_;
    std::unique_ptr<Deflater> deflater_;  // the running compressed stream, while building
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    std::string failure_;
    bool door_closed_ = false;
    bool finished_ = false;
    bool go_ = false;
    bool stop_ = false;
};
