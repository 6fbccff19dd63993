// Fuzz target: the caller's byte stream. Blocks arrive on the caller's
// socket as a terminal sends them; the key decoder turns them into keys,
// every key goes to the line editor (Enter sends the line to the game's
// link, Up and Down browse the history, PgUp and PgDn page the scrollback,
// Ctrl-Q asks the leave question). The screen is rendered at the start,
// after the blocks the input asks for and at the end, each render played on
// a model of the caller's terminal and compared with what the renderer
// believes the caller sees (fuzz_screen.h). The game's link is a socket pair
// drained in the background.
//
// Input: seven control bytes (screen width, screen height, settings, block
// size, lines already in the scrollback, history entries already kept, and
// a mask of the first eight blocks after which the screen is rendered), then
// the caller's bytes.

#include <stdio.h>
#include <string.h>

#include <string>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "fuzz_screen.h"
#include "fuzz_support.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "input/search.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "play/limits.h"
#include "support/door_state.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

// Bits of the settings byte.
constexpr uint8_t kSettingSpanish = 1 << 2;
constexpr uint8_t kSettingEcho = 1 << 3;      // the game echoes: the caller types a secret
constexpr uint8_t kSettingVitals = 1 << 4;    // the status line shows vitals
constexpr uint8_t kSettingPrompt = 1 << 5;    // the newest game text is an unfinished prompt
constexpr uint8_t kSettingPassword = 1 << 6;  // ... and that prompt asks for a password
constexpr uint8_t kSettingNoRegion = 1 << 7;  // the terminal keeps no scroll region

ServerEntry make_server(uint8_t settings) {
    ServerEntry entry{};
    strcpy(entry.section, "fuzz");
    strcpy(entry.name, "Fuzz MUD");
    strcpy(entry.name_es, "MUD de prueba");
    strcpy(entry.host, "localhost");
    entry.port = 4000;
    entry.charset = static_cast<Charset>((settings & 3) % 3);
    return entry;
}

// Game text of many lines in many colours, made once: the first `lines` of
// it fill the scrollback as a visit leaves it, in one block.
const std::string& game_lines() {
    static const std::string text = [] {
        std::string made;
        char line[80];
        for (int i = 0; i < 2300; ++i) {
            snprintf(line, sizeof line, "\x1b[%d;%dmline %d of the game's text, in colour\r\n",
                     i % 2, 30 + i % 8, i);
            made += line;
        }
        return made;
    }();
    return text;
}

void fill_scrollback(int lines, uint8_t settings) {
    const std::string& text = game_lines();
    size_t end = 0;
    for (int i = 0; i < lines && end < text.size(); ++i) end = text.find('\n', end) + 1;
    ansi_parser_feed_block(reinterpret_cast<const uint8_t*>(text.data()), end);
    ansi_parser_reset();
    if (settings & kSettingPrompt) {
        const char* prompt = (settings & kSettingPassword) ? "Password: " : "<100hp 50mp> ";
        for (const char* c = prompt; *c != '\0'; ++c)
            scrollback_feed_char(static_cast<uint8_t>(*c));
        scrollback_set_prompt_pending(true);
    }
}

void fill_history(int entries) {
    char line[48];
    for (int i = 0; i < entries; ++i) {
        snprintf(line, sizeof line, "%s %d", i % 3 == 0 ? "look" : "say hello", i);
        history_add(line);
    }
}

// The sizes of the blocks the caller's bytes arrive in: 1..512, the most
// one read takes.
int block_size(uint8_t choice) {
    if (choice < 128) return choice + 1;
    return (choice - 127) * 4;
}

// Lines in the scrollback before the first key: up to 199, or a ring that
// has gone round (2000 to 2275).
int lines_before(uint8_t choice) {
    if (choice < 200) return choice;
    return 2000 + (choice - 200) * 5;
}

// Renders after the blocks of the first eight that the mask names.
bool render_after(int block_number, uint8_t render_mask) {
    return block_number < 8 && (render_mask & (1 << block_number)) != 0;
}

// What every key must leave: the line's length and the cursor in range.
void check_key_effect() {
    FUZZ_CHECK(line_editor.input_length >= 0 && line_editor.input_length <= kInputMax);
    FUZZ_CHECK(line_editor.input_cursor >= 0 &&
               line_editor.input_cursor <= line_editor.input_length);
    FUZZ_CHECK(line_editor.input_line[line_editor.input_length] == '\0');
}

// Everything else, after each block: the line's characters, the history,
// the scrollback view and the decoder.
void check_editor() {
    check_key_effect();
    for (int i = 0; i < line_editor.input_length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line_editor.input_line[i]);
        FUZZ_CHECK((c >= 32 && c <= 126) || (c >= 128 && c <= 254));
    }
    FUZZ_CHECK(command_history.count >= 0 && command_history.count <= kHistoryEntries);
    FUZZ_CHECK(command_history.browse_index >= 0 &&
               command_history.browse_index <= command_history.count);
    FUZZ_CHECK(command_history.loaded_count >= 0 &&
               command_history.loaded_count <= command_history.count);

    FUZZ_CHECK(scrollback.write_column >= 0 && scrollback.write_column <= startup.screen_width);
    FUZZ_CHECK(scrollback.line_count >= 1 && scrollback.line_count <= kScrollbackLines);
    FUZZ_CHECK(scrollback.view_offset >= 0 && scrollback.view_offset <= largest_view_offset());
    FUZZ_CHECK(line_search.length >= 0 && line_search.length <= kSearchTextMax);
    FUZZ_CHECK(line_search.text[line_search.length] == '\0');

    FUZZ_CHECK(key_decoder.parameter_count >= 0 &&
               key_decoder.parameter_count <= kMaxParameterBytes);
    FUZZ_CHECK(key_decoder.input_position >= 0 &&
               key_decoder.input_position <= key_decoder.input_count);
}

void check_key(KeyCode key) {
    FUZZ_CHECK((key >= 1 && key <= 254 && key != 10 && key != 27) ||
               (key >= KeyUp && key <= KeyDelete));
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t* data, size_t size) {
    const FuzzLinks& links = fuzz_links();
    const std::string& folder = fuzz_folder();
    FuzzBytes bytes(data, size);
    const int width = kFuzzMinWidth + bytes.take() % (kFuzzMaxWidth - kFuzzMinWidth + 1);
    const int height = kFuzzMinHeight + bytes.take() % (kFuzzMaxHeight - kFuzzMinHeight + 1);
    const uint8_t settings = bytes.take();
    const int block = block_size(bytes.take());
    const int scrollback_lines = lines_before(bytes.take());
    const int history_entries = bytes.take() % (kHistoryEntries + 20);
    const uint8_t render_mask = bytes.take();

    reset_door_state(width, height);
    startup_set_exe_folder((folder + "/").c_str());
    startup_set_spanish((settings & kSettingSpanish) != 0);
    startup_set_scroll_region((settings & kSettingNoRegion) == 0);
    static ServerEntry server;
    server = make_server(settings);
    set_current_server(&server);

    fuzz_set_caller(links.door_caller);
    fuzz_empty_socket(links.door_caller);
    game_socket_set(links.door_game);

    set_server_echo((settings & kSettingEcho) != 0);
    if (settings & kSettingVitals) {
        vitals_set("hp", "95");
        vitals_set("maxhp", "120");
        vitals_set("mp", "40");
    }
    fill_history(history_entries);
    history_end_browsing();
    fill_scrollback(scrollback_lines, settings);
    request_full_redraw();
    render_screen();
    fuzz_check_render();

    int block_number = 0;
    while (bytes.rest_size() > 0) {
        const size_t length = bytes.rest_size() < static_cast<size_t>(block)
                                  ? bytes.rest_size()
                                  : static_cast<size_t>(block);
        FUZZ_CHECK(socket_send(links.caller_peer, bytes.rest(), length) ==
                   static_cast<long>(length));
        bytes.skip(length);
        read_caller_input();
        FUZZ_CHECK(key_decoder.input_count == static_cast<int>(length));
        for (KeyCode key = next_key(); key != KeyNone; key = next_key()) {
            check_key(key);
            editor_key(key);
            check_key_effect();
        }
        FUZZ_CHECK(caller_input_used_up());
        check_editor();
        if (render_after(block_number++, render_mask) && bytes.rest_size() > 0) {
            render_screen();
            fuzz_check_render();
        }
    }
    render_screen();
    fuzz_check_render();

    reset_door_state();
    return 0;
}
