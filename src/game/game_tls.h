// TLS on the game's connection (TLS 1.2 and 1.3 as OpenSSL offers them;
// OpenSSL does all of it: the handshake, the records, the certificate checks).
// A server with TLS=yes gets a session on its connected socket; with
// TLSVerify on, the game's certificate must chain to the system's trusted
// certificates (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR
// apply) and name the host; the host name also goes out as SNI. Everything
// runs on the non-blocking socket: a call that cannot go on says which way
// the socket must become ready before it is made again.
#pragma once

#include <cstddef>

#include "platform/net.h"

struct ssl_ctx_st;
struct ssl_st;

struct GameTls {
    ssl_ctx_st* context;  // made for the session and freed with it
    ssl_st* session;      // null while the game link is plain TCP
    WaitFor read_wants;   // what a read that could not go on waits for
    WaitFor write_wants;  // the same for a write
    bool verify;          // the certificate is checked
    bool broken;          // a fatal error: the session is over, no close_notify is sent
    int last_error;       // errno-style: EAGAIN while the session waits on the socket
};

// Read-only view; the functions below change it.
extern const GameTls& game_tls;

enum class TlsStep {
    Done,       // the handshake is complete
    WantRead,   // call again once the socket is readable
    WantWrite,  // call again once the socket is writable
    Failed,     // why says what went wrong, in words for the log
};

// Sets up a client session on the connected, non-blocking socket fd for
// host (a name, an IPv4 address, or an IPv6 address with or without
// brackets), loading OpenSSL first if this is the visit's first session.
// Gives false, with the reason in why, when OpenSSL cannot be loaded
// ("can't load libssl.so.3: ...") or cannot set the session up.
bool game_tls_start(int fd, const char* host, bool verify, char* why, size_t why_size);

// Takes the handshake one step further. A failed certificate check is told
// as "certificate expired", "unknown issuer", "name mismatch" or
// "certificate rejected: ..."; anything else as "handshake failed: ...".
TlsStep game_tls_handshake(char* why, size_t why_size);

// Reads decrypted bytes: > 0 bytes, 0 when the game closed the session or
// the connection, -1 otherwise with last_error set (EAGAIN: try again once
// the socket is ready for read_wants). A protocol error is logged.
long game_tls_read(void* data, size_t length);

// Sends bytes, as many as go now: the count, or -1 with last_error set as
// for reading, with write_wants (EPIPE, say, when the game hung up).
long game_tls_write(const void* data, size_t length);

// Whether decrypted bytes are already waiting inside OpenSSL, which a poll
// on the socket cannot see.
bool game_tls_pending();

// Ends the session: a close_notify when the session is sound (never
// waited for), then everything freed. The socket stays open.
void game_tls_close();

// Frees the session without a word to the game (a test's fresh start,
// where the socket may be gone already).
void game_tls_reset();
