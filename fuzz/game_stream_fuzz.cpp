// Fuzz target: the game's byte stream, the door's most exposed input. Blocks
// go through feed_game_data (plain, or inflated once the stream starts MCCP2)
// into the telnet engine, the GMCP and MSDP readers and the vitals table,
// the ANSI parser, the character-set decoder and the scrollback. The screen
// is rendered at the start, after the blocks the input asks for and at the
// end, each render played on a model of the caller's terminal and compared
// with what the renderer believes the caller sees (fuzz_screen.h). The
// telnet answers go to the game's link, a socket pair drained in the
// background.
//
// Input: seven control bytes (screen width, screen height, server settings,
// block size, two masks saying after which blocks the caller pages back or
// forward, and a mask of the first eight blocks after which the screen is
// rendered), then the game's bytes.

#include <string.h>

#include <string>

#include "caller/caller_output.h"
#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "fuzz_screen.h"
#include "fuzz_support.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "input/password.h"
#include "support/door_state.h"
#include "terminal/ansi_parser.h"
#include "terminal/charset.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

// Bits of the settings byte.
constexpr uint8_t kSettingNoMccp = 1 << 2;
constexpr uint8_t kSettingNoGmcp = 1 << 3;
constexpr uint8_t kSettingDebug = 1 << 4;
constexpr uint8_t kSettingSpanish = 1 << 5;
constexpr uint8_t kSettingTermType = 1 << 6;
constexpr uint8_t kSettingHistory = 1 << 7;  // lines just sent, for a password prompt to take back

ServerEntry make_server(uint8_t settings) {
    ServerEntry entry{};
    strcpy(entry.section, "fuzz");
    strcpy(entry.name, "Fuzz MUD");
    strcpy(entry.name_es, "MUD de prueba");
    strcpy(entry.host, "localhost");
    if (settings & kSettingTermType) strcpy(entry.term_type, "xterm-256color");
    entry.port = 4000;
    entry.charset = static_cast<Charset>((settings & 3) % 3);
    entry.mccp = (settings & kSettingNoMccp) == 0;
    entry.gmcp = (settings & kSettingNoGmcp) == 0;
    entry.msdp = true;
    return entry;
}

// The sizes of the blocks the game's bytes arrive in: 1..128 bytes, or
// multiples of 64 up to the play loop's 8192.
size_t block_size(uint8_t choice) {
    if (choice < 128) return choice + 1u;
    return static_cast<size_t>(choice - 127) * 64u;
}

// Renders after the blocks of the first eight that the mask names: a screen
// changed from one already drawn, where the renderer sends only differences.
bool render_after(int block_number, uint8_t render_mask) {
    return block_number < 8 && (render_mask & (1 << block_number)) != 0;
}

void check_state() {
    const int width = startup.screen_width;
    FUZZ_CHECK(scrollback.write_column >= 0 && scrollback.write_column <= width);
    FUZZ_CHECK(scrollback.line_count >= 1 && scrollback.line_count <= kScrollbackLines);
    FUZZ_CHECK(scrollback.current_line >= 0 && scrollback.current_line < kScrollbackLines);
    FUZZ_CHECK(scrollback.view_offset >= 0 && scrollback.view_offset <= largest_view_offset());

    FUZZ_CHECK(colour_state.foreground >= 0 && colour_state.foreground <= 15);
    FUZZ_CHECK(colour_state.background >= 0 && colour_state.background <= 7);
    FUZZ_CHECK(ansi_parser.csi_length >= 0 && ansi_parser.csi_length <= kMaxCsiLength);
    FUZZ_CHECK(utf8_decoder.expected >= 0 && utf8_decoder.expected <= 3);

    FUZZ_CHECK(telnet.sb_length <= kSbMostStored);
    FUZZ_CHECK(telnet.ttype_cycle >= 0 && telnet.ttype_cycle < kTtypeCycleLength);
    FUZZ_CHECK(telnet.server_echo == telnet.game_option_on[kOptionEcho]);
    FUZZ_CHECK(!mccp.mccp_on || telnet.game_option_on[kOptionMccp2]);

    FUZZ_CHECK(command_history.count >= 0 && command_history.count <= 2);
    FUZZ_CHECK(vitals.count >= 0 && vitals.count <= kMaxVitals);
    for (int i = 0; i < vitals.count; ++i) {
        const VitalEntry& entry = vitals.entries[i];
        FUZZ_CHECK(strnlen(entry.name, kVitalNameSize) < kVitalNameSize);
        FUZZ_CHECK(strnlen(entry.value, kVitalValueSize) < kVitalValueSize);
        for (const char* c = entry.value; *c != '\0'; ++c) FUZZ_CHECK(*c >= 0x20 && *c <= 0x7E);
    }
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t* data, size_t size) {
    const FuzzLinks& links = fuzz_links();
    const std::string& folder = fuzz_folder();
    FuzzBytes bytes(data, size);
    const int width = kFuzzMinWidth + bytes.take() % (kFuzzMaxWidth - kFuzzMinWidth + 1);
    const int height = kFuzzMinHeight + bytes.take() % (kFuzzMaxHeight - kFuzzMinHeight + 1);
    const uint8_t settings = bytes.take();
    const size_t block = block_size(bytes.take());
    const uint8_t page_back_mask = bytes.take();
    const uint8_t page_forward_mask = bytes.take();
    const uint8_t render_mask = bytes.take();

    reset_door_state(width, height);
    startup_set_exe_folder((folder + "/").c_str());
    startup_set_spanish((settings & kSettingSpanish) != 0);
    // The charset bits' fourth value (UTF-8 again) plays a terminal without a
    // scroll region; the others one that keeps it.
    startup_set_scroll_region((settings & 3) != 3);
    if (settings & kSettingDebug) {
        const char ini[] = "[taliver]\nDebug=1\n";
        fuzz_write_file(folder + "/taliver.ini", ini, sizeof ini - 1);
        load_server_list();
    }
    static ServerEntry server;
    server = make_server(settings);
    set_current_server(&server);

    fuzz_set_caller(links.door_caller);
    game_socket_set(links.door_game);
    fuzz_empty_socket(links.door_game);

    if (settings & kSettingHistory) {
        history_add("north");
        history_add("say hello");
    }
    request_full_redraw();
    render_screen();
    fuzz_check_render();

    int block_number = 0;
    while (bytes.rest_size() > 0) {
        const size_t length = bytes.rest_size() < block ? bytes.rest_size() : block;
        feed_game_data(bytes.rest(), length);
        password_guard_look();  // as the play loop does after every block
        bytes.skip(length);
        const int bit = 1 << (block_number % 8);
        if (page_back_mask & bit) page_back();
        if (page_forward_mask & bit) page_forward();
        check_state();
        if (render_after(block_number++, render_mask) && bytes.rest_size() > 0) {
            render_screen();
            fuzz_check_render();
        }
    }
    render_screen();
    fuzz_check_render();

    mccp_stop();
    FUZZ_CHECK(!mccp.mccp_on);
    reset_door_state();
    return 0;
}
