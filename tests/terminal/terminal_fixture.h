// Shared helpers for the terminal tests: a clean start on a screen of a
// chosen size (reset_door_state), and readable views of the lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/startup.h"
#include "support/door_state.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

// The characters of one line's first screen_width cells, trailing blanks cut.
inline std::string cells_text(const Cell* cells) {
    std::string text;
    for (int x = 0; x < startup.screen_width; ++x) text += static_cast<char>(cells[x].character);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Every line in use, oldest first, trailing blanks cut.
inline std::vector<std::string> all_lines() {
    std::vector<std::string> lines;
    for (int n = 0; n < scrollback.line_count; ++n) lines.push_back(cells_text(scrollback_line(n)));
    return lines;
}

inline void feed_chars(const std::string& bytes) {
    for (unsigned char b : bytes) scrollback_feed_char(b);
}

inline void feed_parser(const std::string& bytes) {
    for (unsigned char b : bytes) ansi_parser_feed(b);
}
