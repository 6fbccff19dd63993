#include "terminal/scrollback.h"

#include <cstring>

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

Cell* current_cells() {
    return state.lines[state.current_line];
}

void blank_cells(Cell* cells, int from, int to) {
    for (int x = from; x < to; ++x) cells[x] = kBlankCell;
}

// Stores count characters in one attribute. A cell is a character byte then
// an attribute byte, so on a little-endian machine four characters become
// eight bytes of cells by spreading them apart and filling the gaps with
// the attribute.
void store_cells(Cell* cells, const uint8_t* text, size_t count, uint8_t attribute) {
    size_t k = 0;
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
    return startup.screen_height - 2;
}

int largest_view_offset() {
    return state.line_count >= startup.screen_height - 1 ? state.line_count - output_rows() : 0;
}

void scrollback_reset() {
    for (auto& line : state.lines) blank_cells(line, 0, kLineCells);
    state.current_line = 0;
    state.line_count = 1;
    state.write_column = 0;
    state.view_offset = 0;
    state.prompt_pending = false;
    state.skip_next_lf = false;
    state.bell_pending = false;
}

void scrollback_new_line() {
    state.current_line = (state.current_line + 1) % kScrollbackLines;
    if (state.line_count < kScrollbackLines) ++state.line_count;
    blank_cells(current_cells(), 0, kLineCells);
    state.write_column = 0;
    if (state.view_offset > 0) {
        ++state.view_offset;
        const int largest = largest_view_offset();
        if (state.view_offset > largest) state.view_offset = largest;
    }
    mark_screen_dirty();
}

void scrollback_put_cell(uint8_t character, uint8_t attribute) {
    const int w = screen_columns();
    if (state.write_column < w) {
        current_cells()[state.write_column++] = Cell{character, attribute};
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
        i += fit;
        if (i < length) scrollback_put_cell(text[i++], attribute);
    }
    mark_screen_dirty();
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
    int f = colours.foreground;
    if (colours.bold) f |= kAttrBright;
    int attribute;
    if (colours.reverse) {
        // The foreground's bright bit is lost in the background.
        attribute = ((f & kAttrForeground) << kAttrBackgroundShift) | (colours.background & 7);
    } else {
        attribute = ((colours.background & 7) << kAttrBackgroundShift) | (f & 15);
    }
    return static_cast<uint8_t>(attribute);
}

const Cell* scrollback_line(int n) {
    int ring = (state.current_line - (state.line_count - 1) + n) % kScrollbackLines;
    if (ring < 0) ring += kScrollbackLines;
    return state.lines[ring];
}

const Cell* scrollback_current_cells() {
    return state.lines[state.current_line];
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

void set_colour_state(const ColourState& next) {
    colours = next;
}

void colour_state_reset() {
    colours = kDefaultColours;
}
