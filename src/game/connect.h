// Connecting to the game server being played: connect_to_game opens the
// game connection (game_connection.h) once per visit, showing the caller
// what happens and letting them give up; the play loop reads the connection
// and send_to_game writes it.
#pragma once

#include "caller/key_decoder.h"
#include "game/game_addresses.h"
#include "game/game_connection.h"

constexpr int kTypeAheadKeys = 1024;  // kept while connecting; later ones are dropped

// The keys the caller typed while the door connected, oldest first, for the
// input line once the game answers.
struct TypedAhead {
    KeyCode keys[kTypeAheadKeys];
    int count;
};

// Read-only view; connect_to_game fills it, and empties it unless it
// connects.
extern const TypedAhead& typed_ahead;

// Forgets the keys typed ahead: a test's fresh start.
void typed_ahead_reset();

enum class ConnectResult {
    Connected,  // the game link is open: a connected, non-blocking socket with
                // keepalive, close-on-exec, and the TLS session when the server wants one
    Cancelled,  // Ctrl-Q or Ctrl-], the caller went away, or a limit of the stay was reached
    Failed,     // no address answered, the lookup found none or TLS failed; the caller
                // has been told
};

// Connects to the host and port of current_server(), which must be set.
// Shows the connecting screen, looks the name up for IPv4 and IPv6 and
// connects as connect_to_addresses does. game_socket is -1 unless the
// result is Connected.
ConnectResult connect_to_game();

// Connects to the first of the addresses that answers, in the manner of
// RFC 8305: it starts with the first address and, whenever 250 ms pass
// without a connection (or at once when an attempt fails), starts the next
// one beside those still trying; the first to connect wins and the others
// are closed. Each attempt has 20 seconds. Every poll (100 ms at most) takes
// every key typed so far: Ctrl-Q or Ctrl-] gives up, every other key is kept
// in typed_ahead for the game (empty unless the result is Connected).
// For a server with TLS=yes the handshake follows, with its own 20 seconds
// and the same polls. When nothing answers, or TLS fails, it shows the
// failure screen below the connecting screen and waits up to 30 seconds for
// a key. The name lookup's part of connect_to_game, for tests to give it
// addresses of their own.
ConnectResult connect_to_addresses(const GameAddressList& addresses);
