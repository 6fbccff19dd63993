// What start-up learns once for the whole run and every part of the door
// reads: the program's folder, the caller's language, the caller's screen
// (its size and whether it keeps a scroll region). door_main.h runs the
// start-up that sets them.
#pragma once

#include "platform/files.h"

// The largest screen the door draws: the scrollback's lines and the
// renderer's frames hold this much, and the probe never sets more.
constexpr int kMaxScreenColumns = 200;
constexpr int kMaxScreenRows = 100;

struct StartupState {
    char exe_folder[kExeFolderSize];  // the executable's folder, ending in "/"
    bool spanish_texts;               // every caller text in Spanish ("/ES" or "-ES")
    int screen_width;                 // 40..200 after the probe; 80 until then
    int screen_height;                // 16..100 after the probe; 24 until then
    bool scroll_region;               // the caller's terminal keeps a scroll region (probed)
};

// Read-only view of the start-up values; the functions below change them.
extern const StartupState& startup;

void startup_reset();
void startup_set_exe_folder(const char* folder);
void startup_set_spanish(bool on);
void startup_set_screen_size(int width, int height);
void startup_set_scroll_region(bool works);

// The width text is laid out at, wrapped at and searched in: screen_width
// held to 1..kMaxScreenColumns, so no line's cells are overrun whatever a
// test has set. Inline: the scrollback asks for every character.
inline int screen_columns() {
    if (startup.screen_width > kMaxScreenColumns) return kMaxScreenColumns;
    return startup.screen_width < 1 ? 1 : startup.screen_width;
}

// The rows the door draws on: screen_height held to 3..kMaxScreenRows, so
// the output region always has a row and no frame is overrun.
inline int screen_rows() {
    if (startup.screen_height > kMaxScreenRows) return kMaxScreenRows;
    return startup.screen_height < 3 ? 3 : startup.screen_height;
}
