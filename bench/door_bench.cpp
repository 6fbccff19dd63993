// The whole door, run as a BBS runs it: a copy of the real binary in a
// folder of its own with taliver.ini and DOOR32.SYS, started with the
// caller's socket inherited at descriptor 5. A loopback game sends the
// coloured corpus as fast as the door reads it, or a trickle of lines; a
// caller on the other end of the socket reads everything, answers the
// screen probe and presses a key when the game has gone.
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

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCallerFd = 5;  // the descriptor named in DOOR32.SYS
constexpr int kTrickleLines = 200;
constexpr int kTrickleIntervalMs = 50;
constexpr int kTrickleLineLength = 70;
constexpr int kDeadlineSeconds = 300;  // a run that takes longer is broken
constexpr int kKeyRepeatMs = 3000;
// The corpus's last line, in the default colours: the caller sees it in one
// piece from the relay and in the door's render alike (at most 64 bytes).
constexpr const char* kCorpusEnd = "~#~ the corpus ends here ~#~";

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "taliver_door_bench: %s: %s\n", what, strerror(errno));
    exit(2);
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) fail(("cannot write " + path).c_str());
}

// A fresh folder holding a copy of the door, as a BBS installs it.
std::string install_door(const std::string& binary, int port) {
    char folder[] = "/tmp/taliver-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) fail("mkdtemp");
    const std::string dir = folder;
    std::ifstream in(binary, std::ios::binary);
    if (!in) fail(("cannot read " + binary).c_str());
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_file(dir + "/taliver", image);
    chmod((dir + "/taliver").c_str(), 0755);
    write_file(dir + "/taliver.ini",
               "[bench]\nName=Benchmark MUD\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n");
    write_file(dir + "/door32.sys", "2\r\n" + std::to_string(kCallerFd) +
                                        "\r\n38400\r\nBench BBS\r\n1\r\nBench Caller\r\nBencher\r\n"
                                        "100\r\n60\r\n1\r\n1\r\n");
    return dir;
}

void remove_folder(const std::string& dir) {
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

int listen_loopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) fail("bind");
    if (listen(fd, 1) != 0) fail("listen");
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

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

// The caller's terminal: reads everything, answers the screen probe with an
// 80 by 24 screen, and presses a key once the door asks for one.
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
        bool probed = false;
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
            if (!probed && tail.find("\x1b[6n") != std::string::npos) {
                probed = true;
                send(fd_, "\x1b[24;80R", 8, MSG_NOSIGNAL);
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
};

double seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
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
RunResult run_door(const Program& program, Game game) {
    int port = 0;
    const int listener = listen_loopback(&port);
    const std::string dir = program.relay ? std::string() : install_door(program.binary, port);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        // Without close-on-exec: the BBS hands the caller's socket over.
        if (pair[1] == kCallerFd) {
            fcntl(kCallerFd, F_SETFD, 0);
        } else {
            dup2(pair[1], kCallerFd);
        }
        if (program.relay) {
            const std::string port_text = std::to_string(port);
            execl(program.binary.c_str(), program.binary.c_str(), std::to_string(kCallerFd).c_str(),
                  "127.0.0.1", port_text.c_str(), static_cast<char*>(nullptr));
        } else {
            const std::string door = dir + "/taliver";
            execl(door.c_str(), door.c_str(), dir.c_str(), "bench", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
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
        if (wait4(pid, &status, 0, &usage) != pid) fail("wait4");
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
    if (!dir.empty()) remove_folder(dir);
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
    return 0;
}
