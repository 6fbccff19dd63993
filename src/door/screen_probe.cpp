#include "door/screen_probe.h"

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/log.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "play/limits.h"

namespace {

constexpr uint32_t kProbeLimitMs = 1999;  // the answer must come within 2 s
constexpr int kProbeWaitMs = 100;
constexpr int kMinRows = 16;
constexpr int kMinColumns = 40;
constexpr int kRegionBottom = 2;  // the probe's region is rows 1..2

// Waits for the terminal's cursor-position report, up to 2 s from start.
// Keys that come meanwhile are thrown away.
void wait_for_report(uint32_t start) {
    while (key_decoder.reported_row == 0 && !stay_over() && ticks_since(start) <= kProbeLimitMs) {
        wait_key(kProbeWaitMs);
    }
}

// Whether a size is one the door can draw: 16 to 100 rows, 40 columns or
// more (more than 200 are drawn as 200).
bool usable_size(int columns, int rows) {
    return rows >= kMinRows && rows <= kMaxScreenRows && columns >= kMinColumns;
}

void take_size(int columns, int rows) {
    startup_set_screen_size(columns > kMaxScreenColumns ? kMaxScreenColumns : columns, rows);
}

}  // namespace

void probe_screen_size() {
    uint32_t start = tick_now();
    caller_printf("\x1b[0m\x1b[2J\x1b[255;255H\x1b[6n");
    wait_for_report(start);

    int rows = key_decoder.reported_row;
    int columns = key_decoder.reported_col;
    if (usable_size(columns, rows)) {
        take_size(columns, rows);
    } else if (caller_link_window_size(&columns, &rows) && usable_size(columns, rows)) {
        // A terminal that does not answer still knows its window's size.
        take_size(columns, rows);
    }
    caller_printf("\x1b[1;1H");
}

void probe_scroll_region() {
    const char* result = "no answer";
    if (key_decoder.reported_row != 0) {
        forget_position_report();
        const uint32_t start = tick_now();
        caller_printf("\x1b[1;%dr\x1b[%d;1H\n\x1b[6n", kRegionBottom, kRegionBottom);
        wait_for_report(start);
        if (key_decoder.reported_row != 0) {
            const bool kept = key_decoder.reported_row == kRegionBottom;
            startup_set_scroll_region(kept);
            result = kept ? "kept" : "ignored";
        }
        caller_printf("\x1b[r\x1b[1;1H");
    }
    log_line("screen %dx%d, scroll region %s", startup.screen_width, startup.screen_height, result);
}
