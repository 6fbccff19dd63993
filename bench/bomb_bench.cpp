// Compression bombs against the whole door: a game that agrees MCCP2 and
// then sends a stream that inflates to far more than any text, while the
// caller keeps typing. The real binary runs as a BBS runs it (a copy in a
// folder of its own, the caller's socket at descriptor 5) on a 200 x 100
// screen played by libvterm. Beside each door run, in the same process and
// the same run, zlib alone inflates the same stream the way the door reads
// it (8192-byte blocks in, an 8192-byte buffer out, Z_SYNC_FLUSH).
//
// The bombs: "ESC [ 2 J" 16 Mi times (64 MiB), 1 GiB of line feeds and
// 1 GiB of zero bytes, each one zlib stream.
//
// The typist: from the moment the bomb is sent until the door says the game
// has gone, the caller types "say <n>", waits until the door has drawn it on
// the input line, presses Enter and waits until the line has reached the
// game; the next line follows 100 ms later. The time of each line is from
// its first key to its arrival at the game.
//
//     taliver_bomb_bench <path of taliver> [runs] [clear|newlines|zeros ...]
//
// Prints one "name value" line per figure; times are medians of the runs,
// the typist's worst time the worst of all runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kColumns = 200;
constexpr int kRows = 100;
constexpr int kDeadlineSeconds = 900;  // a run that takes longer is broken
constexpr int kTypingPauseMs = 100;    // between one typed line and the next
constexpr size_t kBlock = 8192;        // the door's read from the game and its inflate buffer

const char kWillMccp[] = "\xff\xfb\x56";
const char kMccpStart[] = "\xff\xfa\x56\xff\xf0";

struct Bomb {
    const char* name;
    std::string unit;  // repeated...
    size_t count;      // ...this many times
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bomb as one zlib stream, compressed a megabyte at a time.
std::string compress_bomb(const Bomb& bomb) {
    std::string piece;
    const size_t per_piece = (1u << 20) / bomb.unit.size();
    for (size_t i = 0; i < per_piece; ++i) piece += bomb.unit;
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) bench_fail("deflateInit");
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    for (size_t done = 0; done < bomb.count;) {
        const size_t units = std::min(per_piece, bomb.count - done);
        done += units;
        stream.next_in = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(units * bomb.unit.size());
        const int flush = done == bomb.count ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || stream.avail_in > 0);
    }
    deflateEnd(&stream);
    return out;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// zlib alone on the stream, read as the door reads it; gives CPU seconds and
// checks that the whole bomb came out.
double zlib_alone(const std::string& compressed, size_t inflated) {
    const double start = thread_cpu_seconds();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) bench_fail("inflateInit");
    unsigned char output[kBlock];
    size_t total = 0;
    int result = Z_OK;
    for (size_t at = 0; at < compressed.size() && result != Z_STREAM_END; at += kBlock) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + at));
        stream.avail_in = static_cast<uInt>(std::min(kBlock, compressed.size() - at));
        do {
            stream.next_out = output;
            stream.avail_out = sizeof output;
            result = inflate(&stream, Z_SYNC_FLUSH);
            total += sizeof output - stream.avail_out;
        } while ((stream.avail_in > 0 || stream.avail_out == 0) && result == Z_OK);
    }
    inflateEnd(&stream);
    const double cpu = thread_cpu_seconds() - start;
    if (total != inflated) {
        fprintf(stderr, "taliver_bomb_bench: zlib gave %zu bytes, not %zu\n", total, inflated);
        exit(1);
    }
    return cpu;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the game has received from the door, shared with the typist.
class GameRecord {
   public:
    void add(const char* bytes, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(bytes, n);
    }
    bool has(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_.find(bytes) != std::string::npos;
    }

   private:
    std::mutex mutex_;
    std::string text_;
};

// Sends all of bytes, keeping what the door sends meanwhile.
bool send_all(int fd, const char* bytes, size_t length, GameRecord& record) {
    char buffer[4096];
    while (length > 0) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, kDeadlineSeconds * 1000) <= 0) return false;
        if (p.revents & POLLIN) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n > 0) record.add(buffer, static_cast<size_t>(n));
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

// The caller's 200 x 100 terminal.
class Terminal {
   public:
    Terminal() : vt_(vterm_new(kRows, kColumns)) {
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Terminal() { vterm_free(vt_); }
    // Plays the door's bytes; gives the terminal's answers (the size probe's).
    std::string feed(const char* bytes, size_t n) {
        vterm_input_write(vt_, bytes, n);
        std::string replies;
        char buffer[256];
        size_t got;
        while ((got = vterm_output_read(vt_, buffer, sizeof buffer)) > 0)
            replies.append(buffer, got);
        return replies;
    }
    std::string rows(int first, int last) {
        std::string text;
        char buffer[kColumns * 4];
        for (int row = first; row <= last; ++row) {
            const VTermRect rect{row, row + 1, 0, kColumns};
            text.append(buffer, vterm_screen_get_text(screen_, buffer, sizeof buffer, rect));
            text += '\n';
        }
        return text;
    }

   private:
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
};

struct RunResult {
    double door_cpu_s = 0;
    double wall_s = 0;  // from the bomb's first byte to the door's "Press a key" (or its end)
    std::vector<double> line_ms;
    bool stopped = false;  // the door logged that it stopped the stream
    std::string screen;    // the screen size the door logged, "WxH"
    int exit_code = -1;
};

// The caller: answers the probe, waits for the game's welcome, starts the
// bomb and types line after line until the door says the game has gone.
void play_caller(int fd, GameRecord& record, std::atomic<bool>& bomb_go, RunResult& result) {
    Terminal terminal;
    char buffer[65536];
    bool welcomed = false;
    bool over = false;
    Clock::time_point bomb_start;
    int line = 0;
    std::string typed;  // the line being typed; empty between lines
    bool entered = false;
    Clock::time_point line_start;
    Clock::time_point next_line = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 5);
        if (ready > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // The door has ended; a typed key may have answered its
                // "Press a key" before this thread saw it.
                if (welcomed && !over) result.wall_s = ms_since(bomb_start) / 1000;
                return;
            }
            const std::string replies = terminal.feed(buffer, static_cast<size_t>(n));
            if (!replies.empty()) send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
        }
        if (!welcomed) {
            if (terminal.rows(0, kRows - 1).find("Welcome") == std::string::npos) continue;
            welcomed = true;
            bomb_start = Clock::now();
            next_line = bomb_start;
            bomb_go = true;
        }
        if (over) continue;
        if (terminal.rows(kRows - 12, kRows - 1).find("Press a key") != std::string::npos) {
            over = true;
            result.wall_s = ms_since(bomb_start) / 1000;
            send(fd, "x", 1, MSG_NOSIGNAL);
            continue;
        }
        if (typed.empty() && Clock::now() >= next_line) {
            typed = "say " + std::to_string(++line);
            entered = false;
            line_start = Clock::now();
            send(fd, typed.data(), typed.size(), MSG_NOSIGNAL);
        } else if (!typed.empty() && !entered) {
            if (terminal.rows(kRows - 1, kRows - 1).find(typed) != std::string::npos) {
                entered = true;
                send(fd, "\r", 1, MSG_NOSIGNAL);
            }
        } else if (!typed.empty() && record.has(typed + "\r\n")) {
            result.line_ms.push_back(ms_since(line_start));
            typed.clear();
            next_line = Clock::now() + std::chrono::milliseconds(kTypingPauseMs);
        }
    }
}

double seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

RunResult run_door(const std::string& binary, const std::string& compressed) {
    int port = 0;
    const int listener = listen_loopback(&port);
    const std::string dir = install_door(binary, port);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) bench_fail("socketpair");
    const pid_t pid = start_door(dir, pair[1]);
    close(pair[1]);

    RunResult result;
    GameRecord record;
    std::atomic<bool> bomb_go{false};
    std::thread caller([&] { play_caller(pair[0], record, bomb_go, result); });
    std::thread game([&] {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        const std::string welcome = std::string(kWillMccp) + "Welcome to the bomb.\r\n";
        send_all(connection, welcome.data(), welcome.size(), record);
        while (!bomb_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string bomb = kMccpStart + compressed;
        send_all(connection, bomb.data(), bomb.size(), record);
        // No more from the game; it goes on reading until the door closes.
        shutdown(connection, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            record.add(buffer, static_cast<size_t>(n));
        }
        close(connection);
    });
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) bench_fail("wait4");
    result.door_cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    shutdown(listener, SHUT_RDWR);
    game.join();
    caller.join();
    close(pair[0]);
    close(listener);
    const std::string log = read_file(dir + "/taliver.log");
    result.stopped = log.find("compression off") != std::string::npos;
    const size_t at = log.find("(screen ");
    if (at != std::string::npos) result.screen = log.substr(at + 8, log.find(')', at) - at - 8);
    remove_folder(dir);
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: taliver_bomb_bench <path of taliver> [runs] [clear|newlines|zeros ...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string binary = argv[1];
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const Bomb bombs[] = {
        {"clear", "\x1b[2J", 16u << 20},
        {"newlines", "\n", 1u << 30},
        {"zeros", std::string(1, '\0'), 1u << 30},
    };
    for (const Bomb& bomb : bombs) {
        bool wanted = argc <= 3;
        for (int i = 3; i < argc; ++i) wanted = wanted || strcmp(argv[i], bomb.name) == 0;
        if (!wanted) continue;
        const size_t inflated = bomb.unit.size() * bomb.count;
        const std::string compressed = compress_bomb(bomb);
        std::vector<double> zlib_cpu, door_cpu, ratio, wall, lines, medians;
        double worst = 0;
        int stopped = 0;
        std::string screen;
        for (int run = 0; run < runs; ++run) {
            const double zlib = zlib_alone(compressed, inflated);
            const RunResult door = run_door(binary, compressed);
            if (door.exit_code != 0) {
                fprintf(stderr, "taliver_bomb_bench: the door ended with code %d\n",
                        door.exit_code);
                return 1;
            }
            zlib_cpu.push_back(zlib);
            door_cpu.push_back(door.door_cpu_s);
            ratio.push_back(door.door_cpu_s / zlib);
            wall.push_back(door.wall_s);
            lines.push_back(static_cast<double>(door.line_ms.size()));
            medians.push_back(median(door.line_ms));
            for (double ms : door.line_ms) worst = std::max(worst, ms);
            stopped += door.stopped ? 1 : 0;
            screen = door.screen;
        }
        const std::string name = std::string("bomb.") + bomb.name;
        printf("%s.inflated_mib %.0f\n", name.c_str(), inflated / 1048576.0);
        printf("%s.compressed_kib %.0f\n", name.c_str(), compressed.size() / 1024.0);
        printf("%s.zlib_cpu_s %.3f\n", name.c_str(), median(zlib_cpu));
        printf("%s.door_cpu_s %.3f\n", name.c_str(), median(door_cpu));
        printf("%s.door_per_zlib %.2f\n", name.c_str(), median(ratio));
        printf("%s.wall_s %.2f\n", name.c_str(), median(wall));
        printf("%s.lines_typed %.0f\n", name.c_str(), median(lines));
        printf("%s.line_median_ms %.0f\n", name.c_str(), median(medians));
        printf("%s.line_worst_ms %.0f\n", name.c_str(), worst);
        printf("%s.stopped_runs %d\n", name.c_str(), stopped);
        printf("%s.runs %d\n", name.c_str(), runs);
        printf("%s.screen %s\n", name.c_str(), screen.c_str());
        fflush(stdout);
    }
    return 0;
}
