#include "game/connect.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect_fixture.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "play/limits.h"
#include "support/caller_pair.h"
#include "support/door_state.h"
#include "support/script_server.h"
#include "support/temp_folder.h"
#include "support/test_ports.h"

TEST_F(ConnectTest, ConnectsToAListeningGame) {
    ScriptServer game;
    game.expect("look\r\n");
    game.start();
    entry.port = game.port();

    EXPECT_EQ(connect_to_game(), ConnectResult::Connected);

    int fd = game_connection.game_socket;
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    int keepalive = 0;
    socklen_t length = sizeof keepalive;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length);
    EXPECT_EQ(keepalive, 1);
    EXPECT_EQ(caller.received(), kScreenEnglish);
    EXPECT_EQ(next_key(), KeyNone);

    ASSERT_EQ(send(fd, "look\r\n", 6, MSG_NOSIGNAL), 6);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    EXPECT_FALSE(folder.exists("taliver.log"));
}

// Keys typed while the door connects are kept, all of them and in order,
// for the input line once the game answers: those it has read by then are
// in typed_ahead, the rest follow from the caller's link. Ctrl-Q and Ctrl-]
// give up, and nothing typed before them is kept; what comes after them is
// for the menu.
TEST_F(ConnectTest, KeysTypedWhileConnectingAreKeptForTheGame) {
    const struct {
        std::string typed;
        ConnectResult result;
        std::vector<KeyCode> keys;  // typed_ahead, then the keys still to be read
    } cases[] = {
        {"look\r", ConnectResult::Connected, {'l', 'o', 'o', 'k', KeyEnter}},
        {"n\x1b[A\r" + std::string(600, 'z'), ConnectResult::Connected, {}},
        {"ab\x11"
         "cd",
         ConnectResult::Cancelled,
         {'c', 'd'}},
        {"ab\x1d", ConnectResult::Cancelled, {}},
        {"", ConnectResult::Connected, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 10));
        ScriptServer game;
        game.start();
        entry.port = game.port();
        use_fake_clock();
        caller.send(c.typed);
        std::vector<KeyCode> expected = c.keys;
        if (c.typed.size() > 600) {
            expected = {'n', KeyUp, KeyEnter};
            expected.insert(expected.end(), 600, 'z');
        }

        EXPECT_EQ(connect_to_game(), c.result);

        if (c.result != ConnectResult::Connected) {
            EXPECT_EQ(typed_ahead.count, 0);
        }
        std::vector<KeyCode> keys(typed_ahead.keys, typed_ahead.keys + typed_ahead.count);
        for (;;) {
            for (KeyCode key = next_key(); key != KeyNone; key = next_key()) keys.push_back(key);
            if (socket_wait(caller.door_fd(), WaitFor::Read, 0) <= 0) break;
            read_caller_input();
        }
        EXPECT_EQ(keys, expected);
        game_socket_close();
        caller.received();
    }
}

TEST_F(ConnectTest, TheConnectingScreenSpeaksTheCallersLanguage) {
    struct Case {
        bool spanish;
        const char* name_es;
        std::string screen;
    };
    const Case cases[] = {
        {false, "MUD de prueba", kScreenEnglish},
        {true, "MUD de prueba",
         "\x1b[0m\x1b[2J\x1b[1;1H\r\n \x1b[1;37mConectando con MUD de prueba...\x1b[0m\r\n (Ctrl-Q "
         "cancela)"},
        {true, "",
         "\x1b[0m\x1b[2J\x1b[1;1H\r\n \x1b[1;37mConectando con Test MUD...\x1b[0m\r\n (Ctrl-Q "
         "cancela)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        ScriptServer game;
        game.start();
        entry.port = game.port();
        strcpy(entry.name_es, c.name_es);
        startup_set_spanish(c.spanish);
        EXPECT_EQ(connect_to_game(), ConnectResult::Connected);
        EXPECT_EQ(caller.received(), c.screen);
        game_socket_close();
    }
}

TEST_F(ConnectTest, ARefusedConnectionIsLoggedAndShowsTheFailureScreen) {
    RefusedPort refusing;
    entry.port = refusing.port();
    Terminal terminal(caller, "Press a key...", "k");

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    EXPECT_EQ(terminal.seen(), kScreenEnglish + kFailureEnglish);
    EXPECT_EQ(game_connection.game_socket, -1);
    std::string expected = " node 0 caller: 127.0.0.1:" + std::to_string(refusing.port()) +
                           ": connect error " + std::to_string(ECONNREFUSED) + "\n";
    EXPECT_NE(log().find(expected), std::string::npos) << log();
}

TEST_F(ConnectTest, TheFailureScreenInSpanishCarriesCp437Accents) {
    RefusedPort refusing;
    entry.port = refusing.port();
    startup_set_spanish(true);
    Terminal terminal(caller, "Presiona una tecla...", "k");

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    std::string seen = terminal.seen();
    std::string failure =
        "\r\n\r\n \x1b[1;31mEl juego no responde. Int\x82ntalo m\xa0s tarde.\x1b[0m\r\n\r\n "
        "Presiona una tecla...";
    ASSERT_GE(seen.size(), failure.size());
    EXPECT_EQ(seen.substr(seen.size() - failure.size()), failure);
}

TEST_F(ConnectTest, AConnectThatFailsAtOnceIsAnErrorNotAConnection) {
    // A broadcast address has no TCP route: connect refuses it before any
    // packet is sent.
    strcpy(entry.host, "255.255.255.255");
    entry.port = 4000;
    use_fake_clock();

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_NE(log().find(": 255.255.255.255:4000: connect error "), std::string::npos) << log();
    EXPECT_EQ(caller.received(), kScreenEnglish + kFailureEnglish);
}

TEST_F(ConnectTest, AGameThatNeverAnswersIsGivenUpAfterTwentySeconds) {
    SilentPort silent;
    entry.port = silent.port();
    use_fake_clock();
    uint32_t start = tick_now();

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_NE(log().find(": 127.0.0.1:" + std::to_string(silent.port()) + ": no answer\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(caller.received(), kScreenEnglish + kFailureEnglish);
    // 20 seconds of polls, then the 30-second wait for a key.
    uint32_t waited = tick_now() - start;
    EXPECT_GE(waited, 20000u + 30000u);
    EXPECT_LT(waited, 20000u + 30000u + 1000u);
}

TEST_F(ConnectTest, CtrlQOrCtrlBracketGivesUpAConnectThatNeverCompletes) {
    SilentPort silent;
    entry.port = silent.port();
    for (const char* keys : {"ab\x11", "\x1d"}) {
        SCOPED_TRACE(keys);
        use_fake_clock();
        uint32_t start = tick_now();
        caller.send(keys);  // earlier keys are thrown away, one per poll

        EXPECT_EQ(connect_to_game(), ConnectResult::Cancelled);

        EXPECT_LT(tick_now() - start, 1000u);
        EXPECT_EQ(game_connection.game_socket, -1);
        EXPECT_EQ(caller.received(), kScreenEnglish);
        EXPECT_EQ(next_key(), KeyNone);
    }
    EXPECT_FALSE(folder.exists("taliver.log"));
}

TEST_F(ConnectTest, CtrlQWaitingWhenTheConnectionSucceedsStillCancels) {
    // A loopback game that accepts at once: the connection normally completes
    // within the first poll. On a very busy machine it may not have; either
    // way the waiting Ctrl-Q cancels. On the fake clock, so that the key
    // poll's one millisecond cannot run out before it has looked at the
    // caller's socket, as it may when a real tick turns over.
    ScriptServer game;
    game.wait_closed();
    game.start();
    entry.port = game.port();
    use_fake_clock();
    caller.send("\x11");

    EXPECT_EQ(connect_to_game(), ConnectResult::Cancelled);

    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_EQ(caller.received(), kScreenEnglish);
}

TEST_F(ConnectTest, ALimitReachedWhileConnectingCancelsSilently) {
    struct Case {
        const char* what;
        int minutes_left;
        uint32_t started_ago;
        int reason;
    };
    const Case cases[] = {
        {"the BBS time is used up", 1, 60000, LimitOutOfTime},
        {"the caller is idle too long", 0, 60 * 60000, LimitIdle},
    };
    SilentPort silent;
    entry.port = silent.port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_fake_clock();
        DropFile values = drop_file;
        values.minutes_left = c.minutes_left;
        drop_file_set(values);
        limits_start(tick_now() - c.started_ago);

        EXPECT_EQ(connect_to_game(), ConnectResult::Cancelled);

        EXPECT_EQ(limits.limit_reason, c.reason);
        EXPECT_EQ(game_connection.game_socket, -1);
        EXPECT_EQ(caller.received(), kScreenEnglish);
    }
    EXPECT_FALSE(folder.exists("taliver.log"));
}

TEST_F(ConnectTest, ACallerWhoHangsUpWhileConnectingCancels) {
    SilentPort silent;
    entry.port = silent.port();
    use_fake_clock();
    // The caller's end stops sending: the door's next read finds the link closed.
    shutdown(caller.peer_fd(), SHUT_WR);

    EXPECT_EQ(connect_to_game(), ConnectResult::Cancelled);

    EXPECT_TRUE(caller_gone());
    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_EQ(caller.received(), kScreenEnglish);
}

TEST_F(ConnectTest, ACallerAlreadyGoneFailsWithoutTryingAnAddress) {
    ScriptServer game;
    game.start();
    entry.port = game.port();
    set_caller_gone();

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_EQ(caller.received(), "");
}

TEST_F(ConnectTest, ANameThatCannotBeFoundIsLoggedAndShowsTheFailureScreen) {
    // A label longer than the 63 bytes DNS allows: the resolver refuses the
    // name itself, without asking a name server, so no network is needed.
    const std::string name = std::string(64, 'x') + ".invalid";
    strcpy(entry.host, name.c_str());
    entry.port = 4000;
    use_fake_clock();

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_NE(log().find(": " + name + ": name lookup failed ("), std::string::npos) << log();
    EXPECT_EQ(caller.received(), kScreenEnglish + kFailureEnglish);
}

// ---- IPv6 and the fast fallback -------------------------------------------

namespace {

// A loopback address of either family with a port, as a list entry.
GameAddress loopback_address(Loopback where, int port) {
    GameAddressList list{};
    if (where == Loopback::V6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        game_addresses_add(&list, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        game_addresses_add(&list, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return list.entries[0];
}

GameAddressList two_addresses(const GameAddress& first, const GameAddress& second) {
    GameAddressList list{};
    list.entries[0] = first;
    list.entries[1] = second;
    list.count = 2;
    return list;
}

int peer_family(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    return peer.ss_family;
}

}  // namespace

TEST_F(ConnectTest, AGameOnTheIpv6LoopbackIsReachedWithOrWithoutBrackets) {
    if (!ipv6_loopback_works()) GTEST_SKIP() << "no ::1 on this machine";
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        ScriptServer game(0, Loopback::V6);
        game.start();
        strcpy(entry.host, host);
        entry.port = game.port();

        EXPECT_EQ(connect_to_game(), ConnectResult::Connected);

        EXPECT_EQ(peer_family(game_connection.game_socket), AF_INET6);
        game_socket_close();
    }
    EXPECT_FALSE(folder.exists("taliver.log"));
}

// A name that gives ::1 first and 127.0.0.1 second, where only IPv4
// listens: when ::1 never answers, 127.0.0.1 is started 250 ms later beside
// it and wins, and ::1 is dropped without running to its limit (nothing
// logged); when ::1 refuses, its line is logged and 127.0.0.1 is started at
// once. Either way the game is reached long before the first address's 20
// seconds are up. How soon, in real time, is the benchmarks' business: on
// the fake clock only the 250 ms that must pass before the second start is
// certain, so that is the one bound checked.
TEST_F(ConnectTest, WhenTheFirstAddressHangsOrFailsTheNextOneConnectsSoon) {
    if (!ipv6_loopback_works()) GTEST_SKIP() << "no ::1 on this machine";
    struct Case {
        const char* what;
        bool first_refuses;
        uint32_t at_least_ms;
        const char* log;
    };
    const Case cases[] = {
        {"::1 never answers", false, 250, ""},
        {"::1 refuses", true, 0, "connect error 111"},
    };
    strcpy(entry.host, "game.test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SilentPort silent(Loopback::V6);
        RefusedPort refusing(Loopback::V6);
        const int first_port = c.first_refuses ? refusing.port() : silent.port();
        ScriptServer game;
        game.expect("hello");
        game.start();
        entry.port = game.port();
        use_fake_clock();
        const uint32_t start = tick_now();

        EXPECT_EQ(connect_to_addresses(two_addresses(loopback_address(Loopback::V6, first_port),
                                                     loopback_address(Loopback::V4, game.port()))),
                  ConnectResult::Connected);

        const uint32_t took = tick_now() - start;
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_LT(took, 19999u);
        EXPECT_EQ(peer_family(game_connection.game_socket), AF_INET);
        ASSERT_EQ(send(game_connection.game_socket, "hello", 5, MSG_NOSIGNAL), 5);
        EXPECT_TRUE(game.wait_finished());
        EXPECT_EQ(game.failure(), "");
        const std::string logged = log();
        if (std::string(c.log).empty()) {
            EXPECT_EQ(logged, "");
        } else {
            const std::string line =
                ": game.test [::1]:" + std::to_string(first_port) + ": " + c.log + "\n";
            EXPECT_NE(logged.find(line), std::string::npos) << logged;
        }
        game_socket_close();
        folder.write("taliver.log", "");
    }
}

TEST_F(ConnectTest, WhenBothAddressesRefuseEachIsLoggedAndTheFailureScreenShows) {
    if (!ipv6_loopback_works()) GTEST_SKIP() << "no ::1 on this machine";
    RefusedPort v6(Loopback::V6);
    RefusedPort v4;
    strcpy(entry.host, "game.test");
    entry.port = 4000;
    Terminal terminal(caller, "Press a key...", "k");

    EXPECT_EQ(connect_to_addresses(two_addresses(loopback_address(Loopback::V6, v6.port()),
                                                 loopback_address(Loopback::V4, v4.port()))),
              ConnectResult::Failed);

    EXPECT_EQ(terminal.seen(), kFailureEnglish);
    EXPECT_EQ(game_connection.game_socket, -1);
    const std::string logged = log();
    const std::string first = "game.test [::1]:" + std::to_string(v6.port()) + ": connect error " +
                              std::to_string(ECONNREFUSED) + "\n";
    const std::string second = "game.test [127.0.0.1]:" + std::to_string(v4.port()) +
                               ": connect error " + std::to_string(ECONNREFUSED) + "\n";
    ASSERT_NE(logged.find(first), std::string::npos) << logged;
    EXPECT_NE(logged.find(second, logged.find(first)), std::string::npos) << logged;
}

// Two addresses that never answer run side by side, each for its own 20
// seconds: the second gives up 250 ms after the first, not 20 s after it.
TEST_F(ConnectTest, EachAttemptKeepsItsOwnTwentySeconds) {
    SilentPort first;
    SilentPort second;
    strcpy(entry.host, "game.test");
    use_fake_clock();
    const uint32_t start = tick_now();

    EXPECT_EQ(connect_to_addresses(two_addresses(loopback_address(Loopback::V4, first.port()),
                                                 loopback_address(Loopback::V4, second.port()))),
              ConnectResult::Failed);

    // Both limits, then the failure screen's 30-second wait for a key.
    const uint32_t took = tick_now() - start;
    EXPECT_GE(took, 20250u + 30000u);
    EXPECT_LT(took, 21000u + 30000u);
    const std::string logged = log();
    const std::string first_line =
        "game.test [127.0.0.1]:" + std::to_string(first.port()) + ": no answer\n";
    const std::string second_line =
        "game.test [127.0.0.1]:" + std::to_string(second.port()) + ": no answer\n";
    ASSERT_NE(logged.find(first_line), std::string::npos) << logged;
    EXPECT_NE(logged.find(second_line, logged.find(first_line)), std::string::npos) << logged;
    EXPECT_EQ(caller.received(), kFailureEnglish);
}

TEST_F(ConnectTest, CtrlQGivesUpEveryAttemptInFlight) {
    SilentPort first;
    SilentPort second;
    use_fake_clock();
    // Three keys thrown away first: by then both attempts are in flight.
    caller.send("abc\x11");

    EXPECT_EQ(connect_to_addresses(two_addresses(loopback_address(Loopback::V4, first.port()),
                                                 loopback_address(Loopback::V4, second.port()))),
              ConnectResult::Cancelled);

    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_EQ(caller.received(), "");
    EXPECT_FALSE(folder.exists("taliver.log"));
}
