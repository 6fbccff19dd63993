// The whole door behind a caller's link of a given speed: the real binary,
// started as a BBS starts it, with its caller's socket a loopback TCP
// connection whose far end is a relay that takes the door's bytes only at
// the line's rate (ten bits a byte, as a modem sends them) through a small
// receive buffer, so that the door meets real back-pressure, and hands them
// to libvterm, the caller's terminal. The terminal answers the door's
// probes; one that "ignores" the scroll region has every DECSTBM taken out
// of its input. A loopback game plays a fixed script:
//
//   1. a burst of 500 coloured lines at once: seconds from the burst leaving
//      the game until the caller's screen shows its last line;
//   2. 30 lines, one every 200 ms: how long each takes to show;
//   3. a flood of lines while the caller types eight characters, one a
//      second from a second into the flood: how long each takes to show on
//      the input line.
//
// With no line rate (the relay reads everything at once) it measures the
// bytes the caller receives per line of a trickle, one line every 50 ms.
//
//     taliver_slow_link_bench <path of taliver> [WxH] [region|noregion]
//                             [bit/s, 0 for the trickle's bytes] ...
//
// Each of the last three may be given as a comma-separated list; every
// combination runs once. Prints one "name value" line per figure. A step
// that has not ended after 300 s (an echo: 60 s) is given as that time.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "door_process.h"
#include "terminal/charset.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBurstLines = 500;
constexpr int kTrickleLines = 30;
constexpr int kTrickleIntervalMs = 200;
constexpr int kBytesTrickleLines = 100;
constexpr int kBytesTrickleIntervalMs = 50;
constexpr int kEchoKeys = 8;
constexpr int kEchoIntervalMs = 1000;
constexpr int kFloodLinesPerSecond = 500;
constexpr int kRelayTickMs = 5;
constexpr int kRelayBufferBytes = 2048;    // the relay side's receive buffer (SO_RCVBUF)
constexpr double kGiveUpSeconds = 300;     // a step that takes longer is reported as this
constexpr double kEchoGiveUpSeconds = 60;  // likewise for one echo
constexpr int kQuietMs = 300;              // a link this long without bytes has settled

double since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A game line: words, the first two of them coloured, then a tag that the
// caller's screen is searched for, 70 characters shown, CR LF. The tag comes
// last, so a line counts as shown once all of it is.
std::string game_line(char kind, int n) {
    static const char* const kWords[] = {"the",    "goblin", "swings", "at",   "you",   "and",
                                         "misses", "a",      "cold",   "wind", "blows", "north"};
    CorpusRandom random(static_cast<uint32_t>(n) * 7 + static_cast<uint32_t>(kind));
    char tag[16];
    snprintf(tag, sizeof tag, "%c%04d", kind, n);
    constexpr int kShown = 70;
    constexpr int kTagLength = 5;
    std::string line;
    int shown = 0;
    for (int word = 0;; ++word) {
        const std::string text = kWords[random.below(sizeof kWords / sizeof kWords[0])];
        if (shown + static_cast<int>(text.size()) + 1 > kShown - kTagLength - 1) break;
        // Who does what in bright green, as games colour a name.
        if (word == 0) line += "\x1b[1;32m";
        line += text + (word == 1 ? "\x1b[0m " : " ");
        shown += static_cast<int>(text.size()) + 1;
    }
    line += std::string(static_cast<size_t>(kShown - kTagLength - shown), '.');
    return line + "\x1b[1;33m" + tag + "\x1b[0m\r\n";
}

std::string tag_of(char kind, int n) {
    char tag[16];
    snprintf(tag, sizeof tag, "%c%04d", kind, n);
    return tag;
}

std::string utf8(uint32_t ch) {
    std::string out;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
    return out;
}

// Takes every "ESC [ ... r" (set scroll region) out of a byte stream, for a
// terminal that has no scroll region. Sequences may be split across blocks.
class RegionFilter {
   public:
    std::string pass(const char* data, size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) {
            const char c = data[i];
            if (held_.empty()) {
                if (c == '\x1b') {
                    held_ = c;
                } else {
                    out += c;
                }
            } else if (held_.size() == 1) {
                held_ += c;
                if (c != '[') {
                    out += held_;
                    held_.clear();
                }
            } else {
                held_ += c;
                if (c >= 0x40 && c <= 0x7E) {
                    if (c != 'r') out += held_;
                    held_.clear();
                }
            }
        }
        return out;
    }

   private:
    std::string held_;
};

struct LinkSetup {
    int width;
    int height;
    bool region;
    int bits_per_second;  // 0: no pacing
};

// The caller's side: the relay at the line's rate, and the terminal.
class Caller {
   public:
    Caller(int fd, const LinkSetup& setup) : fd_(fd), setup_(setup) {
        vterm_ = vterm_new(setup.height, setup.width);
        vterm_set_utf8(vterm_, 1);
        screen_ = vterm_obtain_screen(vterm_);
        vterm_screen_reset(screen_, 1);
        last_byte_ = Clock::now();
        thread_ = std::thread([this] { run(); });
    }
    ~Caller() {
        stop_ = true;
        thread_.join();
        vterm_free(vterm_);
    }

    void type(const std::string& keys) {
        std::lock_guard<std::mutex> lock(send_mutex_);
        (void)send(fd_, keys.data(), keys.size(), MSG_NOSIGNAL);
    }
    uint64_t bytes() const { return bytes_.load(); }
    // The most the relay's socket has held unread: what the door cannot see
    // of the caller's backlog.
    int most_unread() const { return most_unread_.load(); }
    bool closed() const { return closed_.load(); }
    // Lets the relay read as fast as it can from now on.
    void unpace() { unpaced_ = true; }

    // Waits until the screen satisfies the condition; gives the time it first
    // did, or nothing after kGiveUpSeconds.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& condition,
                  Clock::time_point* when, double limit_s = kGiveUpSeconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(long(limit_s * 1000));
        for (;;) {
            if (condition(rows_)) {
                *when = rows_time_;
                return true;
            }
            if (closed_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (condition(rows_)) {
                    *when = rows_time_;
                    return true;
                }
                return false;
            }
        }
    }
    bool wait_for_text(const std::string& text, Clock::time_point* when,
                       double limit_s = kGiveUpSeconds) {
        return wait_for(
            [&](const std::vector<std::string>& rows) {
                for (const std::string& row : rows) {
                    if (row.find(text) != std::string::npos) return true;
                }
                return false;
            },
            when, limit_s);
    }
    // Starts looking out for text; it counts as seen at the first screen
    // that shows it. Gives its number for seen().
    int watch(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        watches_.push_back(Watch{text, Clock::time_point(), false});
        return static_cast<int>(watches_.size()) - 1;
    }
    // Waits until the watched text has shown, or a later watch has (the
    // screen skipped it), or kGiveUpSeconds; gives when, or false.
    bool seen(int index, Clock::time_point* when) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(long(kGiveUpSeconds * 1000));
        for (;;) {
            for (size_t i = static_cast<size_t>(index); i < watches_.size(); ++i) {
                if (watches_[i].seen) {
                    *when = watches_[i].when;
                    return true;
                }
            }
            if (closed_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return false;
            }
        }
    }

    // Waits until no byte has come for kQuietMs.
    void wait_quiet() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(long(kGiveUpSeconds * 1000));
        while (Clock::now() < deadline && !closed_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (Clock::now() - last_byte_ > std::chrono::milliseconds(kQuietMs)) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

   private:
    void run() {
        char buffer[65536];
        double budget = 0;
        auto last = Clock::now();
        const double bytes_per_s = setup_.bits_per_second / 10.0;
        const double most = std::max(16.0, bytes_per_s * 0.02);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, kRelayTickMs);
            const auto now = Clock::now();
            size_t take = sizeof buffer;
            if (setup_.bits_per_second > 0 && !unpaced_) {
                budget = std::min(most, budget + since(last, now) * bytes_per_s);
                take = static_cast<size_t>(budget);
                if (take == 0) {
                    last = now;
                    std::this_thread::sleep_for(std::chrono::milliseconds(kRelayTickMs));
                    continue;
                }
            }
            last = now;
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int unread = 0;
            ioctl(fd_, FIONREAD, &unread);
            if (unread > most_unread_) most_unread_ = unread;
            const ssize_t n = recv(fd_, buffer, std::min(take, sizeof buffer), MSG_DONTWAIT);
            if (n == 0) {
                closed_ = true;
                changed_.notify_all();
                return;
            }
            if (n < 0) continue;
            budget -= static_cast<double>(n);
            bytes_ += static_cast<uint64_t>(n);
            show(buffer, static_cast<size_t>(n), now);
        }
    }

    void show(const char* data, size_t length, Clock::time_point now) {
        const std::string bytes =
            setup_.region ? std::string(data, length) : filter_.pass(data, length);
        std::string text;
        for (unsigned char byte : bytes) text += utf8(cp437_to_unicode(byte));
        vterm_input_write(vterm_, text.data(), text.size());
        char reply[256];
        size_t n;
        std::string replies;
        while ((n = vterm_output_read(vterm_, reply, sizeof reply)) > 0) replies.append(reply, n);
        if (!replies.empty()) type(replies);

        std::vector<std::string> rows(static_cast<size_t>(setup_.height));
        std::vector<uint32_t> chars(static_cast<size_t>(setup_.width));
        for (int r = 0; r < setup_.height; ++r) {
            VTermRect rect{r, r + 1, 0, setup_.width};
            const size_t count = vterm_screen_get_chars(screen_, chars.data(), chars.size(), rect);
            std::string& row = rows[static_cast<size_t>(r)];
            for (size_t i = 0; i < count; ++i) row += chars[i] < 0x80 ? char(chars[i]) : '?';
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (Watch& w : watches_) {
            if (w.seen) continue;
            for (const std::string& row : rows) {
                if (row.find(w.text) != std::string::npos) {
                    w.seen = true;
                    w.when = now;
                    break;
                }
            }
        }
        rows_ = std::move(rows);
        rows_time_ = now;
        last_byte_ = now;
        changed_.notify_all();
    }

    int fd_;
    LinkSetup setup_;
    VTerm* vterm_;
    VTermScreen* screen_;
    RegionFilter filter_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> unpaced_{false};
    std::atomic<uint64_t> bytes_{0};
    std::atomic<int> most_unread_{0};
    std::mutex send_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Watch {
        std::string text;
        Clock::time_point when;
        bool seen;
    };
    std::vector<Watch> watches_;
    std::vector<std::string> rows_;
    Clock::time_point rows_time_;
    Clock::time_point last_byte_;
};

// Sends all of bytes to the game's peer (the door), dropping what comes back.
bool send_all(int fd, const std::string& bytes) {
    char sink[4096];
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, int(kGiveUpSeconds * 1000)) <= 0) return false;
        if (p.revents & POLLIN) {
            if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return false;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n =
                send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) done += static_cast<size_t>(n);
        }
    }
    return true;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A connected loopback TCP pair: *door gets the door's end, the result is
// the relay's end, with a small receive buffer.
int caller_link(int* door) {
    int port = 0;
    const int listener = listen_loopback(&port);
    const int small = kRelayBufferBytes;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    *door = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(*door, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        bench_fail("connect");
    }
    const int relay = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (relay < 0) bench_fail("accept");
    close(listener);
    const int one = 1;
    setsockopt(*door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return relay;
}

std::string label(const LinkSetup& s) {
    std::ostringstream out;
    out << s.width << "x" << s.height << "." << (s.region ? "region" : "noregion") << "."
        << s.bits_per_second;
    return out.str();
}

// One run of the door behind one link; prints its figures.
void run(const std::string& binary, const LinkSetup& setup) {
    int game_port = 0;
    const int game_listener = listen_loopback(&game_port);
    const std::string dir = install_door(binary, game_port);
    int door_end = -1;
    const int relay_end = caller_link(&door_end);
    const pid_t pid = start_door(dir, door_end);
    close(door_end);
    const std::string name = label(setup);

    {
        Caller caller(relay_end, setup);
        const int game = accept4(game_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (game < 0) bench_fail("accept the door's game connection");
        send_all(game, corpus_opening());
        Clock::time_point seen;
        if (!caller.wait_for_text("Ctrl-L", &seen)) {
            fprintf(stderr, "%s: the play screen never showed\n", name.c_str());
        }
        caller.wait_quiet();

        if (setup.bits_per_second == 0) {
            // Bytes per line of a trickle, on a link that takes everything.
            const uint64_t before = caller.bytes();
            size_t game_bytes = 0;
            auto next = Clock::now();
            for (int i = 0; i < kBytesTrickleLines; ++i) {
                const std::string line = game_line('L', i);
                game_bytes += line.size();
                send_all(game, line);
                next += std::chrono::milliseconds(kBytesTrickleIntervalMs);
                std::this_thread::sleep_until(next);
            }
            caller.wait_for_text(tag_of('L', kBytesTrickleLines - 1), &seen);
            caller.wait_quiet();
            const double per_line = double(caller.bytes() - before) / kBytesTrickleLines;
            const double game_per_line = double(game_bytes) / kBytesTrickleLines;
            printf("%s.trickle_bytes_per_line %.1f\n", name.c_str(), per_line);
            printf("%s.game_bytes_per_line %.1f\n", name.c_str(), game_per_line);
            printf("%s.trickle_ratio %.2f\n", name.c_str(), per_line / game_per_line);
        } else {
            // 1. The burst.
            std::string burst;
            for (int i = 0; i < kBurstLines; ++i) burst += game_line('B', i);
            send_all(game, burst);
            const auto burst_sent = Clock::now();
            const bool shown = caller.wait_for_text(tag_of('B', kBurstLines - 1), &seen);
            printf("%s.burst_s %.2f\n", name.c_str(),
                   shown ? since(burst_sent, seen) : kGiveUpSeconds);
            caller.wait_quiet();

            // 2. The trickle, one thread sending on time while this one watches.
            std::vector<Clock::time_point> sent(kTrickleLines);
            std::atomic<int> sent_count{0};
            std::vector<int> watches;
            for (int i = 0; i < kTrickleLines; ++i) watches.push_back(caller.watch(tag_of('T', i)));
            std::thread trickle([&] {
                auto next = Clock::now();
                for (int i = 0; i < kTrickleLines; ++i) {
                    sent[static_cast<size_t>(i)] = Clock::now();
                    sent_count = i + 1;
                    send_all(game, game_line('T', i));
                    next += std::chrono::milliseconds(kTrickleIntervalMs);
                    std::this_thread::sleep_until(next);
                }
            });
            std::vector<double> delays;
            for (int i = 0; i < kTrickleLines; ++i) {
                const bool ok = caller.seen(watches[static_cast<size_t>(i)], &seen);
                while (sent_count.load() <= i) std::this_thread::yield();
                delays.push_back(ok ? std::max(0.0, since(sent[static_cast<size_t>(i)], seen))
                                    : kGiveUpSeconds);
            }
            trickle.join();
            printf("%s.trickle_median_s %.2f\n", name.c_str(), median(delays));
            printf("%s.trickle_worst_s %.2f\n", name.c_str(),
                   *std::max_element(delays.begin(), delays.end()));
            caller.wait_quiet();

            // 3. Echoes while the game floods.
            std::atomic<bool> flooding{true};
            std::thread flood([&] {
                auto next = Clock::now();
                for (int i = 0; flooding; ++i) {
                    send_all(game, game_line('F', i % 10000));
                    next += std::chrono::microseconds(1000000 / kFloodLinesPerSecond);
                    std::this_thread::sleep_until(next);
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(kEchoIntervalMs));
            std::vector<double> echoes;
            std::string typed;
            const int input_row = setup.height - 1;
            for (int k = 0; k < kEchoKeys; ++k) {
                typed += static_cast<char>('a' + k);
                const auto pressed = Clock::now();
                caller.type(typed.substr(typed.size() - 1));
                const std::string want = "> " + typed;
                const bool ok = caller.wait_for(
                    [&](const std::vector<std::string>& rows) {
                        return static_cast<int>(rows.size()) > input_row &&
                               rows[static_cast<size_t>(input_row)].compare(0, want.size(), want) ==
                                   0;
                    },
                    &seen, kEchoGiveUpSeconds);
                echoes.push_back(ok ? since(pressed, seen) : kEchoGiveUpSeconds);
                if (getenv("TALIVER_BENCH_VERBOSE") != nullptr) {
                    fprintf(stderr, "%s: echo %d after %.2f s\n", name.c_str(), k, echoes.back());
                }
                std::this_thread::sleep_until(pressed + std::chrono::milliseconds(kEchoIntervalMs));
            }
            flooding = false;
            flood.join();
            printf("%s.echo_median_s %.2f\n", name.c_str(), median(echoes));
            printf("%s.echo_worst_s %.2f\n", name.c_str(),
                   *std::max_element(echoes.begin(), echoes.end()));
            printf("%s.relay_unread_most %d\n", name.c_str(), caller.most_unread());
        }
        fflush(stdout);

        // The end: the game closes, the caller presses keys until the door
        // has ended, on a link that now takes everything at once.
        caller.unpace();
        close(game);
        for (int i = 0; i < 200 && !caller.closed(); ++i) {
            caller.type("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!caller.closed()) kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(relay_end);
    close(game_listener);
    remove_folder(dir);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: taliver_slow_link_bench <path of taliver> [WxH,...] "
                "[region|noregion,...] [bit/s,...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string binary = argv[1];
    const auto sizes = split(argc > 2 ? argv[2] : "80x24,200x100");
    const auto regions = split(argc > 3 ? argv[3] : "region,noregion");
    const auto rates = split(argc > 4 ? argv[4] : "0,2400,9600,33600");
    for (const std::string& size : sizes) {
        for (const std::string& region : regions) {
            for (const std::string& rate : rates) {
                LinkSetup setup{};
                if (sscanf(size.c_str(), "%dx%d", &setup.width, &setup.height) != 2) return 2;
                setup.region = region == "region";
                setup.bits_per_second = atoi(rate.c_str());
                run(binary, setup);
            }
        }
    }
    return 0;
}
