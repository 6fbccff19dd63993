#include "game/game_send.h"

#include "caller/caller_output.h"
#include "door/log.h"
#include "game/game_connection.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/telnet_bytes.h"

namespace {

constexpr uint32_t kSendBudgetMs = 15000;  // for one whole send_to_game call
constexpr int kWritableWaitMs = 500;

// Payload copying stops once the frame holds this much; with a doubled 255
// last and IAC SE behind it the frame never passes kMaxFrame bytes.
constexpr int kFrameCopyLimit = 1020;
constexpr int kMaxFrame = 1023;

GameSend state = {false, false};

}  // namespace

const GameSend& game_send = state;

void game_gone_set() {
    state.game_gone = true;
}

void game_gone_clear() {
    state.game_gone = false;
    state.stopped_reading = false;
}

void send_to_game(const void* data, long length) {
    uint32_t start = tick_now();
    const uint8_t* next = static_cast<const uint8_t*>(data);
    long left = length;
    while (left > 0) {
        if (state.game_gone) return;
        long sent = game_link_write(next, static_cast<size_t>(left));
        if (sent > 0) {
            next += sent;
            left -= sent;
            continue;
        }
        // A send that takes nothing without an error counts as a full buffer.
        const int error = sent == 0 ? 0 : game_link_last_error();
        if (sent < 0 && !error_would_block(error) && !error_interrupted(error)) {
            log_game_line("game's socket: send error %d", error);
            state.game_gone = true;
            return;
        }
        // The BBS has hung up (SIGHUP cuts a wait short): the visit ends now,
        // so the rest is not waited for. Nothing more goes to the game
        // either, since the rest of this message is lost.
        if (caller_gone()) {
            log_line("caller gone: %ld bytes not sent to the game", left);
            state.game_gone = true;
            return;
        }
        if (ticks_since(start) > kSendBudgetMs) {
            log_game_line("game not taking data for %u s",
                          static_cast<unsigned>(kSendBudgetMs / 1000));
            state.game_gone = true;
            state.stopped_reading = true;
            return;
        }
        game_link_wait(WaitFor::Write, kWritableWaitMs);
    }
}

void send_subnegotiation(uint8_t option, const void* payload, long length) {
    uint8_t frame[kMaxFrame];
    int size = 0;
    frame[size++] = kIac;
    frame[size++] = kSb;
    frame[size++] = option;
    const uint8_t* bytes = static_cast<const uint8_t*>(payload);
    for (long i = 0; i < length; ++i) {
        frame[size++] = bytes[i];
        if (bytes[i] == kIac) frame[size++] = kIac;
        if (size >= kFrameCopyLimit) break;
    }
    frame[size++] = kIac;
    frame[size++] = kSe;
    send_to_game(frame, size);
}
