#include "terminal/scrollback.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/startup.h"
#include "terminal/render_requests.h"

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kBs = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;
constexpr uint8_t kDel = 127;
constexpr int kTabStop = 8;

Scrollback state;  // 800,000 bytes of cells, static for the whole run
ColourState colours = kDefaultColours;
uint8_t text_attribute = kBlankAttribute;  // what the colours give, worked out when they change
bool cells_unknown = true;                 // until the first reset the cells are zeros, not blanks

Cell* current_cells() {
    return state.lines[state.current_line];
}

// The ring index of the n-th oldest line in use.
int ring_of(int n) {
    const int ring = (state.current_line - (state.line_count - 1) + n) % kScrollbackLines;
    return ring < 0 ? ring + kScrollbackLines : ring;
}

struct BlankRow {
    Cell cells[kLineCells];
};

constexpr BlankRow make_blank_row() {
    BlankRow row{};
    for (Cell& cell : row.cells) cell = kBlankCell;
    return row;
}

constexpr BlankRow kBlankRow = make_blank_row();

// Cells from..to - 1 of a line become blank cells, in one copy.
void blank_cells(Cell* cells, int from, int to) {
    if (to > from) std::memcpy(cells + from, kBlankRow.cells, (to - from) * sizeof(Cell));
}

// One ring line back to all blank cells, touching only its used cells.
void blank_line(int ring) {
    blank_cells(state.lines[ring], 0, state.used_cells[ring]);
    state.used_cells[ring] = 0;
}

// The current line holds something up to the write column.
void note_written() {
    uint8_t& used = state.used_cells[state.current_line];
    if (used < state.write_column) used = static_cast<uint8_t>(state.write_column);
}

// Blanks the ring lines from..to - 1, passing over blank ones eight at a time.
void blank_used_lines(int from, int to) {
    int ring = from;
    while (ring < to) {
        if (to - ring >= 8) {
            uint64_t eight;
            std::memcpy(&eight, state.used_cells + ring, sizeof eight);
            if (eight == 0) {
                ring += 8;
                continue;
            }
        }
        blank_line(ring++);
    }
}

// Blanks count ring lines (at most the whole ring) from ring index first on,
// going round past the ring's end.
void blank_ring_lines(int first, int count) {
    while (count > 0) {
        const int run = count < kScrollbackLines - first ? count : kScrollbackLines - first;
        blank_used_lines(first, first + run);
        count -= run;
        first = 0;
    }
}

// Stores count characters in one attribute. A cell is a character byte then
// an attribute byte: sixteen characters interleaved with sixteen copies of
// the attribute are 32 bytes of cells (SSE2, which every x86-64 has); else
// on a little-endian machine four characters become eight bytes of cells by
// spreading them apart and filling the gaps with the attribute.
void store_cells(Cell* cells, const uint8_t* text, size_t count, uint8_t attribute) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i sixteen_attributes = _mm_set1_epi8(static_cast<char>(attribute));
    for (; k + 16 <= count; k += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + k),
                         _mm_unpacklo_epi8(sixteen, sixteen_attributes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + k + 8),
                         _mm_unpackhi_epi8(sixteen, sixteen_attributes));
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t attributes = 0x0100010001000100u * attribute;
    for (; k + 4 <= count; k += 4) {
        uint32_t four;
        std::memcpy(&four, text + k, sizeof four);
        uint64_t spread = four;
        spread = (spread | (spread << 16)) & 0x0000FFFF0000FFFFu;
        spread = (spread | (spread << 8)) & 0x00FF00FF00FF00FFu;
        spread |= attributes;
        std::memcpy(cells + k, &spread, sizeof spread);
    }
#endif
    for (; k < count; ++k) cells[k] = Cell{text[k], attribute};
}

// The attribute byte that game text takes in these colours.
uint8_t attribute_of(const ColourState& c) {
    int f = c.foreground;
    if (c.bold) f |= kAttrBright;
    int attribute;
    if (c.reverse) {
        // The foreground's bright bit is lost in the background.
        attribute = ((f & kAttrForeground) << kAttrBackgroundShift) | (c.background & 7);
    } else {
        attribute = ((c.background & 7) << kAttrBackgroundShift) | (f & 15);
    }
    return static_cast<uint8_t>(attribute);
}

// A printable character or TAB of the game's text ends a pending prompt line
// and any LF swallowing.
void begin_game_text() {
    state.skip_next_lf = false;
    if (state.prompt_pending) {
        state.prompt_pending = false;
        if (state.write_column > 0) scrollback_new_line();
    }
}

}  // namespace

const Scrollback& scrollback = state;
const ColourState& colour_state = colours;

int output_rows() {
    return screen_rows() - 2;
}

int tail_rows() {
    const int rows = output_rows();
    // Fewer rows than this leave too little above the divider to read.
    constexpr int kLeastRowsSplit = 4 * kTailLeastRows;
    if (rows < kLeastRowsSplit) return 0;
    return rows / 4 > kTailLeastRows ? rows / 4 : kTailLeastRows;
}

int look_back_rows() {
    const int tail = tail_rows();
    return tail > 0 ? output_rows() - tail - 1 : output_rows();
}

int newest_view_first_line() {
    const int rows = output_rows();
    int first = state.line_count - rows;
    if (state.write_column == 0 && state.line_count > rows) --first;
    return first > 0 ? first : 0;
}

int largest_view_offset() {
    return state.line_count > output_rows() ? state.line_count - look_back_rows() : 0;
}

void scrollback_reset() {
    if (cells_unknown) {
        std::memset(state.used_cells, kLineCells, sizeof state.used_cells);
        cells_unknown = false;
    }
    blank_ring_lines(0, kScrollbackLines);
    state.current_line = 0;
    state.line_count = 1;
    state.write_column = 0;
    state.view_offset = 0;
    state.line_serial = 0;
    state.mark = ViewMark{};
    state.prompt_pending = false;
    state.skip_next_lf = false;
    state.bell_pending = false;
}

void scrollback_new_line() {
    state.current_line = (state.current_line + 1) % kScrollbackLines;
    ++state.line_serial;
    if (state.line_count < kScrollbackLines) ++state.line_count;
    blank_line(state.current_line);
    state.write_column = 0;
    if (state.view_offset > 0) {
        ++state.view_offset;
        const int largest = largest_view_offset();
        if (state.view_offset > largest) state.view_offset = largest;
    }
    mark_screen_dirty();
}

void scrollback_new_lines(long count) {
    if (count <= 0) return;
    // Of the lines started, only the newest kScrollbackLines stay in the
    // ring, each blank.
    const int kept = count < kScrollbackLines ? static_cast<int>(count) : kScrollbackLines;
    blank_ring_lines((state.current_line + 1) % kScrollbackLines, kept);
    state.current_line = static_cast<int>((state.current_line + count) % kScrollbackLines);
    state.line_serial += static_cast<uint32_t>(count);
    state.write_column = 0;

    long steps = count;
    // While the ring fills, the furthest a view can look back grows with
    // it, and a scrolled-back view follows line by line (at most the ring's
    // 2000 lines in a visit).
    while (steps > 0 && state.view_offset > 0 && state.line_count < kScrollbackLines) {
        ++state.line_count;
        --steps;
        ++state.view_offset;
        const int largest = largest_view_offset();
        if (state.view_offset > largest) state.view_offset = largest;
    }
    const long room = kScrollbackLines - state.line_count;
    const long grown = steps < room ? steps : room;
    state.line_count += static_cast<int>(grown);
    steps -= grown;
    // Then the ring is full and the furthest offset stays where it is.
    if (steps > 0 && state.view_offset > 0) {
        const int largest = largest_view_offset();
        state.view_offset = steps >= largest - state.view_offset
                                ? largest
                                : state.view_offset + static_cast<int>(steps);
    }
    mark_screen_dirty();
}

void scrollback_put_cell(uint8_t character, uint8_t attribute) {
    const int w = screen_columns();
    if (state.write_column < w) {
        current_cells()[state.write_column++] = Cell{character, attribute};
        note_written();
        mark_screen_dirty();
        return;
    }
    if (character == kBlankCharacter) {
        scrollback_new_line();
        return;
    }
    // The line is full: carry its unfinished last word over, unless that word
    // reaches back into the left half of the line.
    int blank = -1;
    Cell* full = current_cells();
    for (int x = w - 1; x > w / 2; --x) {
        if (full[x].character == kBlankCharacter) {
            blank = x;
            break;
        }
    }
    scrollback_new_line();
    Cell* fresh = current_cells();
    int carried = 0;
    if (blank >= 0) {
        carried = w - 1 - blank;
        for (int i = 0; i < carried; ++i) fresh[i] = full[blank + 1 + i];
        blank_cells(full, blank + 1, w);
    }
    fresh[carried] = Cell{character, attribute};
    state.write_column = carried + 1;
    note_written();
    mark_screen_dirty();
}

void scrollback_feed_char(uint8_t character) {
    switch (character) {
        case kBel:
            state.bell_pending = true;
            mark_screen_dirty();
            return;
        case kBs:
            if (state.write_column > 0) {
                --state.write_column;
                mark_screen_dirty();  // the bottom row may show another line now
            }
            return;
        case kTab: {
            begin_game_text();
            const int w = screen_columns();
            const uint8_t attribute = current_attribute();
            do {
                scrollback_put_cell(kBlankCharacter, attribute);
            } while (state.write_column % kTabStop != 0 && state.write_column < w);
            return;
        }
        case kLf:
            if (state.skip_next_lf) {
                state.skip_next_lf = false;
                return;
            }
            state.prompt_pending = false;
            scrollback_new_line();
            return;
        case kCr:
            if (!state.prompt_pending && !state.skip_next_lf && state.write_column != 0) {
                state.write_column = 0;
                mark_screen_dirty();  // the bottom row may show another line now
            }
            return;
        default:
            break;
    }
    if (character < 32 || character == kDel) return;
    begin_game_text();
    scrollback_put_cell(character, current_attribute());
}

void scrollback_feed_text(const uint8_t* text, size_t length) {
    if (length == 0) return;
    begin_game_text();
    const uint8_t attribute = current_attribute();
    const int w = screen_columns();
    size_t i = 0;
    while (i < length) {
        // The cells that fit on the line go straight in; the one that finds
        // the line full takes the word-wrap path.
        const int x = state.write_column;
        size_t fit = x < w ? static_cast<size_t>(w - x) : 0;
        if (fit > length - i) fit = length - i;
        store_cells(current_cells() + x, text + i, fit, attribute);
        state.write_column = x + static_cast<int>(fit);
        note_written();
        i += fit;
        if (i < length) scrollback_put_cell(text[i++], attribute);
    }
    mark_screen_dirty();
}

void scrollback_feed_line_controls(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    // Until a line feed has started a fresh line, CR and LF act one by one
    // (a prompt or a sent line may be waiting for them); the other bytes
    // change nothing.
    while (i < length && (state.prompt_pending || state.skip_next_lf || state.write_column != 0)) {
        const uint8_t character = bytes[i++];
        if (character == kLf || character == kCr) scrollback_feed_char(character);
    }
    // On a fresh line nothing is pending: CR stays at column 0 and every LF
    // starts one more line.
    long feeds = 0;
    for (; i < length; ++i) feeds += bytes[i] == kLf;
    if (feeds == 1) {
        scrollback_new_line();  // the common CR LF
    } else {
        scrollback_new_lines(feeds);
    }
}

void scrollback_add_line(const char* text, uint8_t attribute) {
    if (state.write_column > 0) scrollback_new_line();
    state.prompt_pending = false;
    state.skip_next_lf = false;
    for (const char* p = text; *p != '\0'; ++p) {
        scrollback_put_cell(static_cast<uint8_t>(*p), attribute);
    }
    scrollback_new_line();
}

void scrollback_erase_to_line_end() {
    const int w = screen_columns();
    if (state.write_column >= w) return;
    blank_cells(current_cells(), state.write_column, w);
    mark_screen_dirty();
}

uint8_t current_attribute() {
    return text_attribute;
}

const Cell* scrollback_line(int n) {
    return state.lines[ring_of(n)];
}

const Cell* scrollback_current_cells() {
    return state.lines[state.current_line];
}

int scrollback_line_used(int n) {
    const int used = state.used_cells[ring_of(n)];
    const int width = screen_columns();
    return used < width ? used : width;
}

uint32_t scrollback_line_serial(int n) {
    return state.line_serial - static_cast<uint32_t>(state.line_count - 1 - n);
}

int scrollback_line_of_serial(uint32_t serial) {
    const uint32_t back = state.line_serial - serial;
    if (back >= static_cast<uint32_t>(state.line_count)) return -1;
    return state.line_count - 1 - static_cast<int>(back);
}

void scrollback_set_prompt_pending(bool on) {
    state.prompt_pending = on;
}

void scrollback_set_skip_next_lf(bool on) {
    state.skip_next_lf = on;
}

void scrollback_clear_bell() {
    state.bell_pending = false;
}

void set_view_offset(int offset) {
    state.view_offset = offset;
}

void set_view_mark(const ViewMark& mark) {
    state.mark = mark;
    state.mark.shown = true;
    mark_screen_dirty();
}

void clear_view_mark() {
    if (state.mark.shown) mark_screen_dirty();
    state.mark = ViewMark{};
}

void set_colour_state(const ColourState& next) {
    colours = next;
    text_attribute = attribute_of(colours);
}

void colour_state_reset() {
    set_colour_state(kDefaultColours);
}
