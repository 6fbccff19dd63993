#include "terminal/renderer.h"

#include <cstdint>
#include <cstring>

#include "caller/caller_output.h"
#include "door/startup.h"
#include "input/password.h"
#include "terminal/screen_lines.h"

namespace {

constexpr int kMaxResentCells = 6;      // unchanged cells re-sent rather than a new cursor sequence
constexpr int kCursorSequenceCost = 8;  // about what "ESC [row;colH" costs
constexpr int kSmallestRegion = 2;      // a region of fewer rows is no region
constexpr int kNoColours = -1;          // the terminal's colours are not known
constexpr uint8_t kDividerCharacter = 0xC4;  // a horizontal line in CP437
constexpr uint8_t kDividerAttr = 0x17;       // the status line's light grey on blue
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;

// The ANSI digit of each PC colour number 0..7.
constexpr char kAnsiDigits[] = "04261537";

ScreenRenderer renderer;
bool releasing_region = false;  // this render is the visit's last

// Colours swapped, as the terminal's reverse video shows them: the
// foreground's bright bit is lost in the background.
uint8_t reversed(uint8_t attribute) {
    return static_cast<uint8_t>(((attribute & kAttrForeground) << kAttrBackgroundShift) |
                                ((attribute & kAttrBackground) >> kAttrBackgroundShift));
}

// Rows [from, to) of the output region show the lines from first on; a row
// past the newest line is blank. The marked stretch of a line (the
// caller's search) is drawn reversed wherever that line shows.
void compose_rows(int from, int to, int first) {
    const ViewMark& mark = scrollback.mark;
    for (int i = from; i < to; ++i) {
        Cell* row = renderer.next_frame[i];
        const int n = first + (i - from);
        if (n < 0 || n >= scrollback.line_count) {
            fill_cells(row, kFrameColumns, kBlankCell);
            continue;
        }
        std::memcpy(row, scrollback_line(n), sizeof renderer.next_frame[i]);
        if (mark.shown && scrollback_line_serial(n) == mark.line_serial) {
            const int end = mark.column + mark.length;
            for (int x = mark.column; x < end && x < kFrameColumns; ++x) {
                row[x].attribute = reversed(row[x].attribute);
            }
        }
    }
}

// The newest finished lines; or, while the caller looks back, an older
// stretch above a divider and the newest lines below it, as the region's
// bottom rows show them at offset 0.
void compose_output_region(int width) {
    const int rows = output_rows();
    const int newest_first = newest_view_first_line();
    if (scrollback.view_offset == 0) {
        compose_rows(0, rows, newest_first);
        return;
    }
    const int above = look_back_rows();
    const int first = scrollback.line_count - above - scrollback.view_offset;
    // An offset past the oldest line shows the oldest line at the top.
    compose_rows(0, above, first > 0 ? first : 0);
    if (above == rows) return;  // no room for a tail
    Cell* divider = renderer.next_frame[above];
    fill_cells(divider, kFrameColumns, kBlankCell);
    fill_cells(divider, width, Cell{kDividerCharacter, kDividerAttr});
    compose_rows(above + 1, rows, newest_first + above + 1);
}

// A blank's foreground cannot be seen: a blank is unchanged when its
// background is.
bool looks_unchanged(Cell next, Cell shown) {
    if (next.character != shown.character) return false;
    if (next.attribute == shown.attribute) return true;
    return next.character == kBlankCharacter &&
           (next.attribute & kAttrBackground) == (shown.attribute & kAttrBackground);
}

// The byte that draws a cell's character. A control byte (which only the
// door's own texts can hold, a tab in a server's name for one) would move the
// caller's cursor or start a sequence instead of drawing one cell, so it goes
// out as a blank; caller_put_byte does the same for 255.
uint8_t sendable(uint8_t character) {
    return character < kFirstPrintable || character == kDelete ? kBlankCharacter : character;
}

bool same_cell(Cell a, Cell b) {
    return a.character == b.character && a.attribute == b.attribute;
}

// One complete colour sequence: reset, bright, foreground, background.
void send_colours(uint8_t attribute) {
    caller_printf("\x1b[0;%s3%c;4%cm", (attribute & kAttrBright) ? "1;" : "",
                  kAnsiDigits[attribute & kAttrForeground],
                  kAnsiDigits[(attribute & kAttrBackground) >> kAttrBackgroundShift]);
}

// Where a row's content ends: trailing blanks on black are not content,
// one erase covers them.
int content_end(const Cell* row, int width) {
    int end = width;
    while (end > 0 && row[end - 1].character == kBlankCharacter &&
           (row[end - 1].attribute & kAttrBackground) == 0) {
        --end;
    }
    return end;
}

// ---- scrolling before the differences -------------------------------------

// A row's fingerprint, from its first width cells: the search below compares
// rows by these. Two rows that differ but share one only make a worse
// guess; the difference pass still compares every cell.
uint64_t row_fingerprint(const Cell* row, int width) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(row);
    const size_t length = static_cast<size_t>(width) * sizeof(Cell);
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    }
    for (; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// What the search for a shift knows of one render's rows.
struct RowFacts {
    uint64_t next[kFrameRows];   // fingerprints of the composed rows
    uint64_t shown[kFrameRows];  // and of the shown ones
    int cost[kFrameRows];        // about what sending composed row i costs when it differs
    uint64_t blank;              // the fingerprint of a blank row
};

RowFacts facts;

// Rows [top, bottom) of the screen that scroll as one: inside a scroll
// region set to them, or, without one, the whole screen.
struct Band {
    int top;
    int bottom;
    bool region;
};

// About what the difference pass sends for a band's rows when shown row i
// holds what was shown at row i + shift; rows brought in from outside the
// band come in blank.
long differences_cost(const Band& band, int shift) {
    long cost = 0;
    for (int i = band.top; i < band.bottom; ++i) {
        const int from = i + shift;
        const uint64_t was =
            from >= band.top && from < band.bottom ? facts.shown[from] : facts.blank;
        if (was != facts.next[i]) cost += facts.cost[i];
    }
    return cost;
}

// Whether the terminal keeps a scroll region the output region fits in.
bool region_usable() {
    return startup.scroll_region && output_rows() >= kSmallestRegion;
}

// The bands a render may scroll. With a scroll region: the output region;
// while the caller looks back, the older text and the live tail each on
// its own, so new lines scroll the tail alone. Without one: the whole
// screen.
int render_bands(Band* bands, int height) {
    const int output = output_rows();
    if (!region_usable()) {
        bands[0] = Band{0, height, false};
        return 1;
    }
    const int above = look_back_rows();
    if (scrollback.view_offset > 0 && above < output) {
        bands[0] = Band{0, above, true};
        bands[1] = Band{above + 1, output, true};
        return 2;
    }
    bands[0] = Band{0, output, true};
    return 1;
}

// Whether the caller's scroll region is the band's rows already.
bool region_is(const Band& band) {
    return renderer.region_top == band.top + 1 && renderer.region_rows == band.bottom;
}

// Sets the caller's scroll region to the band's rows unless it is set.
void set_scroll_region(const Band& band) {
    if (region_is(band)) return;
    caller_printf("\x1b[%d;%dr", band.top + 1, band.bottom);
    renderer.region_top = band.top + 1;
    renderer.region_rows = band.bottom;
}

// Picks the shift of a band that leaves the least to send: positive moves
// its rows up (new lines at the bottom), negative down (looking back; only
// inside a scroll region). 0 when a plain repaint is as cheap.
int choose_shift(const Band& band, int width) {
    bool changed = false;
    for (int i = band.top; i < band.bottom && !changed; ++i) {
        changed = std::memcmp(renderer.next_frame[i], renderer.shown_frame[i],
                              static_cast<size_t>(width) * sizeof(Cell)) != 0;
    }
    if (!changed) return 0;

    Cell blank_row[kFrameColumns];
    fill_cells(blank_row, width, kBlankCell);
    facts.blank = row_fingerprint(blank_row, width);
    for (int i = band.top; i < band.bottom; ++i) {
        facts.next[i] = row_fingerprint(renderer.next_frame[i], width);
        facts.shown[i] = row_fingerprint(renderer.shown_frame[i], width);
        facts.cost[i] = content_end(renderer.next_frame[i], width) + kCursorSequenceCost;
    }

    int best = 0;
    long best_cost = differences_cost(band, 0);
    const int region_cost = band.region && !region_is(band) ? kCursorSequenceCost : 0;
    // A shift of the whole screen moves at most the output rows' worth.
    const int rows = band.bottom - band.top;
    const int most = rows < output_rows() ? rows : output_rows();
    for (int k = 1; k < most; ++k) {
        // A cursor sequence, then one byte a line feed, two a reverse index.
        const long up = kCursorSequenceCost + region_cost + k + differences_cost(band, k);
        if (up < best_cost) {
            best = k;
            best_cost = up;
        }
        if (!band.region) continue;
        const long down = kCursorSequenceCost + region_cost + 2 * k + differences_cost(band, -k);
        if (down < best_cost) {
            best = -k;
            best_cost = down;
        }
    }
    return best;
}

// Moves a band of the caller's screen by shift rows, as choose_shift
// picked, and shown_frame with it. Colours are the terminal's defaults here
// (the last render ended with "ESC [0m", a full redraw begins with it), so
// the rows a scroll brings in are blank on black, as shown_frame says.
void scroll_band(const Band& band, int shift) {
    if (band.region) set_scroll_region(band);
    const int rows = band.bottom - band.top;
    const int count = shift > 0 ? shift : -shift;
    Cell(*shown)[kFrameColumns] = renderer.shown_frame + band.top;
    if (shift > 0) {
        caller_printf("\x1b[%dH", band.bottom);
        for (int i = 0; i < count; ++i) caller_put_byte('\n');
        std::memmove(shown[0], shown[count],
                     sizeof renderer.shown_frame[0] * static_cast<size_t>(rows - count));
        for (int i = rows - count; i < rows; ++i) fill_cells(shown[i], kFrameColumns, kBlankCell);
        // A short render draws what the scroll brought in first: the newest
        // lines, which would otherwise stay blank.
        const int output = output_rows();
        const int end = band.bottom < output ? band.bottom : output;
        renderer.next_row = end - count > 0 ? end - count : 0;
    } else {
        caller_printf("\x1b[%dH", band.top + 1);
        for (int i = 0; i < count; ++i) caller_printf("\x1bM");
        std::memmove(shown[count], shown[0],
                     sizeof renderer.shown_frame[0] * static_cast<size_t>(rows - count));
        for (int i = 0; i < count; ++i) fill_cells(shown[i], kFrameColumns, kBlankCell);
    }
}

// Sends what differs between a composed row and the shown one, then takes
// the composed row as shown. colours is what the terminal was last told.
void send_row_differences(int row_index, int width, int& colours) {
    const Cell* next = renderer.next_frame[row_index];
    const Cell* shown = renderer.shown_frame[row_index];

    const int end = content_end(next, width);
    int x = 0;
    while (x < width) {
        if (looks_unchanged(next[x], shown[x])) {
            ++x;
            continue;
        }
        caller_printf("\x1b[%d;%dH", row_index + 1, x + 1);
        if (x >= end) {
            caller_printf("\x1b[0m\x1b[K");
            colours = kNoColours;
            break;
        }
        int unchanged_run = 0;
        for (int k = x;; ++k) {
            if (next[k].attribute != colours) {
                send_colours(next[k].attribute);
                colours = next[k].attribute;
            }
            caller_put_byte(sendable(next[k].character));
            unchanged_run = same_cell(next[k], shown[k]) ? unchanged_run + 1 : 0;
            if (k + 1 >= end || unchanged_run >= kMaxResentCells) {
                x = k + 1;
                break;
            }
        }
    }
    std::memcpy(renderer.shown_frame[row_index], next, sizeof renderer.shown_frame[row_index]);
}

// The differences of a render kept to about most_bytes: the input and
// status lines, then whole output rows from renderer.next_row round the
// region until most_bytes are spent. Gives whether every row was looked at.
bool send_rows_within(int width, int height, long most_bytes, int& colours) {
    send_row_differences(height - 1, width, colours);
    send_row_differences(output_rows(), width, colours);
    // The two lines are always sent (after a scroll of the whole screen they
    // are a good part of it); the budget is for the output rows, so at least
    // one of them goes out with every render.
    const int start = caller_output.output_length;
    // A buffer that flushed itself on the way has certainly spent the budget.
    auto spent = [start] {
        const int now = caller_output.output_length;
        return now >= start ? static_cast<long>(now - start) : -1L;
    };
    const int output = output_rows();
    int y = renderer.next_row < output ? renderer.next_row : 0;
    int done = 0;
    for (; done < output; ++done) {
        const long so_far = spent();
        if (so_far < 0 || so_far >= most_bytes) break;
        send_row_differences(y, width, colours);
        y = y + 1 < output ? y + 1 : 0;
    }
    renderer.next_row = y;
    return done == output;
}

}  // namespace

const ScreenRenderer& screen_renderer = renderer;

void renderer_reset() {
    for (int y = 0; y < kFrameRows; ++y) {
        fill_cells(renderer.next_frame[y], kFrameColumns, kBlankCell);
        fill_cells(renderer.shown_frame[y], kFrameColumns, kBlankCell);
    }
    renderer.region_top = 0;
    renderer.region_rows = 0;
    renderer.cursor_column = 1;
    renderer.next_row = 0;
}

void render_last_screen() {
    releasing_region = true;
    render_screen();
    releasing_region = false;
}

void release_scroll_region() {
    if (renderer.region_rows == 0) return;
    caller_printf("\x1b[r\x1b[%d;%dH", screen_rows(), renderer.cursor_column);
    renderer.region_top = 0;
    renderer.region_rows = 0;
}

void render_screen() {
    render_screen_within(0);
}

void render_screen_within(long most_bytes) {
    const int width = screen_columns();
    const int height = screen_rows();

    const bool secret = password_mode();

    const bool full = render_requests.full_redraw;
    if (full) {
        caller_printf("\x1b[0m\x1b[2J");
        for (int y = 0; y < height; ++y)
            fill_cells(renderer.shown_frame[y], kFrameColumns, kBlankCell);
        // The terminal may have been reset: its region is set anew.
        renderer.region_top = 0;
        renderer.region_rows = 0;
        if (region_usable()) set_scroll_region(Band{0, output_rows(), true});
    }

    compose_output_region(width);
    compose_status_line(renderer.next_frame[output_rows()], width);
    const int cursor_column = compose_input_line(renderer.next_frame[height - 1], width, secret);

    if (!full) {
        Band bands[2];
        const int count = render_bands(bands, height);
        for (int i = 0; i < count; ++i) {
            const int shift = choose_shift(bands[i], width);
            if (shift != 0) scroll_band(bands[i], shift);
        }
    }

    int colours = kNoColours;
    bool complete = true;
    if (most_bytes > 0) {
        complete = send_rows_within(width, height, most_bytes, colours);
    } else {
        for (int y = 0; y < height; ++y) send_row_differences(y, width, colours);
    }

    if (releasing_region && renderer.region_rows != 0) {
        caller_printf("\x1b[r");
        renderer.region_top = 0;
        renderer.region_rows = 0;
    }
    caller_printf("\x1b[0m\x1b[%d;%dH", height, cursor_column);
    renderer.cursor_column = cursor_column;
    if (scrollback.bell_pending) {
        caller_put_byte('\x07');
        scrollback_clear_bell();
    }
    render_requests_reset();
    if (!complete) mark_screen_dirty();
    caller_flush();
}
