// MCCP2 (telnet option 86, the MUD Client Compression Protocol version 2):
// after IAC SB 86 IAC SE the game's stream is one zlib stream (15-bit
// window, zlib header), which the inflater here turns back into telnet
// bytes. Compression may start and end in the middle of a received block,
// and the door stops it itself when the data is damaged or inflates to far
// more than any game's text compresses to; after two such failures in a
// visit the door refuses compression for the rest of it.
//
// A few kilobytes of compressed data can inflate to hundreds of megabytes,
// so the work on a block is done in bounded steps: each step hands on the
// block's plain bytes and at most one inflate call's output (8192 bytes).
// The play loop takes one step per pass and keeps the rest of the block as
// a backlog, so the caller's keys are read and the screen drawn between
// steps; the game socket is not read until the backlog is used up.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kMccpOutputSize = 8192;
constexpr size_t kGameBlockSize = 8192;  // the play loop's read from the game socket

struct MccpInflater {
    bool mccp_on;                     // the stream is compressed from here on; `stream` is live
    z_stream stream;                  // zlib's inflate state
    uint8_t output[kMccpOutputSize];  // each inflate call writes here
    size_t output_space_left;         // left free by the last call; 0: more may be held inside zlib
    uint8_t backlog[kGameBlockSize];  // the part of the last block not handled yet
    size_t backlog_start;             // backlog[backlog_start, backlog_end) is still to come
    size_t backlog_end;
    uint64_t window_in;   // compressed bytes inflated since the last look at the expansion
    uint64_t window_out;  // what they inflated to
    int failures;         // streams of this visit stopped by the door (bad data, expansion)
};

// Read-only view; the functions below change it.
extern const MccpInflater& mccp;

// Hands one block received from the game to the telnet engine: as it came
// while compression is off, inflated while it is on. Takes the first step at
// once and keeps the rest of the block as the backlog. Any backlog of an
// earlier block is handled first, whole.
void feed_game_step(const void* data, size_t length);

// Whether part of the last block is still to be handled, or the inflater
// may hold more output: the play loop then takes another step instead of
// reading the game socket, and does not sleep in its poll.
bool game_backlog_pending();

// One more bounded step of the backlog.
void feed_game_backlog();

// The whole block at once: feed_game_step, then every step of the backlog.
// For the tools, tests and benchmarks that want the result of a block and
// not the door's pacing.
void feed_game_data(const void* data, size_t length);

// Starts inflating a new stream (the game's IAC SB 86 IAC SE). Gives false,
// leaving compression off, when zlib cannot set up the stream.
bool mccp_start();

// Whether the door refuses the game's offers of compression: it has had to
// stop the game's stream twice this visit.
bool mccp_refused();

// Ends a running stream, if any: the visit is over.
void mccp_stop();

// The start of a visit: no stream, no backlog, no failures.
void mccp_reset();
