// The TCP connection from the door to the game server being played:
// connect_to_game opens it once per visit, showing the caller what happens
// and letting them give up; the play loop reads it and send_to_game writes it.
#pragma once

struct GameConnection {
    int game_socket;  // the connected (or connecting) socket; -1 when there is none
};

// Read-only view; the functions below change it.
extern const GameConnection& game_connection;

// Takes fd as the game socket (a test's own socket, or one being connected).
void game_socket_set(int fd);

// Closes the game socket, if there is one, and forgets it.
void game_socket_close();

// Forgets the game socket without closing it: a test's fresh start.
void game_connection_reset();

enum class ConnectResult {
    Connected,  // game_socket is connected, non-blocking, with keepalive, close-on-exec
    Cancelled,  // Ctrl-Q or Ctrl-], the caller went away, or a limit of the stay was reached
    Failed,     // no address answered, or the lookup found none; the caller has been told
};

// Connects to the host and port of current_server(), which must be set.
// Shows the connecting screen, looks the name up and tries every IPv4
// address in turn, each for at most 20 seconds, taking one key per 100 ms
// poll so that Ctrl-Q or Ctrl-] gives up (other keys are thrown away). When
// nothing answers it shows the failure screen and waits up to 30 seconds
// for a key. game_socket is -1 unless the result is Connected.
ConnectResult connect_to_game();
