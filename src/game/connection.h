// The TCP connection from the door to the game server being played.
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
