#include "support/door_state.h"

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "caller/caller_pace.h"
#include "caller/key_decoder.h"
#include "door/caller_folder.h"
#include "door/drop_file.h"
#include "door/log.h"
#include "door/server_list.h"
#include "door/server_menu.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "input/password.h"
#include "platform/clock.h"
#include "play/limits.h"
#include "play/play_loop.h"
#include "terminal/ansi_parser.h"
#include "terminal/render_requests.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

// One call per record, grouped by the folder that owns it. Left out on
// purpose: the clock, and net.cpp's last socket error, which is only ever
// read right after the call that set it.
void reset_door_state(int screen_width, int screen_height) {
    // door/
    startup_reset();
    startup_set_screen_size(screen_width, screen_height);
    drop_file_reset();
    server_list_reset();  // the current server too
    set_caller_folder("");
    server_menu_reset();
    log_budget_reset();
    // caller/
    caller_link_reset();
    caller_output_reset();
    caller_pace_reset();
    key_decoder_reset();
    // game/
    game_connection_reset();  // ends a TLS session too (game_tls_reset)
    typed_ahead_reset();
    telnet_reset();  // MCCP2 too: mccp_reset
    vitals_reset();
    game_gone_clear();
    // terminal/
    ansi_parser_reset();  // its colours (colour_state_reset) and UTF-8 decoder too
    scrollback_reset();
    render_requests_reset();
    renderer_reset();
    // input/
    line_editor_reset();  // its completion and search too: completion_reset, search_reset
    history_reset();
    password_guard_reset();
    // play/
    play_visit_reset();
    limits_start(tick_now());
}
