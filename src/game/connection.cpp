#include "game/connection.h"

#include <unistd.h>

namespace {

GameConnection state = {-1};

}  // namespace

const GameConnection& game_connection = state;

void game_socket_set(int fd) { state.game_socket = fd; }

void game_socket_close() {
    if (state.game_socket >= 0) close(state.game_socket);
    state.game_socket = -1;
}

void game_connection_reset() { state.game_socket = -1; }
