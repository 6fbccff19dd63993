// The renderer on 80x24 and 200x100: the CPU time of render_screen and the bytes
// it sends to the caller for a render with nothing changed, after one typed
// character, after one new line (at the newest text, and while the caller
// looks back, with and without a scroll region), after a burst of 100
// lines, and for a full redraw; beside them the bytes of the compact
// yardstick encoding of the same change (checked on libvterm).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "caller/caller_output.h"
#include "compact_update.h"
#include "corpus.h"
#include "door/startup.h"
#include "input/line_editor.h"
#include "terminal/renderer.h"
#include "visit.h"
#include "vterm_check.h"

namespace {

constexpr size_t kSceneText = 300000;  // game output before the first render: a full scrollback
constexpr int kTypedMost = 60;         // the typed line starts again after this many characters
constexpr int kBurstLines = 100;

// The caller's terminal: the other end of the door's caller socket, read by
// a thread that keeps up with everything the door sends.
class CallerDrain {
   public:
    CallerDrain() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) abort();
        door_fd_ = pair[0];
        peer_fd_ = pair[1];
        thread_ = std::thread([this] { drain(); });
    }
    ~CallerDrain() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        thread_.join();
        close(door_fd_);
        close(peer_fd_);
    }
    int door_fd() const { return door_fd_; }

    // Everything the door has sent since the last call, once all of it is read.
    std::string take() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                int pending = 0;
                if (ioctl(peer_fd_, FIONREAD, &pending) == 0 && pending == 0) {
                    std::string bytes;
                    bytes.swap(received_);
                    return bytes;
                }
            }
            std::this_thread::yield();
        }
    }

   private:
    void drain() {
        char buffer[65536];
        for (;;) {
            pollfd fd{peer_fd_, POLLIN, 0};
            poll(&fd, 1, 20);
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            const ssize_t n = recv(peer_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received_.append(buffer, static_cast<size_t>(n));
        }
    }

    int door_fd_ = -1;
    int peer_fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    bool stop_ = false;
};

enum class Change { Nothing, TypedCharacter, NewLine, Burst, FullRedraw };

// What happens before the measured render.
void make_change(Change change, uint32_t i, CallerDrain& caller) {
    switch (change) {
        case Change::Nothing:
            break;
        case Change::TypedCharacter:
            if (line_editor.input_length >= kTypedMost) {
                line_editor_reset();
                render_screen();
                caller.take();
            }
            editor_key(static_cast<KeyCode>('a' + i % 26));
            break;
        case Change::NewLine:
            bench_feed_blocks(corpus_line(i));
            break;
        case Change::Burst: {
            std::string lines;
            for (int n = 0; n < kBurstLines; ++n) lines += corpus_line(i * kBurstLines + n);
            bench_feed_blocks(lines);
            break;
        }
        case Change::FullRedraw:
            request_full_redraw();
            break;
    }
}

// The cursor the render left, from its closing "ESC [ row ; column H".
void final_cursor(const std::string& bytes, int* row, int* column) {
    const size_t at = bytes.rfind("\x1b[0m\x1b[");
    *row = 1;
    *column = 1;
    if (at != std::string::npos) sscanf(bytes.c_str() + at + 6, "%d;%dH", row, column);
}

const char kClearScreen[] = "\x1b[m\x1b[2J";

void BM_Render(benchmark::State& state, int width, int height, Change change, bool region,
               bool looking_back) {
    CallerDrain caller;
    bench_visit_setup(width, height, caller.door_fd());
    startup_set_scroll_region(region);
    bench_feed_blocks(corpus_opening() + make_corpus(CorpusKind::Coloured, kSceneText, 5));
    request_full_redraw();
    render_screen();
    caller.take();
    if (looking_back) {
        // A page back: the older text above the divider stays, new lines
        // arrive in the live tail below it.
        page_back();
        render_screen();
        caller.take();
    }

    static Frame before;
    static Frame blank;
    for (auto& row : blank)
        for (auto& cell : row) cell = kBlankCell;

    uint32_t i = 0;
    size_t door_bytes = 0;
    size_t compact_bytes = 0;
    std::string smallest_unchanged;
    for (auto _ : state) {
        make_change(change, i, caller);
        std::memcpy(before, screen_renderer.shown_frame, sizeof before);
        const double start = bench_thread_cpu_seconds();
        render_screen();
        state.SetIterationTime(bench_thread_cpu_seconds() - start);

        const std::string sent = caller.take();
        door_bytes += sent.size();
        int row, column;
        final_cursor(sent, &row, &column);
        const Frame& after = screen_renderer.shown_frame;
        std::string compact =
            change == Change::FullRedraw
                ? kClearScreen + compact_update(blank, after, width, height, row, column)
                : compact_update(before, after, width, height, row, column);
        compact_bytes += compact.size();
        if (i == 0) {
            const std::string played =
                change == Change::FullRedraw
                    ? compact
                    : compact_update(blank, before, width, height, 1, 1) + compact;
            std::string why;
            if (!vterm_shows(played, after, width, height, row, column, &why)) {
                state.SkipWithError(("the yardstick encoding is wrong: " + why).c_str());
                break;
            }
            if (change == Change::Nothing) {
                char cursor[32];
                snprintf(cursor, sizeof cursor, "\x1b[0m\x1b[%d;%dH", row, column);
                if (sent != cursor) {
                    state.SkipWithError("a render with nothing changed sent more than the cursor");
                    break;
                }
            }
        }
        ++i;
    }
    state.counters["bytes"] = static_cast<double>(door_bytes) / (i > 0 ? i : 1);
    state.counters["compact_bytes"] = static_cast<double>(compact_bytes) / (i > 0 ? i : 1);
    caller_output_reset();
}

void register_all() {
    // Without a scroll region unless named: a new line then scrolls the
    // whole screen and repaints the status and input lines. "back": the
    // caller looks back a page, and the new line arrives in the live tail.
    const struct {
        const char* name;
        Change change;
        bool region;
        bool looking_back;
    } changes[] = {
        {"unchanged", Change::Nothing, false, false},
        {"typed_char", Change::TypedCharacter, false, false},
        {"new_line", Change::NewLine, false, false},
        {"new_line_region", Change::NewLine, true, false},
        {"new_line_back", Change::NewLine, false, true},
        {"new_line_back_region", Change::NewLine, true, true},
        {"burst_100", Change::Burst, false, false},
        {"full_redraw", Change::FullRedraw, false, false},
    };
    const struct { int width, height; } sizes[] = {{80, 24}, {200, 100}};
    for (const auto& size : sizes) {
        for (const auto& c : changes) {
            const std::string name = "BM_Render/" + std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + "/" + c.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_Render, size.width, size.height, c.change,
                                         c.region, c.looking_back)
                ->UseManualTime()
                ->Iterations(300)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

const bool registered = (register_all(), true);

}  // namespace
