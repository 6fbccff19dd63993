// OpenSSL, loaded when the first TLS game is connected rather than linked:
// libssl.so.3 (which brings libcrypto.so.3) is opened with dlopen and the
// functions the door calls are looked up into one table. A plain visit
// never maps either library, which keeps its resident set small. The
// OpenSSL headers still give the types and constants; their macros are
// written out as the functions they stand for (SSL_ctrl and so on).
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstddef>

// Every function the door calls, as F(name).
#define TALIVER_OPENSSL_FUNCTIONS(F)    \
    F(ERR_clear_error)                  \
    F(ERR_error_string_n)               \
    F(ERR_get_error)                    \
    F(ERR_reason_error_string)          \
    F(SSL_CTX_free)                     \
    F(SSL_CTX_new)                      \
    F(SSL_CTX_set_default_verify_paths) \
    F(SSL_connect)                      \
    F(SSL_ctrl)                         \
    F(SSL_free)                         \
    F(SSL_get0_param)                   \
    F(SSL_get_error)                    \
    F(SSL_get_verify_result)            \
    F(SSL_is_init_finished)             \
    F(SSL_new)                          \
    F(SSL_pending)                      \
    F(SSL_read)                         \
    F(SSL_set1_host)                    \
    F(SSL_set_fd)                       \
    F(SSL_set_hostflags)                \
    F(SSL_set_options)                  \
    F(SSL_set_verify)                   \
    F(SSL_shutdown)                     \
    F(SSL_write)                        \
    F(TLS_client_method)                \
    F(X509_VERIFY_PARAM_set1_ip_asc)    \
    F(X509_verify_cert_error_string)

struct OpenSsl {
#define TALIVER_OPENSSL_MEMBER(name) decltype(&::name) name;
    TALIVER_OPENSSL_FUNCTIONS(TALIVER_OPENSSL_MEMBER)
#undef TALIVER_OPENSSL_MEMBER
};

// The library the door opens.
constexpr const char kOpenSslLibrary[] = "libssl.so.3";

// Opens the library and fills the table, once; a failure is tried again
// the next time. Gives false with "can't load <library>: <dlerror>" in why.
bool openssl_load(char* why, size_t why_size);

// The table; only after openssl_load gave true.
const OpenSsl& openssl();

// Whether the table is filled.
bool openssl_loaded();

// For the tests: the library the next load opens instead (nullptr: the
// usual one), with the table emptied so that the next load opens it. The
// library already open stays open; only the door's view of it is dropped.
void openssl_use_library(const char* library);
