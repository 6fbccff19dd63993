/*
 * Builds the TLS fixtures for the tests. TestCertificates runs the openssl command in its
 * temporary folder to make a CA and then certificates signed by it: valid, expired, self-signed,
 * or a long chain made through OpenSSL's library. Each command goes through openssl(), which
 * records the first failure in error_ and makes every later call return false at once. A caller
 * can therefore run a whole sequence unchecked and read error() at the end. Stunnel writes a
 * configuration, starts stunnel4 and waits until its log shows it bound. TlsRecordServer serves
 * one connection on its own thread and publishes the outcome through finished_.
 */
#include "support/tls_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/child_process.h"

namespace {

const char kOpenssl[] = "/usr/bin/openssl";
const char kStunnel[] = "/usr/bin/stunnel4";
constexpr int kCommandDeadlineMs = 60000;  // one openssl command on a busy machine
constexpr int kStartDeadlineMs = 30000;
constexpr int kStopDeadlineMs = 10000;
constexpr int kPollMs = 20;

// The request configuration: subjects come from -subj, extensions from [ext].
std::string request_config(const std::string& extensions) {
    // The [dn] section stays empty because each subject comes from -subj; [ext] is chosen with
    // -extensions.
    return "[req]\ndistinguished_name = dn\n[dn]\n[ext]\n" + extensions;
}

std::string leaf_extensions(const std::string& names) {
    return "basicConstraints = CA:FALSE\nsubjectAltName = " + names + "\n";
}

// A critical CA:TRUE with keyCertSign lets the test CA sign leaves, and subjectKeyIdentifier =
// hash gives it a key identifier.
const char kCaExtensions[] =
    "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n";

// The configuration of `openssl ca`, which alone can put a certificate's
// dates in the past.
const char kCaConfig[] =
    "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = index.txt\nnew_certs_dir = .\n"
    "serial = serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
    "[any]\ncommonName = supplied\n";

// One certificate of a long chain, made with OpenSSL's library: signed by
// issuer_key under issuer_name (itself when those are its own).
X509* chain_certificate(EVP_PKEY* key, const std::string& subject, X509_NAME* issuer_name,
                        EVP_PKEY* issuer_key, long serial, bool ca, const std::string& names) {
    X509* certificate = X509_new();
    // The value 2 selects X.509 version 3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // The validity window is 86400 seconds back and 172800 seconds ahead, so it covers now with a
    // day's margin before and two days after.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0);
    // A null issuer_name makes the certificate its own issuer, as the root is.
    X509_set_issuer_name(certificate, issuer_name != nullptr ? issuer_name : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Both issuer and subject in the extension context are this certificate, with no request and
    // no CRL.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const char* constraints = ca ? "critical,CA:TRUE" : "CA:FALSE";
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, constraints);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    // Only the leaf gets a subjectAltName. CA certificates carry basic constraints alone and
    // ignore names.
    if (!ca) {
        extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.c_str());
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes after every field and extension is set, since the signature covers them all.
    X509_sign(certificate, issuer_key, EVP_sha256());
    return certificate;
}

}  // namespace

TestCertificates::TestCertificates() {
    folder_.write("req.cnf", request_config(kCaExtensions));
    if (!make_key("ca")) return;
    // -x509 makes req self-sign at once, -extensions ext takes kCaExtensions from req.cnf, and
    // -days 2 counts from now.
    openssl({"req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=Taliver Test CA", "-days", "2",
             "-config", "req.cnf", "-extensions", "ext", "-out", "ca.pem"});
}

bool TestCertificates::openssl(const std::vector<std::string>& args) {
    // The first error is kept. Once error_ is set, every later command is skipped, so a sequence
    // of calls stops doing work at its first failure.
    if (!error_.empty()) return false;
    if (access(kOpenssl, X_OK) != 0) {
        error_ = "openssl is missing: install the openssl package";
        return false;
    }
    std::vector<std::string> words = {kOpenssl};
    words.insert(words.end(), args.begin(), args.end());
    const std::string log = folder_.file("openssl.log");
    // The log is emptied first, so read_file(log) on failure holds only what this command wrote.
    write_file(log, "");
    const pid_t pid = spawn_in_folder(folder_.path(), words, log);
    const int status = wait_child(pid, kCommandDeadlineMs);
    if (status != 0) {
        // A command that did not finish in time is killed and reaped with a blocking waitpid
        // before the failure is recorded.
        if (status == -1 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        error_ = "openssl " + args[0] + " failed: " + read_file(log);
        return false;
    }
    return true;
}

std::string TestCertificates::next_name() {
    // The counter is incremented before use, so the first name is cert1 and the next cert2.
    // signed_for also uses made_ as the serial.
    return "cert" + std::to_string(++made_);
}

bool TestCertificates::make_key(const std::string& name) {
    // Writes a P-256 EC key to <name>.key in the folder. Returns false when this command fails or
    // an earlier one did.
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                    name + ".key"});
}

CertificateFiles TestCertificates::signed_for(const std::string& names) {
    const std::string name = next_name();
    folder_.write(name + ".ext", leaf_extensions(names));
    // The return values are ignored here: a failure sets error_, later commands skip themselves,
    // and the caller reads error(). The returned paths may then name files that were never
    // written.
    make_key(name);
    openssl({"req", "-new", "-key", name + ".key", "-subj", "/CN=game.test", "-config", "req.cnf",
             "-out", name + ".csr"});
    // The serial is made_, so each certificate from one TestCertificates has its own serial under
    // the CA.
    openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", std::to_string(made_), "-days", "2", "-extfile", name + ".ext", "-out",
             name + ".pem"});
    return {folder_.file(name + ".pem"), folder_.file(name + ".key")};
}

CertificateFiles TestCertificates::expired_for(const std::string& names) {
    const std::string name = next_name();
    folder_.write(name + ".ext", leaf_extensions(names));
    // openssl ca needs a database and a serial file. Both are rewritten on each call, so every
    // expired certificate starts from an empty index and serial 1000.
    folder_.write("ca.cnf", kCaConfig);
    folder_.write("index.txt", "");
    folder_.write("serial", "1000\n");
    make_key(name);
    openssl({"req", "-new", "-key", name + ".key", "-subj", "/CN=game.test", "-config", "req.cnf",
             "-out", name + ".csr"});
    // -startdate and -enddate set a fixed window in the past, which x509 -req cannot do. -notext
    // keeps the output to the PEM alone.
    openssl({"ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in",
             name + ".csr", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
             "-extfile", name + ".ext", "-notext", "-out", name + ".pem"});
    return {folder_.file(name + ".pem"), folder_.file(name + ".key")};
}

CertificateFiles TestCertificates::self_signed_for(const std::string& names) {
    const std::string name = next_name();
    // The leaf extensions go into this request configuration's [ext], so req -x509 can self-sign
    // with them in one step.
    folder_.write(name + ".cnf", request_config(leaf_extensions(names)));
    make_key(name);
    openssl({"req", "-x509", "-new", "-key", name + ".key", "-subj", "/CN=game.test", "-days", "2",
             "-config", name + ".cnf", "-extensions", "ext", "-out", name + ".pem"});
    return {folder_.file(name + ".pem"), folder_.file(name + ".key")};
}

CertificateFiles TestCertificates::long_chain_for(int length, const std::string& names) {
    const std::string name = next_name();
    // One key for every certificate of the chain: making 100 keys is slow.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        error_ = "EVP_EC_gen failed";
        return {};
    }
    std::vector<X509*> chain;  // the root first
    // The root is self-issued (null issuer name) and is a CA. Each later certificate names the
    // previous one's subject as its issuer, and all are signed with the one shared key.
    chain.push_back(chain_certificate(key, "Untrusted Root", nullptr, key, 1, true, names));
    // The loop adds length - 2 intermediates. For length 3 this gives the root (serial 1),
    // Intermediate 1 (serial 2) and the leaf (serial 3). A length under 3 still yields a root and
    // a leaf.
    for (int i = 1; i < length - 1; ++i) {
        chain.push_back(chain_certificate(key, "Intermediate " + std::to_string(i),
                                          X509_get_subject_name(chain.back()), key, i + 1, true,
                                          names));
    }
    chain.push_back(chain_certificate(key, "game.test", X509_get_subject_name(chain.back()), key,
                                      length, false, names));
    // The file holds the certificate first, then each issuer in turn.
    FILE* out = fopen(folder_.file(name + ".pem").c_str(), "w");
    // The chain vector is root first, so iterating from rbegin writes the leaf first and the root
    // last.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) PEM_write_X509(out, *it);
    fclose(out);
    out = fopen(folder_.file(name + ".key").c_str(), "w");
    // The key is written unencrypted: no cipher and no passphrase.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    // Everything is freed only after both files are written; the PEM files are all that remains.
    for (X509* certificate : chain) X509_free(certificate);
    EVP_PKEY_free(key);
    return {folder_.file(name + ".pem"), folder_.file(name + ".key")};
}

Stunnel::Stunnel(const CertificateFiles& files, int backend_port, const std::string& sni_name,
                 const CertificateFiles& sni_files) {
    if (access(kStunnel, X_OK) != 0) {
        error_ = "stunnel4 is missing: install the stunnel4 package";
        return;
    }
    const std::string backend = "127.0.0.1:" + std::to_string(backend_port);
    // This is the text the startup wait searches the log for. debug = 6 makes stunnel log at that
    // level.
    const std::string bound = "bound to 127.0.0.1:" + std::to_string(port());
    // foreground keeps stunnel as the spawned child, so pid_ can be signalled and reaped. An empty
    // pid writes no pid file, and syslog off keeps the log in the redirected output.
    std::string config = "foreground = yes\npid =\nsyslog = no\ndebug = 6\n[game]\naccept = " +
                         std::string("127.0.0.1:") + std::to_string(port()) +
                         "\nconnect = " + backend + "\ncert = " + files.certificate +
                         "\nkey = " + files.key + "\n";
    // A second service, [named], sets sni = game:<sni_name> and serves sni_files on [game]'s
    // accept port to clients that ask for that name.
    if (!sni_name.empty()) {
        config += "[named]\nsni = game:" + sni_name + "\nconnect = " + backend +
                  "\ncert = " + sni_files.certificate + "\nkey = " + sni_files.key + "\n";
    }
    folder_.write("stunnel.conf", config);
    const std::string log = folder_.file("stunnel.log");
    pid_ = spawn_in_folder(folder_.path(), {kStunnel, folder_.file("stunnel.conf")}, log);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
    // The log is polled every kPollMs until the bound text appears, the child exits, or
    // kStartDeadlineMs passes.
    while (read_file(log).find(bound) == std::string::npos) {
        int status = 0;
        // pid_ <= 0 covers a failed spawn. A reaped child means stunnel exited, so pid_ is cleared
        // and the destructor signals nothing.
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "stunnel ended at once: " + read_file(log);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = "stunnel never listened: " + read_file(log);
            return;
        }
        poll(nullptr, 0, kPollMs);
    }
}

Stunnel::~Stunnel() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A stunnel that ignores SIGTERM for kStopDeadlineMs is killed and reaped with a blocking
    // waitpid.
    if (wait_child(pid_, kStopDeadlineMs) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

TlsRecordServer::TlsRecordServer(const CertificateFiles& files, std::vector<std::string> records,
                                 std::string raw_after) {
    // The zero-filled address has port 0, so the kernel picks a free port, and getsockname reads
    // it back.
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listen_fd_, 4) != 0) {
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The lambda captures copies of files, records and raw_after, so run's references stay valid
    // after the constructor returns. The thread starts only after port_ is set.
    thread_ = std::thread([this, files, records, raw_after] { run(files, records, raw_after); });
}

TlsRecordServer::~TlsRecordServer() {
    // Wakes a thread blocked in accept or in a read. The connection stays
    // open until the thread has ended, so its number is never another's.
    shutdown(listen_fd_, SHUT_RDWR);
    // connection_ is read once. While it is still -1, accept has not returned and only the
    // listening socket needs waking.
    const int connection = connection_.load();
    if (connection >= 0) shutdown(connection, SHUT_RDWR);
    thread_.join();
    // After join, connection_ no longer changes; -1 means accept failed.
    if (connection_ >= 0) close(connection_);
    close(listen_fd_);
}

bool TlsRecordServer::wait_finished(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // finished_ is atomic and set last by run, so once it reads true, failure_ is complete and can
    // be read.
    while (!finished_) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        poll(nullptr, 0, kPollMs);
    }
    return true;
}

std::string TlsRecordServer::failure() {
    // Until run ends, the thread may still write failure_, so it is read only after finished_ is
    // true.
    return finished_ ? failure_ : "still running";
}

void TlsRecordServer::run(const CertificateFiles& files, const std::vector<std::string>& records,
                          const std::string& raw_after) {
    // This blocks until one client connects or the destructor's shutdown of listen_fd_ makes
    // accept fail.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The connection is published before the handshake, so the destructor can shut it down and
    // wake a blocked SSL_accept or SSL_read.
    connection_ = fd;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL* session = nullptr;
    if (fd < 0) {
        failure_ = "no connection";
    } else if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1 ||
               SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        failure_ = "the certificate did not load";
    } else {
        session = SSL_new(context);
        SSL_set_fd(session, fd);
        if (SSL_accept(session) != 1) {
            failure_ = "handshake failed";
        } else {
            for (const std::string& record : records) {
                // Each SSL_write of at most 16 KB goes out as a single TLS record. Anything short
                // of the full size counts as a failure and stops the loop.
                if (SSL_write(session, record.data(), static_cast<int>(record.size())) !=
                    static_cast<int>(record.size())) {
                    failure_ = "a record did not go out";
                    break;
                }
            }
            // send on the raw descriptor bypasses TLS and puts plain bytes after the last record.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
            if (!raw_after.empty() && send(fd, raw_after.data(), raw_after.size(), MSG_NOSIGNAL) !=
                                          static_cast<ssize_t>(raw_after.size())) {
                failure_ = "the raw bytes did not go out";
            }
            char buffer[4096];
            // Reads and discards data until the client closes, an error occurs, or the destructor
            // shuts the socket down.
            while (SSL_read(session, buffer, sizeof buffer) > 0) {
            }
        }
    }
    // Empties this thread's OpenSSL error queue of anything failed calls left behind.
    ERR_clear_error();
    if (session != nullptr) SSL_free(session);
    SSL_CTX_free(context);
    // This is set last, after every write to failure_, so readers see the final failure text.
    finished_ = true;
}
