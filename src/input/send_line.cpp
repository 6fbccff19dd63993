#include "input/send_line.h"

#include <stdint.h>

#include "door/server_list.h"
#include "game/game_send.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "input/password.h"
#include "terminal/charset.h"
#include "terminal/render_requests.h"
#include "terminal/scrollback.h"

namespace {

constexpr uint8_t kEchoAttribute = 14;  // bright yellow on black
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr int kOutgoingSize = kInputMax * kMaxEncodedBytes + 2;

}  // namespace

void send_line() {
    const bool secret = password_mode();
    const bool prompt_was_pending = scrollback.prompt_pending;
    const char* line = line_editor.input_line;
    const int length = line_editor.input_length;

    static uint8_t outgoing[kOutgoingSize];
    const Charset charset = server_charset();
    int used = 0;
    for (int i = 0; i < length; ++i) {
        used += encode_for_game(static_cast<uint8_t>(line[i]), charset, outgoing + used);
    }
    outgoing[used++] = kCr;
    outgoing[used++] = kLf;
    send_to_game(outgoing, used);

    scrollback_set_prompt_pending(false);
    if (!secret) {
        for (int i = 0; i < length; ++i) {
            scrollback_put_cell(static_cast<uint8_t>(line[i]), kEchoAttribute);
        }
    }
    if (password_guard_allows_history(line, secret)) history_add(line);
    // The echo ends the line the game's prompt stands on; the game's own line
    // feed after a prompt it ended with GA, or after a secret, would only
    // leave an empty line, so it is swallowed.
    if (length > 0 || secret || scrollback.write_column != 0) {
        scrollback_new_line();
        scrollback_set_skip_next_lf(prompt_was_pending || secret);
    }

    clear_input_line();
    mark_screen_dirty();
    set_view_offset(0);
    history_end_browsing();
}
