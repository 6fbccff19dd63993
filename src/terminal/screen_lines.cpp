#include "terminal/screen_lines.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "door/caller_texts.h"
#include "door/server_list.h"
#include "game/gmcp.h"
#include "input/line_editor.h"
#include "input/search.h"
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
constexpr uint8_t kNotFoundAttr = 0x1C;     // light red on blue: the search found nothing

constexpr int kGaugeHighAbove = 66;  // percent above this is green
constexpr int kGaugeLowAtMost = 33;  // percent at or below this is red

// Where the typed text starts on the input row, and how the cursor is kept in view.
constexpr int kInputTextColumn = 2;
constexpr int kInputKeepRight = 4;    // the cursor may come this close to the right edge...
constexpr int kInputScrollBack = 15;  // ...then the text scrolls to leave the cursor here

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

// Writes text into a row from column start, one cell a character,
// stopping at its end or before column end. Gives the cells written.
int put_text(Cell* row, int start, const char* text, uint8_t attribute, int end) {
    int x = start;
    for (const char* p = text; *p != '\0' && x < end; ++p, ++x) {
        row[x].character = static_cast<uint8_t>(*p);
        row[x].attribute = attribute;
    }
    return x - start;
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

// The hint at the right of the status line: the search's while one is
// open (or that it found nothing), else the look-back keys or the play keys.
struct StatusHint {
    const char* text;
    uint8_t attribute;
};

StatusHint status_hint() {
    if (line_search.active && line_search.not_found) {
        return {caller_text(TextId::SearchNotFound), kNotFoundAttr};
    }
    if (line_search.active) return {caller_text(TextId::SearchHint), kHintAttr};
    if (scrollback.view_offset > 0) return {caller_text(TextId::LookBackHint), kHintAttr};
    return {caller_text(TextId::KeyHint), kHintAttr};
}

}  // namespace

void fill_cells(Cell* cells, int count, Cell cell) {
    for (int x = 0; x < count; ++x) cells[x] = cell;
}

// The status line: key hints and vitals, or the look-back header and its
// hint; while the caller searches, the search's hint or its "not found".
void compose_status_line(Cell* row, int width) {
    fill_cells(row, kLineCells, kBlankCell);
    fill_cells(row, width, Cell{kBlankCharacter, kStatusAttr});

    const StatusHint hint = status_hint();
    const int hint_length = static_cast<int>(std::strlen(hint.text));
    const int limit = width - hint_length - 2;
    const bool looking_back = scrollback.view_offset > 0;
    if (looking_back && width > 1) {
        char header[64];
        format_bounded(header, sizeof header, caller_text(TextId::LookBackHeader),
                       scrollback.view_offset);
        put_text(row, 1, header, kHeaderAttr, width);
    }
    // On a narrow screen the hint covers the end of the header.
    if (limit > 0) put_text(row, width - hint_length - 1, hint.text, hint.attribute, width);
    if (looking_back) return;

    int pos = 1;
    for (const VitalLabel& label : vitals_labels) pos = put_vital(row, pos, limit, label);

    const ServerEntry* server = current_server();
    if (pos == 1 && server != nullptr) {
        put_text(row, 1, display_name(*server), kPlainValueAttr, width - hint_length - 3);
    }
}

// The input line, the leave question or the search prompt. Gives the
// cursor's terminal column.
int compose_input_line(Cell* row, int width, bool secret) {
    fill_cells(row, kLineCells, kBlankCell);

    if (line_editor.quit_pending) {
        const char* question = caller_text(TextId::LeaveQuestion);
        put_text(row, 0, question, kInputTextAttr, width - 1);
        return static_cast<int>(std::strlen(question)) + 1;
    }
    if (line_search.active) {
        // The prompt and the text looked for; both are short enough for
        // the narrowest screen.
        const int prompt =
            put_text(row, 0, caller_text(TextId::SearchPrompt), kInputMarkerAttr, width - 1);
        const int text = put_text(row, prompt, line_search.text, kInputTextAttr, width - 1);
        return prompt + text + 1;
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
