#include "game/connection.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/caller_texts.h"
#include "door/log.h"
#include "door/server_list.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text.h"
#include "play/limits.h"
#include "terminal/renderer.h"

namespace {

constexpr uint32_t kNoAnswerMs = 19999;  // an address that takes longer is given up
constexpr int kConnectPollMs = 100;
constexpr int kKeyPollMs = 1;
constexpr int kFailureKeyWaitMs = 30000;

GameConnection state = {-1, {}, 0};

enum class AttemptResult { Connected, Cancelled, GaveUp, NoSocket };

// Clears the screen and says which game the door is reaching, with the hint
// for giving up.
void show_connecting_screen(const ServerEntry& server) {
    release_scroll_region();
    caller_printf("\x1b[0m\x1b[2J\x1b[1;1H\r\n \x1b[1;37m%s %s...\x1b[0m\r\n %s",
                  caller_text(TextId::Connecting), display_name(server),
                  caller_text(TextId::ConnectingGiveUp));
    caller_flush();
}

// Tells the caller, below the connecting screen, that no address answered
// and waits a while for a key, so the message is read before the menu returns.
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
bool take_keys_while_connecting() {
    for (KeyCode key = wait_key(kKeyPollMs); key != KeyNone; key = next_key()) {
        if (key == KeyCtrlQ || key == KeyCtrlRightBracket) return true;
        if (state.typed_ahead_count < kTypeAheadKeys) {
            state.typed_ahead[state.typed_ahead_count++] = key;
        }
    }
    return caller_gone() || limits.limit_reason != LimitNone;
}

// Connects to one address without blocking, polling every 100 ms for the
// result and for the caller's keys.
AttemptResult try_address(const addrinfo& address, const ServerEntry& server) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return AttemptResult::NoSocket;
    game_socket_set(fd);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

    // A connect that fails at once (no route, say) leaves a socket that polls
    // as writable with no pending error, so its error is taken here.
    int early_error = 0;
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        early_error = errno;
    }
    uint32_t started = tick_now();
    if (early_error != 0) {
        log_line("%s:%d: connect error %d", server.host, server.port, early_error);
        game_socket_close();
        return AttemptResult::GaveUp;
    }

    for (;;) {
        if (ticks_since(started) > kNoAnswerMs) {
            log_line("%s:%d: no answer", server.host, server.port);
            game_socket_close();
            return AttemptResult::GaveUp;
        }
        bool writable = false;
        bool failed = false;
        bool connected = false;
        if (socket_wait_write_or_error(fd, kConnectPollMs, &writable, &failed) > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (!writable || error != 0) {
                log_line("%s:%d: connect error %d", server.host, server.port, error);
                game_socket_close();
                return AttemptResult::GaveUp;
            }
            connected = true;
        }
        if (take_keys_while_connecting()) {
            game_socket_close();
            return AttemptResult::Cancelled;
        }
        if (connected) return AttemptResult::Connected;
    }
}

}  // namespace

const GameConnection& game_connection = state;

void game_socket_set(int fd) {
    state.game_socket = fd;
}

void game_socket_close() {
    if (state.game_socket >= 0) close(state.game_socket);
    state.game_socket = -1;
}

void game_connection_reset() {
    state.game_socket = -1;
    state.typed_ahead_count = 0;
}

ConnectResult connect_to_game() {
    const ServerEntry& server = *current_server();
    state.typed_ahead_count = 0;
    show_connecting_screen(server);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    format_bounded(service, sizeof service, "%d", server.port);
    addrinfo* addresses = nullptr;
    int code = getaddrinfo(server.host, service, &hints, &addresses);
    if (code != 0) {
        log_line("%s: name lookup failed (%d)", server.host, code);
        return fail();
    }

    AttemptResult result = AttemptResult::GaveUp;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        if (caller_gone()) break;
        result = try_address(*address, server);
        if (result != AttemptResult::GaveUp) break;
    }
    freeaddrinfo(addresses);
    if (result == AttemptResult::Connected) return ConnectResult::Connected;
    state.typed_ahead_count = 0;
    if (result == AttemptResult::Cancelled) return ConnectResult::Cancelled;
    return fail();
}
