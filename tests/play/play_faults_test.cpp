// A visit, in process, when a peer misbehaves: the game resetting the
// connection in the middle of a compressed stream, a game that stops
// reading while the caller types, and a caller whose terminal stops reading
// while the game floods it. The fake clock runs the minute-long waits in
// moments; the game is a scripted loopback server.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "game/mccp.h"
#include "play/play_fixture.h"
#include "support/script_server.h"

namespace {

const std::string kClosedNotice = "[The game closed the connection.]";
const std::string kPressAKey = "Press a key...";

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int b : values) out += static_cast<char>(b);
    return out;
}

class PlayFaultTest : public DoorStateTest {
   protected:
    // A server section "game" on the port, with no limits.
    void set_up(int port) {
        configure("Idle=0\n[game]\nName=Test MUD\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                  "\n");
        set_current_server(find_server("game"));
        ASSERT_NE(current_server(), nullptr);
    }

    // The visit's summary line in the log; empty when there is none.
    std::string summary_line() const {
        for (const std::string& m : log_messages()) {
            if (m.rfind("left ", 0) == 0) return m;
        }
        return "";
    }

    // A caller-side step failed: the caller hangs up so that the visit ends.
    void hang_up_after_failure(const char* what) {
        ADD_FAILURE() << "the caller never saw " << what << ":\n" << tap.output();
        shutdown(caller.peer_fd(), SHUT_WR);
    }
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

// The game's connection breaks with a reset while its MCCP2 stream is
// running, between two compressed pieces or inside one: the visit ends as
// the game closing it, with its notice, and zlib's inflate state is given
// back; nothing calls the data damaged.
TEST_F(PlayFaultTest, AResetInTheMiddleOfACompressedStreamEndsTheVisitAsAClose) {
    const struct {
        const char* where;
        bool inside_a_piece;
    } cases[] = {{"between two pieces", false}, {"inside a piece", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        start_over();
        ScriptServer game;
        set_up(game.port());
        Deflater deflater;
        const std::string welcome = std::string("Welcome, ") + c.where;
        const std::string first = deflater.compress(welcome + "\r\n");
        std::string more;
        for (int i = 0; i < 60; ++i) more += "Line " + std::to_string(i) + " of the long room.\r\n";
        const std::string piece = deflater.compress(more);
        game.send(bytes({255, 251, 86}))
            .expect(bytes({255, 253, 86}))
            .send(kMccpStart + first)
            .wait_go();
        if (c.inside_a_piece) game.send(piece.substr(0, piece.size() / 2));
        game.reset();
        game.start();
        std::thread caller_side([&] {
            if (!tap.wait_for(welcome)) hang_up_after_failure("the compressed text");
            game.go();
        });
        run_play_loop();
        caller_side.join();

        EXPECT_EQ(play_visit.end_reason, EndReason::GameClosed);
        EXPECT_FALSE(mccp.mccp_on);
        EXPECT_EQ(mccp.stream.state, nullptr) << "the inflate state was not ended";
        const std::vector<std::string> lines = scrollback_lines();
        EXPECT_TRUE(contains(lines, welcome));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3], kClosedNotice);
        EXPECT_EQ(lines[lines.size() - 2], kPressAKey);
        EXPECT_EQ(log_text().find("mccp2"), std::string::npos) << log_text();
        EXPECT_NE(summary_line().find("(game closed the connection)"), std::string::npos)
            << summary_line();
        EXPECT_NE(caller_got().find(kClosedNotice), std::string::npos);
        folder.write("taliver.log", "");
    }
}

// The game stops reading while the caller goes on typing long lines: once
// the game's side is full, a send waits out its 15 seconds (timed exactly in
// game_send_test.cpp) and gives up, and the visit ends as the game having
// stopped reading, neither hanging nor dropping the caller: the caller sees
// the game's connection is over. The history is still saved.
TEST_F(PlayFaultTest, AGameThatStopsReadingWhileTheCallerTypesIsGivenUp) {
    ScriptServer game(4096);
    set_up(game.port());
    // The game takes 150 lines before it stops reading, so the door has
    // sent more than its history holds whatever the sockets' buffers take.
    game.send("Hi\r\n").expect("say 149 ", 60000).stop_reading().wait_go();
    game.start();
    std::atomic<bool> visit_over{false};
    // Types 1000-character lines, each different, until the visit is over.
    std::thread typist([&] {
        if (!tap.wait_for("Hi")) {
            hang_up_after_failure("the game's greeting");
            return;
        }
        std::string typed;
        for (int line = 0; !visit_over;) {
            if (typed.empty()) {
                typed = "say " + std::to_string(line++) + " ";
                typed.resize(1000, 'x');
                typed += '\r';
            }
            ssize_t n =
                send(caller.peer_fd(), typed.data(), typed.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                typed.erase(0, static_cast<size_t>(n));
            } else {
                pollfd pfd{caller.peer_fd(), POLLOUT, 0};
                poll(&pfd, 1, 20);
            }
        }
    });
    run_play_loop();
    visit_over = true;
    typist.join();
    game.go();

    EXPECT_EQ(play_visit.end_reason, EndReason::GameStoppedReading);
    EXPECT_TRUE(game_send.game_gone);
    EXPECT_TRUE(logged("game not taking data for 15 s")) << log_text();
    EXPECT_NE(summary_line().find("(game stopped reading)"), std::string::npos) << summary_line();
    EXPECT_FALSE(logged("caller not taking data for 60 s")) << log_text();
    EXPECT_TRUE(tap.wait_for(kClosedNotice));
    EXPECT_TRUE(tap.wait_for(kPressAKey));
    // The newest hundred lines typed, oldest first.
    const std::string history = read_file(history_path());
    EXPECT_EQ(history.rfind("say ", 0), 0u) << history.substr(0, 80);
    size_t count = 0;
    for (char c : history) count += c == '\n';
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(game.failure(), "");
}

// The caller's terminal stops reading while the game floods the screen:
// once the caller's socket is full, a flush that moves nothing for 60
// seconds drops the caller, and the visit ends as a hang-up with the
// history saved and the summary logged. The game floods for as long as the
// visit lasts, a screenful each time the door has drawn the last one, so
// the caller's socket fills whatever its size and however the threads run:
// being dropped is the only way this visit can end.
TEST_F(PlayFaultTest, ACallerWhoStopsReadingWhileTheGameFloodsIsDroppedAfterAMinute) {
    ScriptServer game;
    set_up(game.port());
    // The door has drawn something since the last question: the bytes
    // waiting unread in the caller's socket have grown.
    auto drawn = [fd = caller.peer_fd(), waiting = 0]() mutable {
        int now = 0;
        ioctl(fd, FIONREAD, &now);
        const bool grown = now > waiting;
        waiting = now;
        return grown;
    };
    game.send("Hi\r\n").expect("look\r\n").flood(combat_block, drawn);
    game.start();
    caller.shrink_buffers();
    std::thread caller_side([&] {
        if (!tap.wait_for("Ctrl-Q: leave the game.") || !tap.wait_for("Hi")) {
            hang_up_after_failure("the start of the visit");
            return;
        }
        tap.stop_reading();
        caller.send("look\r");
    });
    run_play_loop();
    caller_side.join();

    EXPECT_EQ(play_visit.end_reason, EndReason::CallerHungUp);
    EXPECT_TRUE(caller_gone());
    EXPECT_TRUE(logged("caller not taking data for 60 s")) << log_text();
    EXPECT_NE(summary_line().find("(caller hung up)"), std::string::npos) << summary_line();
    EXPECT_EQ(read_file(history_path()), "look\n");
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
}

}  // namespace
