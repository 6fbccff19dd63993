#include "game/game_tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <climits>

#include "door/log.h"
#include "game/game_addresses.h"
#include "game/openssl_loader.h"
#include "platform/text.h"

namespace {

GameTls state = {nullptr, nullptr, WaitFor::Read, WaitFor::Read, false, false, 0};

// Whether the host is an address rather than a name: addresses are
// checked against the certificate's IP entries and never sent as SNI.
bool is_address(const char* host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// OpenSSL's words for the last error it queued, or empty.
void openssl_reason(char* out, size_t size) {
    unsigned long code = 0;
    for (unsigned long next = openssl().ERR_get_error(); next != 0;
         next = openssl().ERR_get_error())
        code = next;
    out[0] = '\0';
    if (code == 0) return;
    const char* reason = openssl().ERR_reason_error_string(code);
    const int alert = ERR_GET_REASON(code) - SSL_AD_REASON_OFFSET;
    if (reason != nullptr) {
        copy_bounded(out, reason, size);
    } else if (ERR_GET_LIB(code) == ERR_LIB_SSL && alert >= 0 && alert <= 255) {
        // An alert OpenSSL has no words for: its number says more than the code.
        format_bounded(out, size, "the game sent TLS alert %d", alert);
    } else {
        openssl().ERR_error_string_n(code, out, size);
    }
}

// Why the certificate was refused, in the words the log uses.
void describe_certificate(long result, char* why, size_t size) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            copy_bounded(why, "certificate expired", size);
            return;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            copy_bounded(why, "unknown issuer", size);
            return;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            copy_bounded(why, "name mismatch", size);
            return;
        default:
            format_bounded(why, size, "certificate rejected: %s",
                           openssl().X509_verify_cert_error_string(result));
            return;
    }
}

// Why the handshake stopped, after SSL_connect gave ssl_error.
void describe_handshake_failure(int ssl_error, int saved_errno, char* why, size_t size) {
    char reason[200];
    openssl_reason(reason, sizeof reason);
    const long verified = openssl().SSL_get_verify_result(state.session);
    if (state.verify && verified != X509_V_OK) {
        describe_certificate(verified, why, size);
    } else if (reason[0] != '\0') {
        format_bounded(why, size, "handshake failed: %s", reason);
    } else if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0) {
        format_bounded(why, size, "handshake failed: %s", strerror(saved_errno));
    } else if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN) {
        copy_bounded(why, "handshake failed: the game closed the connection", size);
    } else {
        format_bounded(why, size, "handshake failed: error %d", ssl_error);
    }
}

// Sorts the outcome of a read or write that gave result into the door's
// terms: EAGAIN while the socket must become ready for *wants first, 0 for
// a closed session, -1 with last_error for a failure.
long settle(int result, int saved_errno, WaitFor* wants) {
    const int ssl_error = openssl().SSL_get_error(state.session, result);
    switch (ssl_error) {
        case SSL_ERROR_WANT_READ:
            *wants = WaitFor::Read;
            state.last_error = EAGAIN;
            return -1;
        case SSL_ERROR_WANT_WRITE:
            *wants = WaitFor::Write;
            state.last_error = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL:
            state.broken = true;
            if (saved_errno == 0) return 0;  // the connection ended without a word
            state.last_error = saved_errno;
            return -1;
        default: {
            state.broken = true;
            char reason[200];
            openssl_reason(reason, sizeof reason);
            log_line("game's TLS link: %s", reason[0] != '\0' ? reason : "protocol error");
            state.last_error = EPROTO;
            return -1;
        }
    }
}

// OpenSSL counts in int.
int clamp_length(size_t length) {
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// Frees the session and its context and forgets everything about them.
void free_session() {
    if (state.session != nullptr) openssl().SSL_free(state.session);
    if (state.context != nullptr) openssl().SSL_CTX_free(state.context);
    state = GameTls{nullptr, nullptr, WaitFor::Read, WaitFor::Read, false, false, 0};
}

}  // namespace

const GameTls& game_tls = state;

bool game_tls_start(int fd, const char* host, bool verify, char* why, size_t why_size) {
    free_session();
    // OpenSSL is opened at the first TLS game; a plain visit never loads it.
    if (!openssl_load(why, why_size)) return false;
    openssl().ERR_clear_error();
    state.verify = verify;
    state.context = openssl().SSL_CTX_new(openssl().TLS_client_method());
    if (state.context != nullptr) state.session = openssl().SSL_new(state.context);
    if (state.session == nullptr || openssl().SSL_set_fd(state.session, fd) != 1) {
        char reason[200];
        openssl_reason(reason, sizeof reason);
        format_bounded(why, why_size, "can't set up TLS: %s", reason);
        free_session();
        return false;
    }
    // Partial writes suit the sender, which goes on from where a send stopped;
    // a game that drops the line without a close_notify has simply closed it.
    // (SSL_set_mode, like SSL_set_tlsext_host_name below, is a macro over SSL_ctrl.)
    openssl().SSL_ctrl(state.session, SSL_CTRL_MODE,
                       SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                       nullptr);
    openssl().SSL_set_options(state.session, SSL_OP_IGNORE_UNEXPECTED_EOF);

    char name[kHostSize];
    game_host_plain(host, name, sizeof name);
    const bool address = is_address(name);
    // SNI carries names only (RFC 6066): never an address.
    if (!address) {
        openssl().SSL_ctrl(state.session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           name);
    }
    if (verify) {
        openssl().SSL_CTX_set_default_verify_paths(state.context);
        openssl().SSL_set_verify(state.session, SSL_VERIFY_PEER, nullptr);
        if (address) {
            openssl().X509_VERIFY_PARAM_set1_ip_asc(openssl().SSL_get0_param(state.session), name);
        } else {
            openssl().SSL_set_hostflags(state.session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            openssl().SSL_set1_host(state.session, name);
        }
    }
    openssl().ERR_clear_error();
    return true;
}

TlsStep game_tls_handshake(char* why, size_t why_size) {
    openssl().ERR_clear_error();
    errno = 0;
    const int result = openssl().SSL_connect(state.session);
    const int saved_errno = errno;
    if (result == 1) return TlsStep::Done;
    const int ssl_error = openssl().SSL_get_error(state.session, result);
    if (ssl_error == SSL_ERROR_WANT_READ) return TlsStep::WantRead;
    if (ssl_error == SSL_ERROR_WANT_WRITE) return TlsStep::WantWrite;
    describe_handshake_failure(ssl_error, saved_errno, why, why_size);
    state.broken = true;
    return TlsStep::Failed;
}

long game_tls_read(void* data, size_t length) {
    if (state.session == nullptr || state.broken) {
        state.last_error = EBADF;
        return -1;
    }
    openssl().ERR_clear_error();
    errno = 0;
    const int result = openssl().SSL_read(state.session, data, clamp_length(length));
    const int saved_errno = errno;
    state.read_wants = WaitFor::Read;
    if (result > 0) return result;
    return settle(result, saved_errno, &state.read_wants);
}

long game_tls_write(const void* data, size_t length) {
    if (state.session == nullptr || state.broken) {
        state.last_error = EBADF;
        return -1;
    }
    openssl().ERR_clear_error();
    errno = 0;
    const int result = openssl().SSL_write(state.session, data, clamp_length(length));
    const int saved_errno = errno;
    state.write_wants = WaitFor::Write;
    if (result > 0) return result;
    const long settled = settle(result, saved_errno, &state.write_wants);
    if (settled == 0) {
        // Nothing can be sent into a closed session.
        state.last_error = EPIPE;
        return -1;
    }
    return settled;
}

bool game_tls_pending() {
    return state.session != nullptr && !state.broken && openssl().SSL_pending(state.session) > 0;
}

void game_tls_close() {
    // A session given up during its handshake has nothing to close.
    if (state.session != nullptr && !state.broken &&
        openssl().SSL_is_init_finished(state.session)) {
        openssl().ERR_clear_error();
        openssl().SSL_shutdown(state.session);
    }
    if (openssl_loaded()) openssl().ERR_clear_error();
    free_session();
}

void game_tls_reset() {
    free_session();
}
