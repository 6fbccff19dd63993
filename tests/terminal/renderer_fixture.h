// Shared helpers for the renderer tests: readable views of the composed
// frame. Fixtures start clean with reset_door_state or CallerPair::start_over.
#pragma once

#include <string>

#include "input/input_fixture.h"
#include "terminal/renderer.h"

// The characters of columns [from, to) of one composed row.
inline std::string frame_text(int row, int from = 0, int to = -1) {
    if (to < 0) to = startup.screen_width;
    std::string text;
    for (int x = from; x < to; ++x) {
        text += static_cast<char>(screen_renderer.next_frame[row][x].character);
    }
    return text;
}

// One composed row's characters, trailing blanks cut.
inline std::string frame_line(int row) {
    std::string text = frame_text(row);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

inline uint8_t frame_attribute(int row, int column) {
    return screen_renderer.next_frame[row][column].attribute;
}

// Whether columns [from, to) of a composed row all carry one attribute.
inline bool frame_attributes_are(int row, int from, int to, uint8_t attribute) {
    for (int x = from; x < to; ++x) {
        if (frame_attribute(row, x) != attribute) return false;
    }
    return true;
}
