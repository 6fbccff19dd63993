#include "support/caller_screen.h"

#include <vterm.h>

#include "terminal/charset.h"

namespace {

constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kDefaultFg = 7;
constexpr int kDefaultBg = 0;

// An ANSI index 0..15 from a libvterm colour; fallback for the default colour.
int colour_index(const VTermColor& colour, bool is_default, int fallback) {
    if (is_default || !VTERM_COLOR_IS_INDEXED(&colour)) return fallback;
    return colour.indexed.idx;
}

}  // namespace

int ansi_to_pc_colour(int ansi) {
    return kAnsiToPc[ansi & 7];
}

uint8_t ScreenCell::pc_attribute() const {
    int fore = ansi_to_pc_colour(fg) | ((bold || fg >= 8) ? 8 : 0);
    int back = ansi_to_pc_colour(bg);
    return static_cast<uint8_t>(fore | (back << 4));
}

std::string utf8(uint32_t ch) {
    std::string out;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
    return out;
}

CallerScreen::CallerScreen(int columns, int rows) : columns_(columns), rows_(rows) {
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
}

CallerScreen::~CallerScreen() {
    vterm_free(vterm_);
}

void CallerScreen::feed(const std::string& cp437) {
    std::string text;
    for (unsigned char byte : cp437) text += utf8(cp437_to_unicode(byte));
    vterm_input_write(vterm_, text.data(), text.size());
}

void CallerScreen::feed_utf8(const std::string& text) {
    vterm_input_write(vterm_, text.data(), text.size());
}

std::string CallerScreen::take_replies() {
    std::string replies;
    char buffer[256];
    size_t n;
    while ((n = vterm_output_read(vterm_, buffer, sizeof buffer)) > 0) replies.append(buffer, n);
    return replies;
}

ScreenCell CallerScreen::cell(int row, int col) const {
    VTermScreenCell raw{};
    VTermPos pos{row, col};
    vterm_screen_get_cell(screen_, pos, &raw);
    ScreenCell cell{};
    cell.ch = raw.chars[0] == 0 ? ' ' : raw.chars[0];
    cell.fg = colour_index(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg), kDefaultFg);
    cell.bg = colour_index(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg), kDefaultBg);
    cell.bold = raw.attrs.bold != 0;
    return cell;
}

std::string CallerScreen::row_text(int row) const {
    std::string text;
    size_t kept = 0;
    for (int col = 0; col < columns_; ++col) {
        uint32_t ch = cell(row, col).ch;
        text += utf8(ch);
        if (ch != ' ') kept = text.size();
    }
    text.resize(kept);
    return text;
}

std::string CallerScreen::text() const {
    std::string all;
    for (int row = 0; row < rows_; ++row) {
        if (row > 0) all += "\n";
        all += row_text(row);
    }
    return all;
}

int CallerScreen::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.row;
}

int CallerScreen::cursor_col() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.col;
}
