// Character sets: the caller's terminal is CP437; games send UTF-8,
// ISO 8859-1 or CP437. Converts each game character to one CP437 byte and
// each CP437 byte of a typed line to the game's bytes.
#pragma once

#include <cstdint>

enum class Charset : int32_t { Utf8 = 0, Cp437 = 1, Latin1 = 2 };

// The game-text UTF-8 decoder's progress through one character.
struct Utf8Decoder {
    int expected;    // continuation bytes still to come, 0..3
    uint32_t value;  // the code point gathered so far
};

extern const Utf8Decoder& utf8_decoder;

// Drops any unfinished character: a new visit, an ASCII byte or an escape
// sequence ends it.
void utf8_decoder_reset();

// The Unicode character a CP437 byte shows (0x00..0x7F as ASCII).
uint32_t cp437_to_unicode(unsigned char byte);

// The CP437 byte that shows a Unicode character best: itself, a look-alike,
// or '?'. 0 means the character shows nothing at all.
uint8_t to_cp437(uint32_t code_point);

// One byte of the game's text in the game's character set. Gives true and
// the CP437 byte to show in out, or false when this byte shows nothing (yet).
bool decode_game_byte(uint8_t byte, Charset charset, uint8_t& out);

constexpr int kMaxEncodedBytes = 3;

// The bytes the game expects for one CP437 byte of a typed line; fills out
// and gives their count, 1..kMaxEncodedBytes. A byte 255 that the game must
// receive goes out doubled, as telnet requires of data.
int encode_for_game(uint8_t byte, Charset charset, uint8_t out[kMaxEncodedBytes]);
