#include "game/mccp.h"

#include <cstring>

#include "door/caller_texts.h"
#include "door/log.h"
#include "game/telnet.h"
#include "terminal/scrollback.h"

namespace {

// Game text inflates to 3 to 10 times its compressed size, ANSI art to a
// few tens. A stream that gives more than kMostExpansion times over a whole
// window of kExpansionWindow inflated bytes is a bomb, not text.
constexpr uint64_t kExpansionWindow = 16u << 20;
constexpr uint64_t kMostExpansion = 100;
constexpr int kFailuresBeforeRefusal = 2;

MccpInflater inflater;

// Compression is over: the game has to offer it again (WILL, then our DO)
// before a new stream can start.
void end_stream() {
    inflateEnd(&inflater.stream);
    inflater.mccp_on = false;
}

// The door stops the game's stream (the reason is logged already): ask the
// game to stop too, warn the caller that what follows may be garbage, and
// after the second time refuse compression for the rest of the visit.
void stop_stream() {
    end_stream();
    telnet_stop_game_option(kOptionMccp2);
    scrollback_add_line(caller_text(TextId::CompressionDamaged), kNoticeAttribute);
    if (++inflater.failures == kFailuresBeforeRefusal) {
        log_game_line("mccp2: stopped %d times, refused for the rest of the visit",
                      kFailuresBeforeRefusal);
    }
}

// The compressed data cannot be inflated.
void bad_data() {
    const char* why = inflater.stream.msg != nullptr ? inflater.stream.msg : "?";
    log_game_line("mccp2: bad data (%s), compression off", why);
    stop_stream();
}

// Counts one inflate call towards the expansion window, and stops the
// stream when a whole window came out far larger than text ever does.
void watch_expansion(size_t consumed, size_t produced) {
    inflater.window_in += consumed;
    inflater.window_out += produced;
    if (inflater.window_out < kExpansionWindow) return;
    const uint64_t in = inflater.window_in;
    const uint64_t out = inflater.window_out;
    inflater.window_in = 0;
    inflater.window_out = 0;
    if (out <= kMostExpansion * in) return;
    log_game_line("mccp2: %llu KB inflated to %llu MB, compression off",
                  static_cast<unsigned long long>(in >> 10),
                  static_cast<unsigned long long>(out >> 20));
    stop_stream();
}

// One bounded step: the plain bytes at the front of the input, then at most
// one inflate call, then the plain bytes after the stream if it ended.
// Gives how many input bytes were used; the rest wait for the next step.
size_t feed_step(const uint8_t* data, size_t length) {
    const uint8_t* p = data;
    size_t r = length;
    bool inflated = false;
    for (;;) {
        // Plain bytes; the one that ends IAC SB 86 IAC SE turns compression on.
        if (!inflater.mccp_on) {
            const size_t used = telnet_feed_block(p, r);
            p += used;
            r -= used;
        }
        if (!inflater.mccp_on) return length - r;
        // Without input, zlib has more to give only if the last call ran out of room.
        if (inflated || (r == 0 && inflater.output_space_left != 0)) return length - r;

        inflater.stream.next_in = const_cast<Bytef*>(p);
        inflater.stream.avail_in = static_cast<uInt>(r);
        inflater.stream.next_out = inflater.output;
        inflater.stream.avail_out = static_cast<uInt>(kMccpOutputSize);
        const int result = inflate(&inflater.stream, Z_SYNC_FLUSH);
        inflated = true;
        inflater.output_space_left = inflater.stream.avail_out;
        const size_t consumed = r - inflater.stream.avail_in;
        p = inflater.stream.next_in;
        r = inflater.stream.avail_in;

        // What came out before an error still counts.
        const size_t produced = kMccpOutputSize - inflater.output_space_left;
        telnet_feed_block(inflater.output, produced);

        if (result == Z_STREAM_END) {
            end_stream();
            telnet_game_option_off(kOptionMccp2);
            log_trace("mccp2: compression ended by the game");
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            bad_data();
        } else {
            watch_expansion(consumed, produced);
        }
        // Whatever inflate left unconsumed is plain if compression is off
        // now, and waits for the next step if it is still on.
    }
}

// Handles the whole backlog at once.
void drain_backlog() {
    while (game_backlog_pending()) feed_game_backlog();
}

}  // namespace

const MccpInflater& mccp = inflater;

void feed_game_step(const void* data, size_t length) {
    drain_backlog();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t used = feed_step(bytes, length);
    // The backlog holds one block of the play loop's size; the part of a
    // longer block that does not fit is handed on at once.
    while (length - used > sizeof inflater.backlog) used += feed_step(bytes + used, length - used);
    memcpy(inflater.backlog, bytes + used, length - used);
    inflater.backlog_start = 0;
    inflater.backlog_end = length - used;
}

bool game_backlog_pending() {
    return inflater.backlog_start < inflater.backlog_end ||
           (inflater.mccp_on && inflater.output_space_left == 0);
}

void feed_game_backlog() {
    const size_t rest = inflater.backlog_end - inflater.backlog_start;
    inflater.backlog_start += feed_step(inflater.backlog + inflater.backlog_start, rest);
    if (inflater.backlog_start == inflater.backlog_end) {
        inflater.backlog_start = 0;
        inflater.backlog_end = 0;
    }
}

void feed_game_data(const void* data, size_t length) {
    feed_game_step(data, length);
    drain_backlog();
}

bool mccp_start() {
    if (inflater.mccp_on) return true;
    memset(&inflater.stream, 0, sizeof inflater.stream);
    if (inflateInit(&inflater.stream) != Z_OK) return false;
    inflater.output_space_left = kMccpOutputSize;
    inflater.window_in = 0;
    inflater.window_out = 0;
    inflater.mccp_on = true;
    return true;
}

bool mccp_refused() {
    return inflater.failures >= kFailuresBeforeRefusal;
}

void mccp_stop() {
    if (!inflater.mccp_on) return;
    inflateEnd(&inflater.stream);
    inflater.mccp_on = false;
}

void mccp_reset() {
    mccp_stop();
    inflater.backlog_start = 0;
    inflater.backlog_end = 0;
    inflater.window_in = 0;
    inflater.window_out = 0;
    inflater.failures = 0;
}
