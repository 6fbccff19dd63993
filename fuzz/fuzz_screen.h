// Shared pieces of the two stream targets, which both drive a whole visit
// and render the screen: the caller, whose output goes to memory instead of
// a socket, and the checks that every render must pass. The main one plays
// what a render sent on a model of the caller's terminal and compares the
// result with the screen the renderer believes the caller has: a render
// that sends too little, too much or the wrong thing fails it.
//
// The model knows exactly the sequences the renderer sends (cursor
// position, the one colour form, reset, erase to the end of the line,
// clear screen, the scroll region, line feed and reverse index, bell) and
// printable bytes; anything else fails the check,
// so a renderer that learns a new sequence needs the model to learn it too
// (fuzz_play_received: control bytes and escapes first, control sequences
// in the one switch on their final byte).
//
// Header-only, like fuzz_support.h.
#pragma once

#include <string.h>

#include <string>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "door/caller_texts.h"
#include "door/drop_file.h"
#include "door/startup.h"
#include "fuzz_support.h"
#include "input/line_editor.h"
#include "input/search.h"
#include "terminal/renderer.h"

// The caller's terminal, as far as the renderer's sequences move it.
struct FuzzTerminal {
    Cell cells[kFrameRows][kFrameColumns];
    int row;  // 0-based cursor position
    int column;
    uint8_t attribute;     // the colours the next character is drawn in
    int top, bottom;       // the scroll region's rows, 0-based; bottom -1: the last row
    std::string received;  // what the renders sent since the last check
};

inline FuzzTerminal& fuzz_terminal() {
    static FuzzTerminal terminal;
    return terminal;
}

inline void fuzz_sink(const unsigned char* bytes, int length) {
    fuzz_terminal().received.append(reinterpret_cast<const char*>(bytes),
                                    static_cast<size_t>(length));
}

// The caller "fuzz" on the door's end of the caller's link (which the
// caller stream target types into), its output going to the model, which
// starts as a terminal that shows nothing.
inline void fuzz_set_caller(int door_caller) {
    DropFile caller{};
    caller.caller_socket = door_caller;
    strcpy(caller.caller_alias, "fuzz");
    drop_file_set(caller);
    caller_link_use_socket(door_caller);
    caller_output_reset();
    caller_output_set_sink(fuzz_sink);
    FuzzTerminal& terminal = fuzz_terminal();
    for (auto& row : terminal.cells) {
        for (Cell& cell : row) cell = kBlankCell;
    }
    terminal.row = 0;
    terminal.column = 0;
    terminal.attribute = kBlankAttribute;
    terminal.top = 0;
    terminal.bottom = -1;
    terminal.received.clear();
}

// Moves the rows of the scroll region up one (a line feed on its bottom
// row) or down one (a reverse index on its top row); the row that comes in
// is blank in the current colours, as a terminal draws it.
inline void fuzz_scroll(FuzzTerminal& t, int height, bool up) {
    const int top = t.top;
    const int bottom = t.bottom < 0 ? height - 1 : t.bottom;
    if (up) {
        for (int y = top; y < bottom; ++y) memcpy(t.cells[y], t.cells[y + 1], sizeof t.cells[y]);
    } else {
        for (int y = bottom; y > top; --y) memcpy(t.cells[y], t.cells[y - 1], sizeof t.cells[y]);
    }
    for (Cell& cell : t.cells[up ? bottom : top]) cell = Cell{kBlankCharacter, t.attribute};
}

// The numbers of a control sequence's parameters ("12;40" gives 12 and 40),
// at most `most` of them; false for anything but digits and ";".
inline bool fuzz_parameters(const std::string& text, int* values, int most, int* count) {
    *count = 0;
    int value = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (value > 100000) return false;
            value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (*count >= most) return false;
            values[(*count)++] = value;
            value = 0;
            any = false;
        } else {
            return false;
        }
    }
    if (*count >= most) return false;
    if (any || *count > 0 || text.empty()) values[(*count)++] = value;
    return true;
}

// The PC attribute of the renderer's colour form "0;[1;]3F;4B"; false for
// any other.
inline bool fuzz_colours(const int* values, int count, uint8_t* attribute) {
    static const int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int at = 1;
    uint8_t bright = 0;
    if (count == 4 && values[1] == 1) {
        bright = kAttrBright;
        at = 2;
    } else if (count != 3) {
        return false;
    }
    if (values[0] != 0) return false;
    const int fg = values[at] - 30;
    const int bg = values[at + 1] - 40;
    if (fg < 0 || fg > 7 || bg < 0 || bg > 7) return false;
    *attribute =
        static_cast<uint8_t>(kPcOfAnsi[bg] << kAttrBackgroundShift | bright | kPcOfAnsi[fg]);
    return true;
}

// Plays the bytes the renders sent on the model terminal.
inline void fuzz_play_received(int width, int height) {
    FuzzTerminal& t = fuzz_terminal();
    const std::string& bytes = t.received;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i++]);
        if (byte == 0x07) continue;  // the bell
        if (byte == '\n') {
            // A line feed: down a row, scrolling at the region's bottom.
            const int bottom = t.bottom < 0 ? height - 1 : t.bottom;
            if (t.row == bottom) {
                fuzz_scroll(t, height, true);
            } else if (t.row < height - 1) {
                ++t.row;
            }
            continue;
        }
        if (byte != 0x1B) {
            // A character: only printable bytes, never past the right edge.
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && byte != 0xFF);
            FUZZ_CHECK(t.column < width);
            t.cells[t.row][t.column++] = Cell{byte, t.attribute};
            continue;
        }
        FUZZ_CHECK(i < bytes.size());
        if (bytes[i] == 'M') {
            // A reverse index: up a row, scrolling at the region's top.
            ++i;
            if (t.row == t.top) {
                fuzz_scroll(t, height, false);
            } else if (t.row > 0) {
                --t.row;
            }
            continue;
        }
        FUZZ_CHECK(bytes[i] == '[');  // no other escape but CSI is sent
        size_t end = ++i;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        FUZZ_CHECK(end < bytes.size());
        const char final_byte = bytes[end];
        int values[4];
        int count = 0;
        FUZZ_CHECK(fuzz_parameters(bytes.substr(i, end - i), values, 4, &count));
        i = end + 1;
        switch (final_byte) {
            case 'H':
                // A terminal keeps the cursor on the screen (the leave
                // question on a 40-column screen puts it one past the edge).
                // "ESC [ row H" puts it in the first column.
                FUZZ_CHECK(count >= 1 && count <= 2 && values[0] >= 1);
                if (count == 1) values[1] = 1;
                FUZZ_CHECK(values[1] >= 1);
                t.row = (values[0] < height ? values[0] : height) - 1;
                t.column = (values[1] < width ? values[1] : width) - 1;
                break;
            case 'r':
                // The scroll region: "ESC [ top ; bottom r", or the whole
                // screen again; either homes the cursor.
                if (count == 1 && values[0] == 0) {
                    t.top = 0;
                    t.bottom = -1;
                } else {
                    FUZZ_CHECK(count == 2 && values[0] >= 1 && values[0] < values[1] &&
                               values[1] <= height);
                    t.top = values[0] - 1;
                    t.bottom = values[1] - 1;
                }
                t.row = 0;
                t.column = 0;
                break;
            case 'm':
                if (count == 1 && values[0] == 0) {
                    t.attribute = kBlankAttribute;
                } else {
                    FUZZ_CHECK(fuzz_colours(values, count, &t.attribute));
                }
                break;
            case 'K':
                FUZZ_CHECK(count == 1 && values[0] == 0);
                for (int x = t.column; x < kFrameColumns; ++x) {
                    t.cells[t.row][x] = Cell{kBlankCharacter, t.attribute};
                }
                break;
            case 'J':
                FUZZ_CHECK(count == 1 && values[0] == 2);
                for (auto& row : t.cells) {
                    for (Cell& cell : row) cell = Cell{kBlankCharacter, t.attribute};
                }
                break;
            default:
                FUZZ_CHECK(!"a sequence the screen check does not know");
        }
    }
    t.received.clear();
}

// What a cell looks like on the caller's screen: control bytes and 255 go
// out as blanks, and a blank's foreground cannot be seen.
inline Cell fuzz_visible(Cell cell) {
    if (cell.character < 0x20 || cell.character == 0x7F || cell.character == 0xFF) {
        cell.character = kBlankCharacter;
    }
    if (cell.character == kBlankCharacter) cell.attribute &= kAttrBackground;
    return cell;
}

// After a render everything is sent, nothing more is asked for, the caller's
// terminal shows what the renderer believes it shows, and the cursor waits
// on the input line where the editor has it.
inline void fuzz_check_render() {
    FUZZ_CHECK(!render_requests.screen_dirty && !render_requests.full_redraw);
    FUZZ_CHECK(caller_output.output_length == 0);
    FUZZ_CHECK(!caller_gone());

    const int width = screen_columns();
    const int height = startup.screen_height;
    fuzz_play_received(width, height);
    const FuzzTerminal& t = fuzz_terminal();
    bool same = true;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Cell shown = fuzz_visible(screen_renderer.shown_frame[y][x]);
            const Cell seen = fuzz_visible(t.cells[y][x]);
            same &= shown.character == seen.character && shown.attribute == seen.attribute;
        }
    }
    FUZZ_CHECK(same);
    FUZZ_CHECK(t.row == height - 1);
    if (line_search.active && !line_editor.quit_pending) {
        // After the search prompt and the text looked for.
        const int prompt = static_cast<int>(strlen(caller_text(TextId::SearchPrompt)));
        FUZZ_CHECK(t.column == prompt + line_search.length);
    } else if (!line_editor.quit_pending) {
        const int column = line_editor.input_cursor - line_editor.input_scroll;
        FUZZ_CHECK(line_editor.input_scroll >= 0);
        FUZZ_CHECK(column >= 0 && column <= width - 3);
        FUZZ_CHECK(t.column == column + 2);
    }
}
