#include "game/game_send.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "caller/caller_output.h"
#include "door/startup.h"
#include "game/connect.h"
#include "platform/clock.h"
#include "support/door_state.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"

namespace {

// The door's end of a socketpair as the game socket; the test plays the game
// on the other end. The log goes to a folder of the test's own.
class GameSendTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        startup_set_exe_folder((folder.path() + "/").c_str());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        game_socket_set(pair[0]);
    }
    void TearDown() override {
        clock_use_real();
        reset_door_state();
        for (int fd : pair) {
            if (fd >= 0) close(fd);
        }
    }

    // What the game end holds right now: the door's sends are complete when
    // send_to_game returns.
    std::string game_got() { return read_now(pair[1]); }

    std::string log_text() const { return folder.read("taliver.log"); }

    TempFolder folder;
    int pair[2] = {-1, -1};
};

std::string pattern(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

}  // namespace

TEST_F(GameSendTest, ASendThatTakesOnlyPartIsContinuedUntilAllIsSent) {
    int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string data = pattern(1 << 20);
    SocketTap game(pair[1]);  // reads as it comes, so the sends can go on
    send_to_game(data.data(), static_cast<long>(data.size()));
    EXPECT_FALSE(game_send.game_gone);
    EXPECT_TRUE(game.wait_for_size(data.size()));
    const std::string got = game.output();
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

TEST_F(GameSendTest, AGameThatStopsReadingIsGivenUpAfterFifteenSeconds) {
    // Near the wrap of the tick, so the budget is measured across it.
    uint32_t start = 0xFFFFFFFFu - 4000u;
    clock_use_fake(start);
    std::string data = pattern(8 << 20);
    send_to_game(data.data(), static_cast<long>(data.size()));
    EXPECT_TRUE(game_send.game_gone);
    uint32_t waited = tick_now() - start;
    EXPECT_GT(waited, 15000u);
    EXPECT_LE(waited, 15500u);
    EXPECT_NE(log_text().find(": game not taking data for 15 s\n"), std::string::npos)
        << log_text();

    // What got through is the start of the data, in order.
    std::string got = game_got();
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);

    // Later calls return at once and send nothing.
    uint32_t before = tick_now();
    send_to_game("look\r\n", 6);
    EXPECT_EQ(tick_now(), before);
    EXPECT_EQ(game_got(), "");
}

TEST_F(GameSendTest, AnyOtherErrorGivesUpAtOnce) {
    struct Case {
        const char* what;
        bool close_game_end;
        bool no_socket;
    };
    const Case cases[] = {
        {"the game hung up", true, false},
        {"there is no game socket", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        clock_use_fake(1000);
        if (c.close_game_end) {
            close(pair[1]);
            pair[1] = -1;
        }
        if (c.no_socket) game_connection_reset();
        send_to_game("look\r\n", 6);
        EXPECT_TRUE(game_send.game_gone);
        EXPECT_EQ(tick_now(), 1000u);
        EXPECT_NE(log_text().find(": game's socket: send error "), std::string::npos) << log_text();
    }
}

TEST_F(GameSendTest, AGoneCallerEndsTheWaitForAFullSocketAtOnce) {
    // The BBS hung up (SIGHUP): a game that takes nothing is not waited for.
    clock_use_fake(1000);
    set_caller_gone();
    std::string data = pattern(8 << 20);
    send_to_game(data.data(), static_cast<long>(data.size()));
    EXPECT_TRUE(game_send.game_gone);
    EXPECT_EQ(tick_now(), 1000u) << "no wait at all";

    // What got through is the start of the data; the log says how much was not sent.
    std::string got = game_got();
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
    const std::string unsent = std::to_string(data.size() - got.size());
    EXPECT_NE(log_text().find(": caller gone: " + unsent + " bytes not sent to the game\n"),
              std::string::npos)
        << log_text();
}

TEST_F(GameSendTest, NothingToSendSendsNothing) {
    game_connection_reset();  // a send would fail and mark the game gone
    send_to_game("x", 0);
    send_to_game("x", -5);
    EXPECT_FALSE(game_send.game_gone);
}

TEST_F(GameSendTest, SubnegotiationFrames) {
    struct Case {
        const char* what;
        uint8_t option;
        std::string payload;
        std::string frame;
    };
    std::string plain(2000, 'a');
    std::string iacs(2000, '\xff');
    std::string late_iac = std::string(1016, 'b') + "\xff" + "ccc";
    const Case cases[] = {
        {"window size 80 by 22", 31, std::string("\0\x50\0\x16", 4),
         std::string("\xff\xfa\x1f\0\x50\0\x16\xff\xf0", 9)},
        {"a 255 in the payload is doubled", 24, std::string("\0A\xffZ", 4),
         std::string("\xff\xfa\x18\0A\xff\xffZ\xff\xf0", 10)},
        {"2,000 plain bytes are cut to 1,017", 201, plain,
         "\xff\xfa\xc9" + plain.substr(0, 1017) + "\xff\xf0"},
        {"2,000 bytes 255 are cut to 509 doubled", 201, iacs,
         "\xff\xfa\xc9" + iacs.substr(0, 1018) + "\xff\xf0"},
        {"a doubled 255 last makes the largest frame", 201, late_iac,
         "\xff\xfa\xc9" + std::string(1016, 'b') + "\xff\xff\xff\xf0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send_subnegotiation(c.option, c.payload.data(), static_cast<long>(c.payload.size()));
        EXPECT_FALSE(game_send.game_gone);
        std::string got = game_got();
        EXPECT_TRUE(got == c.frame)
            << "got " << got.size() << " bytes, expected " << c.frame.size();
    }
}

TEST_F(GameSendTest, SubnegotiationsAreNotSentOnceTheGameIsGone) {
    game_gone_set();
    send_subnegotiation(31, "\0\x50\0\x16", 4);
    EXPECT_EQ(game_got(), "");
}
