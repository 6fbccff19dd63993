#include "input/search.h"

#include "terminal/render_requests.h"
#include "terminal/scrollback.h"
#include "terminal/text_find.h"

namespace {

LineSearch state;
FindPattern pattern;  // state.text, made ready for finding

// The view offset that shows line n in the middle of the rows above the
// divider, held to what the scrollback allows; never 0 while there is
// anything to look back at, so the found line shows with the live tail.
int offset_showing(int line) {
    const int largest = largest_view_offset();
    if (largest == 0) return 0;
    const int above = look_back_rows();
    int offset = scrollback.line_count - above + above / 2 - line;
    if (offset < 1) offset = 1;
    if (offset > largest) offset = largest;
    return offset;
}

void show_found(int line, int column) {
    state.found = true;
    state.not_found = false;
    state.found_serial = scrollback_line_serial(line);
    set_view_mark(ViewMark{true, state.found_serial, column, state.length});
    set_view_offset(offset_showing(line));
}

// Looks for the text from line newest back to the oldest line.
void look_from(int newest) {
    int column = 0;
    const int line = newest >= 0 ? find_in_scrollback(pattern, newest, &column) : -1;
    if (line >= 0) {
        show_found(line, column);
    } else {
        state.not_found = true;
    }
}

void look_from_newest() {
    find_pattern_set(&pattern, state.text, state.length);
    look_from(scrollback.line_count - 1);
}

// Ctrl-R at the prompt: the next older line than the one shown.
void look_older() {
    if (state.length == 0) return;
    if (!state.found) {
        look_from(scrollback.line_count - 1);
        return;
    }
    const int shown = scrollback_line_of_serial(state.found_serial);
    look_from(shown > 0 ? shown - 1 : -1);
}

// The view as it was before Ctrl-R: the newest text, or the same older line
// at the bottom of the rows above the divider, however much has come since.
void restore_view() {
    int offset = 0;
    if (state.was_looking_back) {
        const uint32_t back = scrollback.line_serial - state.was_bottom_serial;
        const int largest = largest_view_offset();
        offset = back > static_cast<uint32_t>(largest) ? largest : static_cast<int>(back);
        if (offset < 1 && largest > 0) offset = 1;
    }
    set_view_offset(offset);
}

void end_search(bool restore) {
    if (restore) restore_view();
    clear_view_mark();
    state.active = false;
    state.found = false;
    state.not_found = false;
    mark_screen_dirty();
}

void add_character(KeyCode key) {
    if (state.length >= kSearchTextMax) return;
    state.text[state.length++] = static_cast<char>(key);
    state.text[state.length] = '\0';
    look_from_newest();
}

// Backspace: the text one shorter, looked for afresh; with nothing left
// the view goes back to where it was.
void remove_character() {
    if (state.length == 0) return;
    state.text[--state.length] = '\0';
    if (state.length > 0) {
        look_from_newest();
        return;
    }
    restore_view();
    clear_view_mark();
    state.found = false;
    state.not_found = false;
}

}  // namespace

const LineSearch& line_search = state;

void search_begin() {
    state = LineSearch{};
    state.active = true;
    state.was_looking_back = scrollback.view_offset > 0;
    state.was_bottom_serial =
        scrollback.line_serial - static_cast<uint32_t>(scrollback.view_offset);
    mark_screen_dirty();
}

bool search_key(KeyCode key) {
    switch (key) {
        case KeyCtrlR:
            look_older();
            return true;
        case KeyEnter:
            end_search(false);
            return true;
        case KeyCtrlC:
        case KeyCtrlG:
            end_search(true);
            return true;
        case KeyBackspace:
        case KeyDel:
            remove_character();
            return true;
        case KeyCtrlL:
            request_full_redraw();
            return true;
        default:
            break;
    }
    if (is_text_key(key)) {
        add_character(key);
        return true;
    }
    end_search(false);
    return false;
}

void search_reset() {
    state = LineSearch{};
}
