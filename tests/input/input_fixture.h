// Shared helpers for the input line tests: typing, and readable views of
// the input line and the history. Fixtures start clean with reset_door_state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "terminal/terminal_fixture.h"

// Hands every byte of text to the line editor as a key.
inline void type(const std::string& text) {
    for (unsigned char c : text) editor_key(c);
}

inline std::string input_text() {
    return std::string(line_editor.input_line, static_cast<size_t>(line_editor.input_length));
}

inline std::vector<std::string> history_entries() {
    std::vector<std::string> entries;
    for (int i = 0; i < command_history.count; ++i) entries.push_back(command_history.entries[i]);
    return entries;
}
