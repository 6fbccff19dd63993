#include "input/line_editor.h"

#include <string.h>

#include "door/caller_texts.h"
#include "door/startup.h"
#include "input/completion.h"
#include "input/history.h"
#include "input/password.h"
#include "input/search.h"
#include "input/send_line.h"
#include "platform/text.h"
#include "terminal/render_requests.h"
#include "terminal/scrollback.h"

namespace {

constexpr char kBlank = ' ';
constexpr char kUnshowable = '?';

LineEditor editor;

// Removes count characters at position at; the rest of the line, with its
// zero byte, moves up.
void remove_characters(int at, int count) {
    memmove(editor.input_line + at, editor.input_line + at + count,
            static_cast<size_t>(editor.input_length - at - count + 1));
    editor.input_length -= count;
}

void insert_character(char c) {
    if (editor.input_length >= kInputMax) return;  // the line is full
    const int at = editor.input_cursor;
    memmove(editor.input_line + at + 1, editor.input_line + at,
            static_cast<size_t>(editor.input_length - at + 1));
    editor.input_line[at] = c;
    ++editor.input_cursor;
    ++editor.input_length;
}

// Replaces the characters from start up to the cursor with text (length
// bytes, which the line has room for), the cursor after it.
void replace_before_cursor(int start, const char* text, int length) {
    remove_characters(start, editor.input_cursor - start);
    memmove(editor.input_line + start + length, editor.input_line + start,
            static_cast<size_t>(editor.input_length - start + 1));
    memcpy(editor.input_line + start, text, static_cast<size_t>(length));
    editor.input_length += length;
    editor.input_cursor = start + length;
}

// Tab: the word before the cursor completed from the scrollback, or the
// next completion; nothing while the caller types a secret.
void complete_word() {
    if (password_mode()) return;
    WordChoice choice;
    if (completion_next(editor.input_line, editor.input_length, editor.input_cursor, kInputMax,
                        &choice)) {
        replace_before_cursor(choice.start, choice.text, choice.length);
    }
}

// The leave question's answer: Y, or yes in the caller's language, in
// either case.
bool confirms_leaving(KeyCode key) {
    if (key == 'Y' || key == 'y') return true;
    const char yes = caller_text(TextId::LeaveYesKey)[0];
    return key < 128 && fold_ascii(static_cast<char>(key)) == fold_ascii(yes);
}

}  // namespace

const LineEditor& line_editor = editor;

void line_editor_reset() {
    clear_input_line();
    completion_reset();
    search_reset();
    memset(editor.saved_line, 0, sizeof editor.saved_line);
    editor.quit_pending = false;
}

void set_input_scroll(int position) {
    editor.input_scroll = position;
}

void set_input_line(const char* text) {
    int length = 0;
    while (length < kInputMax && text[length] != '\0') {
        const unsigned char c = static_cast<unsigned char>(text[length]);
        editor.input_line[length] = is_text_key(c) ? static_cast<char>(c) : kUnshowable;
        ++length;
    }
    editor.input_line[length] = '\0';
    editor.input_length = length;
    editor.input_cursor = length;
    editor.input_scroll = 0;
}

void save_input_line() {
    editor.input_line[editor.input_length] = '\0';
    memcpy(editor.saved_line, editor.input_line, sizeof editor.saved_line);
}

void clear_input_line() {
    memset(editor.input_line, 0, sizeof editor.input_line);
    editor.input_length = 0;
    editor.input_cursor = 0;
    editor.input_scroll = 0;
}

void clear_quit_pending() {
    editor.quit_pending = false;
}

bool editor_key(KeyCode key) {
    if (editor.quit_pending) {
        // Any other key only takes the question away.
        editor.quit_pending = false;
        return confirms_leaving(key);
    }
    editor.input_line[editor.input_length] = '\0';
    // An open search takes its keys; one it does not take has ended it.
    if (line_search.active && search_key(key)) return false;
    if (key != KeyTab) completion_end();
    switch (key) {
        case KeyCtrlA:
        case KeyHome:
            editor.input_cursor = 0;
            break;
        case KeyCtrlE:
        case KeyEnd:
            editor.input_cursor = editor.input_length;
            break;
        case KeyLeft:
            if (editor.input_cursor > 0) --editor.input_cursor;
            break;
        case KeyRight:
            if (editor.input_cursor < editor.input_length) ++editor.input_cursor;
            break;
        case KeyBackspace:
        case KeyDel:
            if (editor.input_cursor > 0) {
                --editor.input_cursor;
                remove_characters(editor.input_cursor, 1);
            }
            break;
        case KeyCtrlD:
        case KeyDelete:
            if (editor.input_cursor < editor.input_length) {
                remove_characters(editor.input_cursor, 1);
            }
            break;
        case KeyCtrlU:
        case KeyCtrlY:
            editor.input_length = 0;
            editor.input_cursor = 0;
            editor.input_line[0] = '\0';
            break;
        case KeyCtrlW:
            erase_word();
            break;
        case KeyCtrlB:
        case KeyPageUp:
            page_back();
            break;
        case KeyCtrlF:
        case KeyPageDown:
            page_forward();
            break;
        case KeyCtrlP:
        case KeyUp:
            history_older();
            break;
        case KeyCtrlN:
        case KeyDown:
            history_newer();
            break;
        case KeyCtrlL:
            request_full_redraw();
            break;
        case KeyTab:
            complete_word();
            break;
        case KeyCtrlR:
            search_begin();
            break;
        case KeyEnter:
            send_line();
            break;
        default:
            if (is_leave_key(key)) {
                editor.quit_pending = true;
            } else if (is_text_key(key)) {
                insert_character(static_cast<char>(key));
            }
            break;
    }
    return false;
}

void erase_word() {
    const int q = editor.input_cursor;
    int p = q;
    while (p > 0 && editor.input_line[p - 1] == kBlank) --p;
    while (p > 0 && editor.input_line[p - 1] != kBlank) --p;
    remove_characters(p, q - p);
    editor.input_cursor = p;
}

void page_back() {
    // From the newest text the line at the top of the region goes to the
    // bottom of the rows above the divider; further back, those rows move
    // by themselves less one line.
    const int step = scrollback.view_offset == 0 ? output_rows() - 1 : look_back_rows() - 1;
    const int largest = largest_view_offset();
    int offset = scrollback.view_offset + step;
    if (offset > largest) offset = largest;
    set_view_offset(offset);
}

void page_forward() {
    // Within a page of the newest text, the newest text itself.
    int offset = scrollback.view_offset - (look_back_rows() - 1);
    if (scrollback.view_offset <= output_rows() - 1) offset = 0;
    set_view_offset(offset);
}
