#include "vterm_check.h"

#include <vterm.h>

#include <cstdio>

#include "terminal/charset.h"

namespace {

constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_utf8(std::string& out, uint32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

int pc_colour(const VTermColor& colour, bool is_default, int fallback) {
    if (is_default || !VTERM_COLOR_IS_INDEXED(&colour)) return fallback;
    const int index = colour.indexed.idx;
    return kAnsiToPc[index & 7] | (index >= 8 ? 8 : 0);
}

}  // namespace

bool vterm_shows(const std::string& bytes, const Frame& expected, int width, int height,
                 int cursor_row, int cursor_column, std::string* why) {
    VTerm* vt = vterm_new(height, width);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string text;
    for (unsigned char byte : bytes) append_utf8(text, cp437_to_unicode(byte));
    vterm_input_write(vt, text.data(), text.size());

    bool same = true;
    char message[160];
    for (int row = 0; row < height && same; ++row) {
        for (int col = 0; col < width && same; ++col) {
            VTermScreenCell raw{};
            vterm_screen_get_cell(screen, VTermPos{row, col}, &raw);
            const uint32_t ch = raw.chars[0] == 0 ? ' ' : raw.chars[0];
            int fg = pc_colour(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg), 7);
            if (raw.attrs.bold) fg |= 8;
            const int bg = pc_colour(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg), 0) & 7;
            const Cell want = expected[row][col];
            const Cell got{static_cast<uint8_t>(ch == cp437_to_unicode(want.character)
                                                    ? want.character
                                                    : (ch < 0x80 ? ch : '?')),
                           static_cast<uint8_t>(fg | (bg << 4))};
            if (!cells_look_alike(got, want)) {
                snprintf(message, sizeof message,
                         "row %d column %d: U+%04X attribute %02X, expected %02X attribute %02X",
                         row + 1, col + 1, ch, got.attribute, want.character, want.attribute);
                same = false;
            }
        }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    if (same && (pos.row != cursor_row - 1 || pos.col != cursor_column - 1)) {
        snprintf(message, sizeof message, "cursor at %d;%d, expected %d;%d", pos.row + 1,
                 pos.col + 1, cursor_row, cursor_column);
        same = false;
    }
    vterm_free(vt);
    if (!same && why != nullptr) *why = message;
    return same;
}
