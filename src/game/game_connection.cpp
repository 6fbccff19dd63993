#include "game/game_connection.h"

#include <unistd.h>

#include "game/game_tls.h"

namespace {

GameConnection state = {-1, false};
int last_error = 0;

}  // namespace

const GameConnection& game_connection = state;

void game_socket_set(int fd) {
    state.game_socket = fd;
    state.tls = false;
}

void game_link_use_tls() {
    state.tls = true;
}

void game_socket_close() {
    if (state.tls) game_tls_close();
    if (state.game_socket >= 0) close(state.game_socket);
    state.game_socket = -1;
    state.tls = false;
}

void game_connection_reset() {
    game_tls_reset();
    state.game_socket = -1;
    state.tls = false;
    last_error = 0;
}

long game_link_read(void* data, size_t length) {
    if (!state.tls) {
        const long n = socket_recv(state.game_socket, data, length);
        if (n < 0) last_error = socket_last_error();
        return n;
    }
    const long n = game_tls_read(data, length);
    if (n < 0) last_error = game_tls.last_error;
    return n;
}

long game_link_write(const void* data, size_t length) {
    if (length == 0) return 0;
    if (!state.tls) {
        const long n = socket_send(state.game_socket, data, length);
        if (n < 0) last_error = socket_last_error();
        return n;
    }
    const long n = game_tls_write(data, length);
    if (n < 0) last_error = game_tls.last_error;
    return n;
}

int game_link_last_error() {
    return last_error;
}

int game_link_wait(WaitFor what, int timeout_ms) {
    if (state.tls) what = what == WaitFor::Write ? game_tls.write_wants : game_tls.read_wants;
    return socket_wait(state.game_socket, what, timeout_ms);
}

WaitFor game_link_read_waits_for() {
    return state.tls ? game_tls.read_wants : WaitFor::Read;
}

bool game_link_pending() {
    return state.tls && game_tls_pending();
}
