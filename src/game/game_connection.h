// The open connection to the game: its socket and, for a server with
// TLS=yes, the TLS session on it (game_tls.h). Everything that reads,
// writes or waits on the game goes through here, so that the telnet engine,
// the sender and the play loop never see whether the link is plain TCP or
// TLS. connect_to_game (connect.h) opens it; the end of a visit closes it.
#pragma once

#include <cstddef>

#include "platform/net.h"

struct GameConnection {
    int game_socket;  // the connected (or connecting) socket; -1 when there is none
    bool tls;         // a TLS session runs on it
};

// Read-only view; the functions below change it.
extern const GameConnection& game_connection;

// Takes fd as the game socket, plain TCP (a test's own socket, or one being
// connected).
void game_socket_set(int fd);

// Reads and writes go through the TLS session that game_tls_start set up on
// the game socket from now on.
void game_link_use_tls();

// Ends the TLS session if there is one, closes the game socket, if there is
// one, and forgets it.
void game_socket_close();

// Forgets the game socket without closing it: a test's fresh start.
void game_connection_reset();

// Reads what the game sent: > 0 bytes, 0 when the game closed the link, -1
// on failure with game_link_last_error() telling why (would-block: nothing
// yet). Never blocks.
long game_link_read(void* data, size_t length);

// Sends as many bytes as go now, never blocking: the count, or -1 with
// game_link_last_error() (would-block: the link cannot take more yet).
long game_link_write(const void* data, size_t length);

// The errno-style error of the last read or write that failed.
int game_link_last_error();

// Waits up to timeout_ms until the link can go on with what = Write (a send
// that would block) or Read. A TLS session may need the other direction
// first, and is waited for that way. Same results as socket_wait.
int game_link_wait(WaitFor what, int timeout_ms);

// Which way the play loop's poll waits on the game socket before the next
// read: for reading, unless a TLS session must send before it can read.
WaitFor game_link_read_waits_for();

// Whether bytes from the game are waiting that a poll on the socket cannot
// see (decrypted TLS data already read off the socket). While they are, the
// play loop does not sleep in its poll and reads the game again.
bool game_link_pending();
