#include "play/play_loop.h"

#include <stdio.h>

#include <optional>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "caller/caller_pace.h"
#include "caller/key_decoder.h"
#include "door/caller_texts.h"
#include "door/drop_file.h"
#include "door/log.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "input/password.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text.h"
#include "play/limits.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

namespace {

constexpr uint32_t kRenderIntervalMs = 40;  // at most one render per this
constexpr uint32_t kBurstHoldMs = 100;      // a render waits this long at most for a burst's end
constexpr int kHeldRenderWaitMs = 20;       // poll while a render is held back
constexpr int kIdleWaitMs = 1000;           // poll otherwise: limits are checked once a second
constexpr int kGameClosedKeyWaitMs = 60000;
constexpr int kWarningMinutes = 2;  // the warnings come this long before each limit

// PC text attributes of the door's own lines.
constexpr uint8_t kHelpAttribute = 11;  // light cyan
constexpr uint8_t kKeyAttribute = 15;   // white

constexpr TextId kHelpLines[] = {TextId::HelpTyping, TextId::HelpLookBack, TextId::HelpKeys};

// What each ending logs and tells the caller, in EndReason order.
struct Ending {
    const char* log_word;
    std::optional<TextId> notice;  // none for a caller who is gone
    bool waits_for_key;            // the caller reads the notice before the door goes on
};

constexpr Ending kEndings[] = {
    {"caller hung up", std::nullopt, false},
    {"out of time", TextId::EndOutOfTime, false},
    {"idle", TextId::EndIdle, false},
    {"quit", TextId::EndQuit, false},
    {"game closed the connection", TextId::EndGameClosed, true},
    {"game stopped reading", TextId::EndGameClosed, true},
};

PlayVisit visit;
uint8_t game_block[kGameBlockSize];

// Everything a visit starts from: an empty screen and input line, a telnet
// engine that knows no options, no vitals, no compression, nothing counted.
// The caller's link, the limits and the history stay as they are.
void reset_for_visit() {
    scrollback_reset();
    ansi_parser_reset();
    line_editor_reset();
    telnet_reset();  // also the echo flag, the text count and compression (mccp_reset)
    vitals_reset();
    password_guard_reset();
    log_budget_reset();
    visit.bytes_in = 0;
    visit.left_by_quit = false;
    visit.game_block_full = false;
    game_gone_clear();
    request_full_redraw();
}

// The notices two minutes before the BBS time and the idle limit run out,
// each shown once until its bit of limit_warnings is cleared.
void show_warnings() {
    const int minutes_left = drop_file.minutes_left;
    if (minutes_left > kWarningMinutes && (limits.limit_warnings & kWarnedBbsTime) == 0 &&
        minutes_since(limits.door_start_time) >=
            static_cast<uint32_t>(minutes_left - kWarningMinutes)) {
        limits_set_warning(kWarnedBbsTime);
        scrollback_add_line(caller_text(TextId::BbsTimeWarning), kNoticeAttribute);
    }
    const int idle = server_list.idle_minutes;
    if (idle > kWarningMinutes && (limits.limit_warnings & kWarnedIdle) == 0 &&
        minutes_since(limits.last_key_time) >= static_cast<uint32_t>(idle - kWarningMinutes)) {
        limits_set_warning(kWarnedIdle);
        scrollback_add_line(caller_text(TextId::IdleWarning), kNoticeAttribute);
    }
}

// Reads what the game has sent and hands on its first step; a closed or
// failed connection ends the visit.
void read_game() {
    long n = game_link_read(game_block, sizeof game_block);
    const bool full = n == static_cast<long>(sizeof game_block);
    if (full && !visit.game_block_full) visit.burst_start = tick_now();
    visit.game_block_full = full;
    if (n > 0) {
        visit.bytes_in += static_cast<uint32_t>(n);
        feed_game_step(game_block, static_cast<size_t>(n));
        password_guard_look();
    } else if (n == 0) {
        game_gone_set();
    } else {
        int error = game_link_last_error();
        if (!error_would_block(error) && !error_interrupted(error)) game_gone_set();
    }
}

// Hands a key to the line editor. Gives false when the visit ends with it,
// setting *quit when the caller confirmed leaving.
bool apply_key(KeyCode key, bool* quit) {
    mark_screen_dirty();
    *quit = editor_key(key);
    return !*quit && !game_send.game_gone;
}

// The most the kernel may still hold for the caller when a render goes
// out: about one screenful, so a slow caller sees the newest screen next
// instead of a queue of stale ones.
long render_backlog_limit() {
    return static_cast<long>(screen_columns()) * startup.screen_height;
}

// Whether to render now: something changed, the last render is 40 ms old,
// the game is not in the middle of a burst (a full block was read, so more
// is waiting; the screen is drawn once the burst is in, or after 100 ms),
// and the caller has taken nearly all of the last render. A held render
// leaves screen_dirty set, and the loop goes on reading keys and the game.
bool render_due() {
    if (!render_requests.screen_dirty) return false;
    if (ticks_since(visit.last_render_time) < kRenderIntervalMs) return false;
    if (visit.game_block_full && ticks_since(visit.burst_start) < kBurstHoldMs) return false;
    return caller_caught_up(render_backlog_limit());
}

// Relays between the caller and the game, one poll on both sockets per
// pass, until the visit ends. Gives true when the caller confirmed leaving.
bool relay() {
    if (caller_gone()) return false;
    bool quit = false;
    // What the caller typed while the door was connecting comes first.
    for (int i = 0; i < typed_ahead.count; ++i) {
        if (!apply_key(typed_ahead.keys[i], &quit)) return quit;
    }
    for (;;) {
        if (limits.limit_reason != LimitNone || game_send.game_gone) return false;

        // Every key waiting is applied before the next render.
        for (KeyCode key = next_key(); key != KeyNone; key = next_key()) {
            if (!apply_key(key, &quit)) return quit;
        }
        if (game_send.game_gone) return false;

        bool rendered = false;
        if (render_due()) {
            rendered = true;
            render_screen_within(pace_render_budget());
            visit.last_render_time = tick_now();
        }
        if (caller_gone()) return false;

        // While the kernel holds bytes for the caller, the loop looks at them
        // often: when they are gone says how fast the link is.
        const bool link_watched = caller_pace.busy || rendered;
        if (link_watched) pace_look(tick_now(), caller_unsent_bytes());

        // While part of the game's last block is still to be handled, the
        // poll only looks at the caller, and does not sleep.
        const bool backlog = game_backlog_pending();
        bool caller_readable = false;
        bool game_readable = false;
        int wait_ms =
            render_requests.screen_dirty || link_watched ? kHeldRenderWaitMs : kIdleWaitMs;
        // Game bytes already read off the socket (decrypted TLS data) are
        // handled without sleeping, unless part of the last block still waits.
        const bool game_pending = !backlog && game_link_pending();
        if (backlog || game_pending) wait_ms = 0;
        int ready =
            socket_wait_two(caller_input_fd(), backlog ? -1 : game_connection.game_socket, wait_ms,
                            &caller_readable, &game_readable, game_link_read_waits_for());
        if (game_pending) game_readable = true;
        if (ready < 0) {
            int error = socket_last_error();
            if (!error_interrupted(error)) {
                log_line("select error %d", error);
                set_caller_gone();
                return false;
            }
        } else {
            if (caller_readable && caller_input_used_up()) read_caller_input();
            if (backlog) {
                feed_game_backlog();
                password_guard_look();
            } else if (game_readable) {
                read_game();
            }
            check_limits();
            show_warnings();
        }
        if (caller_gone()) return false;
    }
}

// Why the visit ended: a gone caller first (nothing can be shown to them),
// then the limits, then the caller's own choice; anything else means the
// game went away or stopped reading.
EndReason choose_end_reason() {
    if (caller_gone()) return EndReason::CallerHungUp;
    if (limits.limit_reason == LimitOutOfTime) return EndReason::OutOfTime;
    if (limits.limit_reason == LimitIdle) return EndReason::Idle;
    if (visit.left_by_quit) return EndReason::Quit;
    if (game_send.stopped_reading) return EndReason::GameStoppedReading;
    return EndReason::GameClosed;
}

// Closes the game, keeps the history, logs the summary and shows the caller
// why the visit is over (a caller who is gone is sent nothing).
void end_visit(const ServerEntry& server) {
    game_socket_close();
    mccp_stop();
    history_save();

    const EndReason reason = choose_end_reason();
    visit.end_reason = reason;
    visit.ended = true;
    const Ending& ending = kEndings[static_cast<int>(reason)];
    log_line("left %s after %u min (%s), %lu bytes in, %lu of text", server.host,
             minutes_since(visit.connect_time), ending.log_word,
             static_cast<unsigned long>(visit.bytes_in),
             static_cast<unsigned long>(telnet.text_count));
    if (reason == EndReason::CallerHungUp) return;

    // The last screen shows the newest lines, an empty input line and no question.
    clear_input_line();
    set_view_offset(0);
    clear_quit_pending();
    scrollback_add_line(caller_text(*ending.notice), kNoticeAttribute);
    if (ending.waits_for_key) scrollback_add_line(caller_text(TextId::PressAKey), kKeyAttribute);
    // The screen is the menu's or the BBS's from here on.
    render_last_screen();
    if (ending.waits_for_key) wait_key(kGameClosedKeyWaitMs);
}

}  // namespace

const PlayVisit& play_visit = visit;

// Forgets the last visit (tests).
void play_visit_reset() {
    visit = PlayVisit{};
}

void run_play_loop() {
    visit.last_render_time = tick_now();
    visit.ended = false;
    const ServerEntry& server = *current_server();
    reset_for_visit();

    if (connect_to_game() != ConnectResult::Connected) return;

    visit.connect_time = tick_now();
    visit.left_by_quit = true;
    log_line("connected to %s:%d (screen %dx%d)", server.host, server.port, startup.screen_width,
             startup.screen_height);
    // On a terminal or pipes standard output is the caller's screen, and a
    // door on the BBS's port writes nothing there: the line goes to the log.
    if (caller_link.kind == CallerLinkKind::Socket) {
        print_console("%s -> %s\n", drop_file.caller_alias, server.host);
        fflush(stdout);
    } else {
        log_line("%s -> %s", drop_file.caller_alias, server.host);
    }

    history_load();
    for (TextId line : kHelpLines) scrollback_add_line(caller_text(line), kHelpAttribute);
    scrollback_new_line();

    if (!relay()) visit.left_by_quit = false;
    end_visit(server);
}
