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
#include "input/search.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text.h"
#include "play/limits.h"
#include "play/render_timing.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

namespace {

constexpr int kHeldRenderWaitMs = 20;  // poll while a render is held back
constexpr int kIdleWaitMs = 1000;      // poll otherwise: limits are checked once a second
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
static_assert(sizeof kEndings / sizeof kEndings[0] == kEndReasons, "one ending per EndReason");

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
    render_timing_note_read(n, sizeof game_block);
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

// What the caller typed while the door was connecting comes first. Gives
// false when the visit ends with one of those keys.
bool apply_typed_ahead(bool* quit) {
    for (int i = 0; i < typed_ahead.count; ++i) {
        if (!apply_key(typed_ahead.keys[i], quit)) return false;
    }
    return true;
}

// Every key waiting in the decoder is applied before the next render.
// Gives false when the visit ends with one of them.
bool apply_waiting_keys(bool* quit) {
    for (KeyCode key = next_key(); key != KeyNone; key = next_key()) {
        if (!apply_key(key, quit)) return false;
    }
    return !game_send.game_gone;
}

// Renders when render_timing.h says a render is due. Gives whether it did.
bool render_if_due() {
    if (!render_due()) return false;
    render_now();
    return true;
}

// Looks at the caller's link once a pass: the minute's rule for a caller
// who takes nothing while the door has something to show, and, while the
// kernel holds bytes for the caller, how fast they go (that says how fast
// the link is). Gives whether the link is being watched for its pace.
bool watch_caller_link(bool rendered) {
    const long unsent = caller_watch(render_requests.screen_dirty);
    const bool watched = caller_pace.busy || rendered;
    if (watched) pace_look(tick_now(), unsent);
    return watched;
}

// What the pass's one poll found ready.
struct Ready {
    bool caller;   // the caller's keys can be read
    bool game;     // the game can be read (or has bytes already read off its socket)
    bool backlog;  // part of the game's last block is still to be handled
};

// The pass's one poll on both links. It sleeps 20 ms while a render is held
// back or the caller's link is watched, else a second (the limits are
// looked at once a second); not at all while part of the game's last block
// still waits (then only the caller is polled) or the game has bytes
// already read off its socket (decrypted TLS data). Gives false, with the
// caller gone, when the poll itself fails.
bool wait_for_links(bool watched, Ready* ready) {
    *ready = Ready{false, false, game_backlog_pending()};
    int wait_ms = render_requests.screen_dirty || watched ? kHeldRenderWaitMs : kIdleWaitMs;
    const bool game_pending = !ready->backlog && game_link_pending();
    if (ready->backlog || game_pending) wait_ms = 0;
    const int game_fd = ready->backlog ? -1 : game_connection.game_socket;
    const int result = socket_wait_two(caller_input_fd(), game_fd, wait_ms, &ready->caller,
                                       &ready->game, game_link_read_waits_for());
    if (game_pending) ready->game = true;
    if (result < 0) {
        const int error = socket_last_error();
        if (error_interrupted(error)) return false;
        log_line("select error %d", error);
        set_caller_gone();
        return false;
    }
    return true;
}

// Reads what the poll found ready: the caller's keys (once the last block
// of them is decoded), then the rest of the game's last block or a new one.
void read_links(const Ready& ready) {
    if (ready.caller && caller_input_used_up()) read_caller_input();
    if (ready.backlog) {
        feed_game_backlog();
        password_guard_look();
    } else if (ready.game) {
        read_game();
    }
}

// Whether the visit is over for a reason outside the caller's keys: the
// caller's stay (link, limits) or the game.
bool visit_cut_short() {
    return stay_over() || game_send.game_gone;
}

// Relays between the caller and the game until the visit ends, one poll on
// both links per pass. Gives true when the caller confirmed leaving. A pass
// blocks only in its poll (at most a second), and in the two waits of the
// sending side: caller_flush, for the caller's link to take a render (at
// most a minute without progress), and send_to_game, for the game to take
// a line (at most 15 s).
bool relay() {
    bool quit = false;
    if (caller_gone() || !apply_typed_ahead(&quit)) return quit;
    while (!visit_cut_short()) {
        if (!apply_waiting_keys(&quit)) return quit;
        const bool rendered = render_if_due();
        if (caller_gone()) break;
        const bool watched = watch_caller_link(rendered);
        Ready ready;
        if (wait_for_links(watched, &ready)) {
            read_links(ready);
            check_limits();
            show_warnings();
        }
    }
    return false;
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

    // The last screen shows the newest lines, whole and unmarked, an empty
    // input line and no question or search.
    clear_input_line();
    set_view_offset(0);
    clear_quit_pending();
    search_reset();
    clear_view_mark();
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
    render_timing_start();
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
