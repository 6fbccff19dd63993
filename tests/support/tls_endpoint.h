// TLS for tests, with nothing secret kept in the repository: certificates
// made at test time with the openssl command in a fresh folder; stunnel
// (Debian's stunnel4), a real TLS endpoint, taking TLS in front of a plain
// test server; and a small OpenSSL server of the test's own for what stunnel
// cannot be made to do exactly (send one TLS record of a chosen size).
//
//     TestCertificates certificates;
//     ScriptServer game;
//     Stunnel tls(certificates.signed_for("game.test"), game.port());
//     ...the door connects to tls.port() with SSL_CERT_FILE=certificates.ca_file()
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_ports.h"

// The names every test certificate is for unless a test says otherwise.
constexpr char kGameNames[] = "DNS:game.test,IP:127.0.0.1,IP:::1";

struct CertificateFiles {
    std::string certificate;  // PEM: the certificate, then any intermediates
    std::string key;          // PEM: its private key
};

class TestCertificates {
   public:
    // Makes the test CA.
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // What went wrong making a certificate; empty while all went well.
    const std::string& error() const { return error_; }
    // The test CA's certificate: what a door that trusts it gets as SSL_CERT_FILE.
    std::string ca_file() const { return folder_.file("ca.pem"); }

    // Signed by the test CA, valid from yesterday to tomorrow, for the
    // subjectAltName names.
    CertificateFiles signed_for(const std::string& names = kGameNames);
    // Signed by the test CA, valid only in the first days of 2020.
    CertificateFiles expired_for(const std::string& names = kGameNames);
    // Signed by its own key.
    CertificateFiles self_signed_for(const std::string& names = kGameNames);
    // A chain of length certificates: a certificate for the names under
    // length - 2 intermediates and a root of their own that nobody trusts.
    CertificateFiles long_chain_for(int length, const std::string& names = kGameNames);

   private:
    bool openssl(const std::vector<std::string>& args);
    std::string next_name();
    bool make_key(const std::string& name);

    TempFolder folder_;
    std::string error_;
    int made_ = 0;
};

// stunnel taking TLS on a loopback port and passing what it decrypts to a
// plain server on 127.0.0.1:backend_port. A client that names sni_name
// (SNI) gets sni_files instead of files.
class Stunnel {
   public:
    Stunnel(const CertificateFiles& files, int backend_port, const std::string& sni_name = "",
            const CertificateFiles& sni_files = CertificateFiles());
    ~Stunnel();  // SIGTERM, and a wait for it to end
    Stunnel(const Stunnel&) = delete;
    Stunnel& operator=(const Stunnel&) = delete;

    int port() const { return port_.port(); }
    // Why stunnel is not running; empty while it runs.
    const std::string& error() const { return error_; }

   private:
    TempFolder folder_;
    HeldPort port_;
    pid_t pid_ = -1;
    std::string error_;
};

// A TLS game of the test's own on 127.0.0.1: accepts one connection,
// completes the handshake with files, sends each of records as one TLS
// record (each at most 16 KB), then raw_after straight onto the socket,
// outside TLS (garbage in the middle of the session), then reads until the
// door closes.
class TlsRecordServer {
   public:
    TlsRecordServer(const CertificateFiles& files, std::vector<std::string> records,
                    std::string raw_after = "");
    ~TlsRecordServer();
    TlsRecordServer(const TlsRecordServer&) = delete;
    TlsRecordServer& operator=(const TlsRecordServer&) = delete;

    int port() const { return port_; }
    // Waits until every record went out and the door has closed.
    bool wait_finished(int timeout_ms);
    // What went wrong; empty while all went well.
    std::string failure();

   private:
    void run(const CertificateFiles& files, const std::vector<std::string>& records,
             const std::string& raw_after);

    int listen_fd_ = -1;
    std::atomic<int> connection_{-1};
    int port_ = 0;
    std::atomic<bool> finished_{false};
    std::string failure_;  // written by the thread before finished_
    std::thread thread_;
};
