// MCCP2 (telnet option 86, the MUD Client Compression Protocol version 2):
// after IAC SB 86 IAC SE the game's stream is one zlib stream (15-bit
// window, zlib header), which the inflater here turns back into telnet
// bytes. Compression may start and end in the middle of a received block,
// and the door stops it itself when the data is damaged.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kMccpOutputSize = 8192;

struct MccpInflater {
    bool mccp_on;                     // the stream is compressed from here on; `stream` is live
    z_stream stream;                  // zlib's inflate state
    uint8_t output[kMccpOutputSize];  // each inflate call writes here
    size_t output_space_left;         // left free by the last call; 0: more may be held inside zlib
};

// Read-only view; the functions below change it.
extern const MccpInflater& mccp;

// Hands one block received from the game to the telnet engine, a byte at a
// time: as it came while compression is off, inflated while it is on. The
// whole block is used, and the inflater is drained of everything the block
// produces, in calls of at most 8192 bytes of output each.
void feed_game_data(const void* data, size_t length);

// Starts inflating a new stream (the game's IAC SB 86 IAC SE). Gives false,
// leaving compression off, when zlib cannot set up the stream.
bool mccp_start();

// Ends a running stream, if any: the visit is over.
void mccp_stop();
