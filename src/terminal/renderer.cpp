#include "terminal/renderer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "caller/caller_output.h"
#include "door/caller_texts.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/gmcp.h"
#include "input/line_editor.h"
#include "input/password.h"
#include "platform/text.h"

namespace {

// Attributes of the door's own screen parts.
constexpr uint8_t kStatusAttr = 0x17;       // light grey on blue: status line and labels
constexpr uint8_t kHintAttr = 0x1B;         // light cyan on blue: key hints
constexpr uint8_t kHeaderAttr = 0x1E;       // yellow on blue: the look-back header
constexpr uint8_t kGaugeHighAttr = 0x1A;    // light green on blue
constexpr uint8_t kGaugeMiddleAttr = 0x1E;  // yellow on blue
constexpr uint8_t kGaugeLowAttr = 0x1C;     // light red on blue
constexpr uint8_t kPlainValueAttr = 0x1F;   // white on blue: values without a gauge, server name
constexpr uint8_t kInputMarkerAttr = 0x0B;  // light cyan on black: ">" and "<"
constexpr uint8_t kInputTextAttr = 0x0F;    // white on black: typed text and the leave question

constexpr int kGaugeHighAbove = 66;  // percent above this is green
constexpr int kGaugeLowAtMost = 33;  // percent at or below this is red

constexpr int kMaxResentCells = 6;  // unchanged cells re-sent rather than a new cursor sequence
constexpr int kNoColours = -1;      // the terminal's colours are not known
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;

// Where the typed text starts on the input row, and how the cursor is kept in view.
constexpr int kInputTextColumn = 2;
constexpr int kInputKeepRight = 4;    // the cursor may come this close to the right edge...
constexpr int kInputScrollBack = 15;  // ...then the text scrolls to leave the cursor here

// The ANSI digit of each PC colour number 0..7.
constexpr char kAnsiDigits[] = "04261537";

// The vitals the status line shows, in the order it shows them, each with
// its label.
struct VitalLabel {
    const char* key;
    TextId text;
};

constexpr VitalLabel vitals_labels[] = {
    {"hp", TextId::VitalHp},        {"mp", TextId::VitalMp},       {"mana", TextId::VitalMp},
    {"sp", TextId::VitalSp},        {"gp", TextId::VitalGp},       {"ep", TextId::VitalEp},
    {"wp", TextId::VitalWp},        {"moves", TextId::VitalMoves}, {"mv", TextId::VitalMoves},
    {"nl", TextId::VitalNextLevel}, {"xp", TextId::VitalXp},
};

ScreenRenderer renderer;

// The screen height, kept inside the frames.
int screen_rows() {
    int h = startup.screen_height;
    if (h > kFrameRows) return kFrameRows;
    return h < 3 ? 3 : h;
}

void fill_cells(Cell* cells, int count, Cell cell) {
    for (int x = 0; x < count; ++x) cells[x] = cell;
}

// Writes text into a frame row from column start, one cell a character,
// stopping at its end or before column end. Gives the cells written.
int put_text(Cell* row, int start, const char* text, uint8_t attribute, int end) {
    int x = start;
    for (const char* p = text; *p != '\0' && x < end; ++p, ++x) {
        row[x].character = static_cast<uint8_t>(*p);
        row[x].attribute = attribute;
    }
    return x - start;
}

// The newest finished lines, or an older stretch while the caller looks back.
void compose_output_region(int height) {
    const int rows = height - 2;
    int first = scrollback.line_count - rows - scrollback.view_offset;
    // The empty line just begun is not shown: the region ends with the last
    // finished line.
    if (scrollback.view_offset == 0 && scrollback.write_column == 0 &&
        scrollback.line_count >= height - 1) {
        --first;
    }
    if (first < 0) first = 0;
    for (int i = 0; i < rows; ++i) {
        Cell* row = renderer.next_frame[i];
        const int n = first + i;
        if (n < scrollback.line_count) {
            std::memcpy(row, scrollback_line(n), sizeof renderer.next_frame[i]);
        } else {
            fill_cells(row, kFrameColumns, kBlankCell);
        }
    }
}

// A number as the game wrote it, read as far as it makes sense.
double read_number(const char* text) {
    return std::strtod(text, nullptr);
}

// How full a gauge is, in whole percent toward zero; absurd values (a game
// that sends "inf" or 1e300) are held to a range an int can take.
int gauge_percent(const char* value, const char* maximum) {
    double percent = read_number(value) * 100.0 / read_number(maximum);
    if (std::isnan(percent)) return 0;
    if (percent > 1e9) return 1000000000;
    if (percent < -1e9) return -1000000000;
    return static_cast<int>(percent);
}

uint8_t gauge_attribute(int percent) {
    if (percent > kGaugeHighAbove) return kGaugeHighAttr;
    if (percent > kGaugeLowAtMost) return kGaugeMiddleAttr;
    return kGaugeLowAttr;
}

// One vital on the status line at pos, if it fits before limit. Gives the
// position for the next entry: after this one and two blanks, or pos
// unchanged when it was skipped.
int put_vital(Cell* row, int pos, int limit, const VitalLabel& label) {
    const char* value = vitals_value(label.key);
    if (value == nullptr || value[0] == '\0') return pos;

    char max_name[kVitalNameSize + 8];
    format_bounded(max_name, sizeof max_name, "max%s", label.key);
    const char* maximum = vitals_value(max_name);

    char text[2 * kVitalValueSize + 2];
    uint8_t attribute = kPlainValueAttr;
    if (maximum != nullptr && read_decimal_int(maximum) > 0) {
        format_bounded(text, sizeof text, "%s/%s", value, maximum);
        attribute = gauge_attribute(gauge_percent(value, maximum));
    } else {
        // "nl" is the share of the way to the next level: a percentage.
        const char* suffix =
            std::strcmp(label.key, "nl") == 0 && std::strchr(value, '%') == nullptr ? "%" : "";
        format_bounded(text, sizeof text, "%s%s", value, suffix);
        if (maximum != nullptr) attribute = gauge_attribute(100);
    }

    const char* name = caller_text(label.text);
    const int name_length = static_cast<int>(std::strlen(name));
    const int text_length = static_cast<int>(std::strlen(text));
    if (pos + name_length + 1 + text_length >= limit) return pos;
    put_text(row, pos, name, kStatusAttr, limit);
    put_text(row, pos + name_length + 1, text, attribute, limit);
    return pos + name_length + 1 + text_length + 2;
}

// The status line: key hints and vitals, or the look-back header and its hint.
void compose_status_line(int row_index, int width) {
    Cell* row = renderer.next_frame[row_index];
    fill_cells(row, kFrameColumns, kBlankCell);
    fill_cells(row, width, Cell{kBlankCharacter, kStatusAttr});

    if (scrollback.view_offset > 0) {
        char header[64];
        format_bounded(header, sizeof header, caller_text(TextId::LookBackHeader),
                       scrollback.view_offset);
        if (width > 1) put_text(row, 1, header, kHeaderAttr, width);
        const char* hint = caller_text(TextId::LookBackHint);
        const int hint_length = static_cast<int>(std::strlen(hint));
        if (width - hint_length - 2 > 0) {
            put_text(row, width - hint_length - 1, hint, kHintAttr, width);
        }
        return;
    }

    const char* key_hint = caller_text(TextId::KeyHint);
    const int hint_length = static_cast<int>(std::strlen(key_hint));
    const int limit = width - hint_length - 2;
    if (limit > 0) put_text(row, width - hint_length - 1, key_hint, kHintAttr, width);

    int pos = 1;
    for (const VitalLabel& label : vitals_labels) pos = put_vital(row, pos, limit, label);

    const ServerEntry* server = current_server();
    if (pos == 1 && server != nullptr) {
        put_text(row, 1, display_name(*server), kPlainValueAttr, width - hint_length - 3);
    }
}

// The input line, or the leave question. Gives the cursor's terminal column.
int compose_input_line(int row_index, int width, bool secret) {
    Cell* row = renderer.next_frame[row_index];
    fill_cells(row, kFrameColumns, kBlankCell);

    if (line_editor.quit_pending) {
        const char* question = caller_text(TextId::LeaveQuestion);
        put_text(row, 0, question, kInputTextAttr, width - 1);
        return static_cast<int>(std::strlen(question)) + 1;
    }

    const int cursor = line_editor.input_cursor;
    int scroll = line_editor.input_scroll;
    if (cursor < scroll) scroll = cursor;
    int cursor_column;
    if (cursor - scroll < width - kInputKeepRight) {
        cursor_column = cursor - scroll + kInputTextColumn + 1;
    } else {
        scroll = cursor - width + kInputScrollBack;
        if (scroll > cursor) scroll = cursor;
        cursor_column = cursor - scroll + kInputTextColumn + 1;
    }
    if (scroll != line_editor.input_scroll) set_input_scroll(scroll);

    row[0] = Cell{static_cast<uint8_t>(scroll == 0 ? '>' : '<'), kInputMarkerAttr};
    const int shown_most = width - 3;
    for (int i = scroll; i < line_editor.input_length && i - scroll < shown_most; ++i) {
        const uint8_t ch = secret ? '*' : static_cast<uint8_t>(line_editor.input_line[i]);
        row[kInputTextColumn + i - scroll] = Cell{ch, kInputTextAttr};
    }
    return cursor_column;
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

// Sends what differs between a composed row and the shown one, then takes
// the composed row as shown. colours is what the terminal was last told.
void send_row_differences(int row_index, int width, int& colours) {
    const Cell* next = renderer.next_frame[row_index];
    const Cell* shown = renderer.shown_frame[row_index];

    // Trailing blanks on black are not content: one erase covers them.
    int content_end = width;
    while (content_end > 0 && next[content_end - 1].character == kBlankCharacter &&
           (next[content_end - 1].attribute & kAttrBackground) == 0) {
        --content_end;
    }

    int x = 0;
    while (x < width) {
        if (looks_unchanged(next[x], shown[x])) {
            ++x;
            continue;
        }
        caller_printf("\x1b[%d;%dH", row_index + 1, x + 1);
        if (x >= content_end) {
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
            if (k + 1 >= content_end || unchanged_run >= kMaxResentCells) {
                x = k + 1;
                break;
            }
        }
    }
    std::memcpy(renderer.shown_frame[row_index], next, sizeof renderer.shown_frame[row_index]);
}

}  // namespace

const ScreenRenderer& screen_renderer = renderer;

void renderer_reset() {
    for (int y = 0; y < kFrameRows; ++y) {
        fill_cells(renderer.next_frame[y], kFrameColumns, kBlankCell);
        fill_cells(renderer.shown_frame[y], kFrameColumns, kBlankCell);
    }
}

void render_screen() {
    const int width = screen_columns();
    const int height = screen_rows();

    const bool secret = password_mode();

    if (render_requests.full_redraw) {
        caller_printf("\x1b[0m\x1b[2J");
        for (int y = 0; y < height; ++y)
            fill_cells(renderer.shown_frame[y], kFrameColumns, kBlankCell);
    }

    compose_output_region(height);
    compose_status_line(height - 2, width);
    const int cursor_column = compose_input_line(height - 1, width, secret);

    int colours = kNoColours;
    for (int y = 0; y < height; ++y) send_row_differences(y, width, colours);

    caller_printf("\x1b[0m\x1b[%d;%dH", height, cursor_column);
    if (scrollback.bell_pending) {
        caller_put_byte('\x07');
        scrollback_clear_bell();
    }
    render_requests_reset();
    caller_flush();
}
