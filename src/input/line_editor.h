// The input line at the bottom of the caller's screen: the caller composes a
// command here before it goes to the game. Its keys also page through the
// scrollback, recall earlier lines, complete a word (Tab, completion.h),
// search the scrollback (Ctrl-R, search.h), redraw the screen and leave the
// game.
#pragma once

#include "caller/key_decoder.h"

constexpr int kInputMax = 1000;  // characters the input line holds

struct LineEditor {
    char input_line[kInputMax + 1];  // CP437 32..126 and 128..254, zero at input_length
    int input_length;                // 0..kInputMax
    int input_cursor;                // 0..input_length: the character under the cursor
    int input_scroll;                // first position shown; the renderer keeps the cursor in view
    char saved_line[kInputMax + 1];  // the caller's own text while history is browsed
    bool quit_pending;               // the leave question is showing; the next key answers it
};

// Read-only view; the functions below change it.
extern const LineEditor& line_editor;

// Empty line, positions 0, nothing saved, no question: the start of a visit.
void line_editor_reset();

// The renderer moves the first shown position to keep the cursor visible.
void set_input_scroll(int position);

// Replaces the input line with text (its first kInputMax bytes), the cursor
// at its end: a recalled history line. A byte the line cannot hold (a
// control byte or 255, from a damaged history file) is shown as '?'.
void set_input_line(const char* text);

// Keeps the line being typed in saved_line while history is browsed.
void save_input_line();

// Empties the input line, every byte of it, after it was sent or the visit ended.
void clear_input_line();

// Takes away the leave question (the end of a visit).
void clear_quit_pending();

// Applies one key from the key decoder to the input line. Gives true when
// the key answers the leave question with yes: the caller wants to leave.
bool editor_key(KeyCode key);

// Deletes the word before the cursor, and the blanks between it and the
// cursor; the blank in front of the word stays.
void erase_word();

// Scrolls the view back, or forward, by one page less one line: the rows
// above the divider while looking back, the whole output region for the
// first page from the newest text and the last one back to it.
void page_back();
void page_forward();
