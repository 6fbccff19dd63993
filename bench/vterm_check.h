// Plays bytes meant for the caller's CP437 terminal on libvterm and compares
// the picture with a frame: the check that a yardstick sequence really
// gives the screen the door would show.
#pragma once

#include <string>

#include "compact_update.h"

// Whether bytes, played on a fresh width x height terminal, show expected
// (blanks compare by background only) with the cursor at (cursor_row,
// cursor_column), counted from 1. why says what differs.
bool vterm_shows(const std::string& bytes, const Frame& expected, int width, int height,
                 int cursor_row, int cursor_column, std::string* why);
