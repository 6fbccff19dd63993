// The TCP connection from the door to the game server being played:
// connect_to_game opens it once per visit, showing the caller what happens
// and letting them give up; the play loop reads it and send_to_game writes it.
#pragma once

#include "caller/key_decoder.h"

constexpr int kTypeAheadKeys = 1024;  // kept while connecting; later ones are dropped

struct GameConnection {
    int game_socket;  // the connected (or connecting) socket; -1 when there is none
    // The keys the caller typed while the door connected, oldest first, for
    // the input line once the game answers.
    KeyCode typed_ahead[kTypeAheadKeys];
    int typed_ahead_count;
};

// Read-only view; the functions below change it.
extern const GameConnection& game_connection;

// Takes fd as the game socket (a test's own socket, or one being connected).
void game_socket_set(int fd);

// Closes the game socket, if there is one, and forgets it.
void game_socket_close();

// Forgets the game socket without closing it, and the keys typed ahead: a
// test's fresh start.
void game_connection_reset();

enum class ConnectResult {
    Connected,  // game_socket is connected, non-blocking, with keepalive, close-on-exec
    Cancelled,  // Ctrl-Q or Ctrl-], the caller went away, or a limit of the stay was reached
    Failed,     // no address answered, or the lookup found none; the caller has been told
};

// Connects to the host and port of current_server(), which must be set.
// Shows the connecting screen, looks the name up and tries every IPv4
// address in turn, each for at most 20 seconds, taking every key typed so
// far at each 100 ms poll: Ctrl-Q or Ctrl-] gives up, every other key is
// kept in typed_ahead for the game. When nothing answers it shows the
// failure screen and waits up to 30 seconds for a new key. game_socket is -1
// unless the result is Connected; typed_ahead is empty unless it is.
ConnectResult connect_to_game();
