// The whole door, run as a BBS runs it: a copy of the real binary in a
// folder of its own with taliver.ini and DOOR32.SYS, started with the
// caller's socket inherited at descriptor 5. A loopback game sends the
// coloured corpus as fast as the door reads it, plain or over TLS (with a
// certificate the door checks against the system's trusted certificates
// and this one), or a trickle of lines; a caller on the other end of the
// socket reads everything, answers the screen probe and presses a key when
// the game has gone.
//
// Beside the door, in turn with it in the same run, a plain copy relay
// (taliver_copy_relay) started the same way takes the same corpus from the
// same kind of game and hands every byte to the caller: the door's speed on
// the corpus is held against the relay's. Both are timed from the game's
// accept until the corpus's last line reaches the caller (drawn by the door,
// handed on by the relay), so the end of the door's visit is not counted.
//
//     taliver_door_bench <path of taliver> [megabytes] [runs] [copy relay]
//
// Prints one "name value" line per figure, each the median of the runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTrickleLines = 200;
constexpr int kTrickleIntervalMs = 50;
constexpr int kTrickleLineLength = 70;
constexpr int kDeadlineSeconds = 300;  // a run that takes longer is broken
constexpr int kKeyRepeatMs = 3000;
// The corpus's last line, in the default colours: the caller sees it in one
// piece from the relay and in the door's render alike (at most 64 bytes).
constexpr const char* kCorpusEnd = "~#~ the corpus ends here ~#~";

// Sends all of bytes, reading (and dropping) whatever the door sends meanwhile.
bool send_all(int fd, const char* bytes, size_t length) {
    char sink[4096];
    while (length > 0) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, kDeadlineSeconds * 1000) <= 0) return false;
        if (p.revents & POLLIN) {
            if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return false;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) {
                bytes += n;
                length -= static_cast<size_t>(n);
            }
        }
    }
    return true;
}

// The peak resident set of a running process (VmHWM), in KiB; 0 if unknown.
// This is the door's own peak since it started: the fork's copy of the
// driver, which getrusage's ru_maxrss would also count, is not in it.
long peak_resident_kib(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
    }
    return 0;
}

// The caller's terminal: reads everything, answers the screen probes as an
// 80 by 24 terminal that keeps a scroll region, and presses a key once the
// door asks for one.
class Caller {
   public:
    explicit Caller(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Caller() {
        if (thread_.joinable()) thread_.join();
    }
    uint64_t bytes() const { return bytes_.load(); }
    void game_gone() { game_gone_ = true; }
    // When the corpus's last line (kCorpusEnd) reached the caller: the door
    // drew it, or the relay handed it on.
    Clock::time_point saw_the_end() const {
        return Clock::time_point(Clock::duration(saw_end_.load()));
    }
    void set_door_pid(pid_t pid) { door_pid_ = pid; }
    // The door's peak resident set when it asked for the last key, in KiB.
    long peak_kib() const { return peak_kib_.load(); }
    // Waits for the door to end the link; gives every byte it sent.
    uint64_t finish() {
        thread_.join();
        return bytes_.load();
    }

   private:
    void run() {
        char buffer[65536];
        std::string tail;
        int probes = 0;
        bool pressed = false;
        auto last_key = Clock::now();
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, kKeyRepeatMs) == 0) {
                // Should the door's question have been missed, a key now and
                // then once the game has gone lets the door end all the same.
                if (game_gone_ &&
                    Clock::now() - last_key > std::chrono::milliseconds(kKeyRepeatMs)) {
                    send(fd_, "x", 1, MSG_NOSIGNAL);
                    last_key = Clock::now();
                }
                continue;
            }
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return;  // the door has ended
            bytes_ += static_cast<uint64_t>(n);
            tail.append(buffer, static_cast<size_t>(n));
            if (saw_end_.load() == 0 && tail.find(kCorpusEnd) != std::string::npos) {
                saw_end_ = Clock::now().time_since_epoch().count();
            }
            // The screen probe, then the scroll-region probe, answered as a
            // terminal of 80 by 24 that keeps a scroll region.
            size_t asked;
            while (probes < 2 && (asked = tail.find("\x1b[6n")) != std::string::npos) {
                const char* answer = probes == 0 ? "\x1b[24;80R" : "\x1b[2;1R";
                send(fd_, answer, strlen(answer), MSG_NOSIGNAL);
                tail.erase(0, asked + 4);
                ++probes;
            }
            if (!pressed && tail.find("Press a key") != std::string::npos) {
                pressed = true;
                peak_kib_ = peak_resident_kib(door_pid_);
                send(fd_, "x", 1, MSG_NOSIGNAL);
            }
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
    }

    int fd_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<bool> game_gone_{false};
    std::atomic<pid_t> door_pid_{-1};
    std::atomic<long> peak_kib_{0};
    std::atomic<Clock::rep> saw_end_{0};
    std::thread thread_;
};

struct RunResult {
    double wall_s;
    double flood_s;  // from the game's accept until the corpus's last line reached the caller
    double cpu_s;
    double system_s;            // the part of cpu_s spent in the kernel
    double max_rss_kib;         // VmHWM when the door asked for the last key
    double rusage_max_rss_kib;  // includes the forked driver before exec
    uint64_t caller_bytes;
    uint64_t caller_bytes_while_trickling;
    int exit_code;
    bool visited;  // the door's log has a visit's summary line
};

double seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

// Starts the copy relay for the caller on caller_socket, relaying the game
// at 127.0.0.1:port.
pid_t start_relay(const std::string& binary, int caller_socket, int port) {
    return start_with_caller(
        {binary, std::to_string(kBenchCallerFd), "127.0.0.1", std::to_string(port)}, caller_socket);
}

// What a run starts on the caller's socket: the door, installed in a folder
// of its own, or the copy relay.
struct Program {
    std::string binary;
    bool relay;
};

// One run of the door (or the relay) with a game that plays `game` on the
// accepted socket.
template <typename Game>
RunResult run_door(const Program& program, Game game, bool tls = false) {
    int port = 0;
    const int listener = listen_loopback(&port);
    const std::string dir = program.relay ? std::string() : install_door(program.binary, port, tls);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) bench_fail("socketpair");
    const auto start = Clock::now();
    const pid_t pid =
        program.relay ? start_relay(program.binary, pair[1], port) : start_door(dir, pair[1]);
    close(pair[1]);

    RunResult result{};
    {
        Caller caller(pair[0]);
        caller.set_door_pid(pid);
        Clock::time_point accepted{};
        std::thread game_thread([&] {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            accepted = Clock::now();
            game(connection, caller, result);
            close(connection);
            caller.game_gone();
        });
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) bench_fail("wait4");
        result.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
        result.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        result.system_s = seconds(usage.ru_stime);
        result.rusage_max_rss_kib = static_cast<double>(usage.ru_maxrss);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        shutdown(listener, SHUT_RDWR);
        game_thread.join();
        result.caller_bytes = caller.finish();
        result.max_rss_kib = static_cast<double>(caller.peak_kib());
        const Clock::time_point done = caller.saw_the_end();
        if (accepted != Clock::time_point{} && done > accepted) {
            result.flood_s = std::chrono::duration<double>(done - accepted).count();
        }
    }
    close(pair[0]);
    close(listener);
    if (!dir.empty()) {
        std::ifstream log(dir + "/taliver.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        result.visited = text.find(": left 127.0.0.1 after ") != std::string::npos;
        remove_folder(dir);
    }
    return result;
}

// The n-th line of the trickle: kTrickleLineLength characters of text that
// differs from line to line, as chat or combat does, then CR LF.
std::string trickle_line(int n) {
    static const char* const kWords[] = {"the",    "goblin", "swings", "at",   "you",   "and",
                                         "misses", "a",      "cold",   "wind", "blows", "north"};
    CorpusRandom random(static_cast<uint32_t>(n) + 1);
    char number[16];
    snprintf(number, sizeof number, "%03d:", n);
    std::string line = number;
    while (line.size() < static_cast<size_t>(kTrickleLineLength)) {
        line += ' ';
        line += kWords[random.below(sizeof kWords / sizeof kWords[0])];
    }
    line.resize(kTrickleLineLength);
    return line + "\r\n";
}

RunResult flood_run(const Program& program, const std::string& corpus) {
    RunResult r = run_door(program, [&](int connection, Caller&, RunResult&) {
        send_all(connection, corpus.data(), corpus.size());
    });
    return r;
}

// The game's TLS side: a key and a certificate for 127.0.0.1 made here, and
// a file of the system's trusted certificates with this one added, which
// the door is given as SSL_CERT_FILE, so that it checks the certificate as
// it would a real game's, with the whole system store loaded.
class BenchTls {
   public:
    BenchTls() {
        key_ = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key_);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* names =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(certificate, names, -1);
        X509_EXTENSION_free(names);
        X509_sign(certificate, key_, EVP_sha256());
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate);
        SSL_CTX_use_PrivateKey(context_, key_);

        std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        std::string store((std::istreambuf_iterator<char>(system)),
                          std::istreambuf_iterator<char>());
        BIO* pem = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(pem, certificate);
        char* text = nullptr;
        const long length = BIO_get_mem_data(pem, &text);
        store.append(text, static_cast<size_t>(length));
        BIO_free(pem);
        X509_free(certificate);
        char path[] = "/tmp/taliver-bench-ca-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) bench_fail("mkstemp");
        close(fd);
        trust_file_ = path;
        write_file(trust_file_, store);
    }
    ~BenchTls() {
        SSL_CTX_free(context_);
        EVP_PKEY_free(key_);
        unlink(trust_file_.c_str());
    }
    const std::string& trust_file() const { return trust_file_; }

    // Sends all of bytes through a TLS session on the connection.
    bool send_all(int connection, const char* bytes, size_t length) {
        SSL* session = SSL_new(context_);
        SSL_set_fd(session, connection);
        bool sent = SSL_accept(session) == 1;
        while (sent && length > 0) {
            const int chunk = length < 16384 ? static_cast<int>(length) : 16384;
            const int n = SSL_write(session, bytes, chunk);
            if (n <= 0) sent = false;
            if (n > 0) {
                bytes += n;
                length -= static_cast<size_t>(n);
            }
        }
        if (sent) SSL_shutdown(session);
        SSL_free(session);
        // What the door sent (its telnet answers) is read until it closes,
        // so that closing here never resets the door's end with data unread.
        shutdown(connection, SHUT_WR);
        char sink[4096];
        pollfd p{connection, POLLIN, 0};
        while (poll(&p, 1, kDeadlineSeconds * 1000) > 0 &&
               recv(connection, sink, sizeof sink, 0) > 0) {
        }
        return sent;
    }

   private:
    EVP_PKEY* key_ = nullptr;
    SSL_CTX* context_ = nullptr;
    std::string trust_file_;
};

RunResult tls_flood_run(const std::string& binary, const std::string& corpus, BenchTls& tls) {
    return run_door(
        Program{binary, false},
        [&corpus, &tls](int connection, Caller&, RunResult&) {
            tls.send_all(connection, corpus.data(), corpus.size());
        },
        true);
}

RunResult trickle_run(const std::string& binary) {
    return run_door(Program{binary, false}, [](int connection, Caller& caller, RunResult& result) {
        // Let the door settle on its first screen before the trickle starts.
        const std::string opening = corpus_opening();
        send_all(connection, opening.data(), opening.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint64_t before = caller.bytes();
        auto next = Clock::now();
        for (int i = 0; i < kTrickleLines; ++i) {
            const std::string line = trickle_line(i);
            send_all(connection, line.data(), line.size());
            next += std::chrono::milliseconds(kTrickleIntervalMs);
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        result.caller_bytes_while_trickling = caller.bytes() - before;
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The copy relay: named on the command line, else the one built beside this program.
std::string relay_path(int argc, char** argv) {
    if (argc > 4) return argv[4];
    std::string self = argv[0];
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) +
           "taliver_copy_relay";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: taliver_door_bench <path of taliver> [megabytes] [runs] [copy relay]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const Program door{argv[1], false};
    const Program relay{relay_path(argc, argv), true};
    const size_t megabytes = argc > 2 ? strtoul(argv[2], nullptr, 10) : 50;
    const int runs = argc > 3 ? atoi(argv[3]) : 3;
    const std::string corpus = corpus_opening() +
                               make_corpus(CorpusKind::Coloured, megabytes << 20, 11) + "\x1b[0m" +
                               kCorpusEnd + "\r\n";
    const double mb = corpus.size() / 1048576.0;

    std::vector<double> wall, cpu, system_cpu, rss, rusage_rss, per_byte, trickle;
    std::vector<double> door_speed, relay_speed, relay_cpu, speed_ratio;
    for (int i = 0; i < runs; ++i) {
        // The door and the relay in turn, so that both meet the same load.
        const RunResult flood = flood_run(door, corpus);
        if (flood.exit_code != 0) {
            fprintf(stderr, "taliver_door_bench: the door ended with code %d\n", flood.exit_code);
            return 1;
        }
        if (flood.max_rss_kib <= 0 || flood.flood_s <= 0) {
            fprintf(stderr,
                    "taliver_door_bench: the door never drew the corpus and \"Press a key\"\n");
            return 1;
        }
        const RunResult copied = flood_run(relay, corpus);
        if (copied.exit_code != 0 || copied.caller_bytes != corpus.size() || copied.flood_s <= 0) {
            fprintf(stderr, "taliver_door_bench: the copy relay ended with code %d, %llu bytes\n",
                    copied.exit_code, static_cast<unsigned long long>(copied.caller_bytes));
            return 1;
        }
        wall.push_back(flood.wall_s);
        cpu.push_back(flood.cpu_s);
        system_cpu.push_back(flood.system_s);
        rss.push_back(flood.max_rss_kib);
        rusage_rss.push_back(flood.rusage_max_rss_kib);
        per_byte.push_back(static_cast<double>(flood.caller_bytes) / corpus.size());
        door_speed.push_back(mb / flood.flood_s);
        relay_speed.push_back(mb / copied.flood_s);
        relay_cpu.push_back(copied.cpu_s);
        speed_ratio.push_back(copied.flood_s / flood.flood_s);
    }
    std::vector<double> trickle_rss;
    for (int i = 0; i < runs; ++i) {
        const RunResult r = trickle_run(door.binary);
        trickle.push_back(static_cast<double>(r.caller_bytes_while_trickling) / kTrickleLines);
        trickle_rss.push_back(r.max_rss_kib);
    }
    BenchTls tls;
    setenv("SSL_CERT_FILE", tls.trust_file().c_str(), 1);
    std::vector<double> tls_cpu, tls_rss;
    for (int i = 0; i < runs; ++i) {
        const RunResult r = tls_flood_run(door.binary, corpus, tls);
        // A failed handshake also ends with "Press a key", but logs no visit.
        if (r.exit_code != 0 || r.max_rss_kib <= 0 || !r.visited) {
            fprintf(stderr, "taliver_door_bench: the TLS visit did not end as it should\n");
            return 1;
        }
        tls_cpu.push_back(r.cpu_s);
        tls_rss.push_back(r.max_rss_kib);
    }
    printf("door.megabytes %.3f\n", mb);
    printf("door.wall_s %.3f\n", median(wall));
    printf("door.cpu_s %.3f\n", median(cpu));
    printf("door.system_s %.3f\n", median(system_cpu));
    printf("door.cpu_ms_per_mb %.3f\n", median(cpu) * 1000 / mb);
    printf("door.max_rss_kib %.0f\n", median(rss));
    printf("door.rusage_max_rss_kib %.0f\n", median(rusage_rss));
    printf("door.caller_bytes_per_game_byte %.4f\n", median(per_byte));
    printf("door.mb_per_s %.1f\n", median(door_speed));
    printf("relay.mb_per_s %.1f\n", median(relay_speed));
    printf("relay.cpu_ms_per_mb %.3f\n", median(relay_cpu) * 1000 / mb);
    printf("door.relay_speed_ratio %.3f\n", median(speed_ratio));
    printf("trickle.caller_bytes_per_line %.1f\n", median(trickle));
    printf("trickle.line_bytes %zu\n", trickle_line(0).size());
    printf("trickle.max_rss_kib %.0f\n", median(trickle_rss));
    printf("tls.cpu_s %.3f\n", median(tls_cpu));
    printf("tls.max_rss_kib %.0f\n", median(tls_rss));
    return 0;
}
