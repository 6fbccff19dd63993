#include "game/connect.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/caller_texts.h"
#include "door/log.h"
#include "door/server_list.h"
#include "game/game_tls.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text.h"
#include "play/limits.h"

namespace {

constexpr uint32_t kNoAnswerMs = 19999;        // an address that takes longer is given up
constexpr uint32_t kNextAttemptMs = 250;       // RFC 8305's connection attempt delay
constexpr uint32_t kHandshakeLimitMs = 19999;  // a TLS handshake that takes longer fails
constexpr int kConnectPollMs = 100;
constexpr int kKeyPollMs = 1;
constexpr int kFailureKeyWaitMs = 30000;
constexpr size_t kEndpointSize = 200;
constexpr size_t kReasonSize = 256;

enum class AttemptResult { Connected, Cancelled, GaveUp };

TypedAhead typed = {{}, 0};

// One connect in flight.
struct Attempt {
    int fd;
    uint32_t started;
    const GameAddress* address;
};

// Clears the screen and says which game the door is reaching, with the hint
// for giving up.
void show_connecting_screen(const ServerEntry& server) {
    caller_printf("\x1b[0m\x1b[2J\x1b[1;1H\r\n \x1b[1;37m%s %s...\x1b[0m\r\n %s",
                  caller_text(TextId::Connecting), display_name(server),
                  caller_text(TextId::ConnectingGiveUp));
    caller_flush();
}

// Tells the caller, below the connecting screen, that the game could not be
// reached and waits a while for a key, so the message is read before the
// menu returns.
ConnectResult fail() {
    if (caller_gone()) return ConnectResult::Failed;
    caller_printf("\r\n\r\n \x1b[1;31m%s\x1b[0m\r\n\r\n %s", caller_text(TextId::GameNotAnswering),
                  caller_text(TextId::PressAKey));
    wait_key(kFailureKeyWaitMs);
    return ConnectResult::Failed;
}

// Takes every key the caller has typed so far: Ctrl-Q and Ctrl-] give up,
// any other key is kept, in order, for the game. Gives true when the caller
// gives up, is gone or is out of time.
bool caller_gives_up() {
    for (KeyCode key = wait_key(kKeyPollMs); key != KeyNone; key = next_key()) {
        if (is_leave_key(key)) return true;
        if (typed.count < kTypeAheadKeys) typed.keys[typed.count++] = key;
    }
    return stay_over();
}

// Logs that one address failed, naming it.
void log_address(const ServerEntry& server, const GameAddress* address, const char* what,
                 int error) {
    char endpoint[kEndpointSize];
    game_endpoint_text(server.host, address, server.port, endpoint, sizeof endpoint);
    if (error < 0) {
        log_line("%s: %s", endpoint, what);
    } else {
        log_line("%s: %s %d", endpoint, what, error);
    }
}

// Starts a non-blocking connect to one address. Gives false, after logging
// why, when it failed at once.
bool start_attempt(const GameAddress& address, const ServerEntry& server, Attempt* attempt) {
    const int family = reinterpret_cast<const sockaddr*>(&address.address)->sa_family;
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        // IPv6 may be missing on this machine while IPv4 works.
        log_address(server, &address, "connect error", errno);
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // A connect that fails at once (no route, say) leaves a socket that polls
    // as writable with no pending error, so its error is taken here.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        log_address(server, &address, "connect error", errno);
        close(fd);
        return false;
    }
    *attempt = Attempt{fd, tick_now(), &address};
    return true;
}

// The attempts still in flight, in the order they started.
struct Race {
    Attempt attempts[kMaxGameAddresses];
    int active;

    void drop(int i) {
        close(attempts[i].fd);
        for (int j = i + 1; j < active; ++j) attempts[j - 1] = attempts[j];
        --active;
    }
    void drop_all() {
        while (active > 0) drop(active - 1);
    }
};

// How long the next poll may wait: its usual 100 ms, less when the next
// address is due to start sooner.
int poll_time(bool more_to_start, uint32_t last_start) {
    if (!more_to_start) return kConnectPollMs;
    const uint32_t since = ticks_since(last_start);
    const uint32_t until_next = since >= kNextAttemptMs ? 0 : kNextAttemptMs - since;
    return until_next < static_cast<uint32_t>(kConnectPollMs) ? static_cast<int>(until_next)
                                                              : kConnectPollMs;
}

// Races connects to the addresses; the winner becomes the game socket.
AttemptResult race(const GameAddressList& addresses, const ServerEntry& server) {
    Race race{};
    int next = 0;
    uint32_t last_start = 0;
    for (;;) {
        for (int i = 0; i < race.active;) {
            if (ticks_since(race.attempts[i].started) > kNoAnswerMs) {
                log_address(server, race.attempts[i].address, "no answer", -1);
                race.drop(i);
            } else {
                ++i;
            }
        }
        while (next < addresses.count &&
               (race.active == 0 || ticks_since(last_start) >= kNextAttemptMs)) {
            last_start = tick_now();
            if (start_attempt(addresses.entries[next++], server, &race.attempts[race.active])) {
                ++race.active;
            }
        }
        if (race.active == 0) return AttemptResult::GaveUp;

        int fds[kMaxGameAddresses];
        WriteReady ready[kMaxGameAddresses];
        for (int i = 0; i < race.active; ++i) fds[i] = race.attempts[i].fd;
        const int count = race.active;
        int winner = -1;
        if (sockets_wait_write_or_error(fds, count, poll_time(next < addresses.count, last_start),
                                        ready) > 0) {
            // From the last, so that dropping one leaves the indexes before it alone.
            for (int i = count - 1; i >= 0; --i) {
                if (!ready[i].writable && !ready[i].failed) continue;
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                if (!ready[i].writable || error != 0) {
                    log_address(server, race.attempts[i].address, "connect error", error);
                    if (winner > i) --winner;
                    race.drop(i);
                } else {
                    winner = i;
                }
            }
        }
        if (caller_gives_up()) {
            race.drop_all();
            return AttemptResult::Cancelled;
        }
        if (winner >= 0) {
            const int fd = race.attempts[winner].fd;
            race.attempts[winner] = race.attempts[race.active - 1];
            --race.active;
            race.drop_all();
            game_socket_set(fd);
            return AttemptResult::Connected;
        }
    }
}

// Runs the TLS handshake on the connected game socket, polling as the
// connect does. A failure is logged with its reason and closes the socket.
AttemptResult secure(const ServerEntry& server) {
    char endpoint[kEndpointSize];
    game_endpoint_text(server.host, nullptr, server.port, endpoint, sizeof endpoint);
    char why[kReasonSize];
    if (!game_tls_start(game_connection.game_socket, server.host, server.tls_verify, why,
                        sizeof why)) {
        log_line("%s: TLS: %s", endpoint, why);
        game_socket_close();
        return AttemptResult::GaveUp;
    }
    game_link_use_tls();
    const uint32_t started = tick_now();
    for (;;) {
        const TlsStep step = game_tls_handshake(why, sizeof why);
        if (step == TlsStep::Failed) {
            log_line("%s: TLS: %s", endpoint, why);
            game_socket_close();
            return AttemptResult::GaveUp;
        }
        if (step != TlsStep::Done) {
            if (ticks_since(started) > kHandshakeLimitMs) {
                log_line("%s: TLS: handshake failed: no answer in %u s", endpoint,
                         (kHandshakeLimitMs + 1) / 1000);
                game_socket_close();
                return AttemptResult::GaveUp;
            }
            socket_wait(game_connection.game_socket,
                        step == TlsStep::WantRead ? WaitFor::Read : WaitFor::Write, kConnectPollMs);
        }
        if (caller_gives_up()) {
            game_socket_close();
            return AttemptResult::Cancelled;
        }
        if (step == TlsStep::Done) break;
    }
    if (!server.tls_verify) log_line("%s: TLS: certificate not checked (TLSVerify=no)", endpoint);
    return AttemptResult::Connected;
}

}  // namespace

const TypedAhead& typed_ahead = typed;

void typed_ahead_reset() {
    typed.count = 0;
}

ConnectResult connect_to_game() {
    const ServerEntry& server = *current_server();
    typed.count = 0;
    show_connecting_screen(server);

    GameAddressList addresses;
    const int code = game_addresses_lookup(server.host, server.port, &addresses);
    if (code != 0) {
        log_line("%s: name lookup failed (%d)", server.host, code);
        return fail();
    }
    return connect_to_addresses(addresses);
}

ConnectResult connect_to_addresses(const GameAddressList& addresses) {
    const ServerEntry& server = *current_server();
    if (caller_gone()) return fail();
    AttemptResult result = race(addresses, server);
    if (result == AttemptResult::Connected && server.tls) result = secure(server);
    if (result == AttemptResult::Connected) return ConnectResult::Connected;
    typed.count = 0;
    if (result == AttemptResult::Cancelled) return ConnectResult::Cancelled;
    return fail();
}
