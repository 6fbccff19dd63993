// The stand-in BBS's caller is a UTF-8 terminal, while the door speaks
// CP437: every byte the door sends becomes the Unicode character it shows
// (ASCII, and so every control byte and escape sequence, passes unchanged),
// and every character typed becomes the CP437 byte that shows it best.
#pragma once

#include <cstddef>
#include <cstdint>

// At most this many UTF-8 bytes come out of one CP437 byte.
constexpr size_t kMaxUtf8PerCp437 = 3;

// Converts n bytes of the door's output; out holds n * kMaxUtf8PerCp437
// bytes. Gives the number of bytes written.
size_t cp437_to_utf8(const uint8_t* in, size_t n, char* out);

// The terminal's keys arrive in pieces that may cut a character in two, so
// the decoder keeps an unfinished character from one piece to the next.
struct KeyDecoderUtf8 {
    int expected = 0;    // continuation bytes still to come, 0..3
    int length = 0;      // bytes of the character seen so far
    uint32_t value = 0;  // the code point gathered so far
};

// Converts n bytes typed on the terminal into CP437 for the door; out holds
// n bytes. A character that CP437 lacks becomes its look-alike or '?'; one
// that shows nothing is dropped; a malformed sequence gives '?' and the
// byte that broke it is read afresh. Gives the number of bytes written.
size_t utf8_keys_to_cp437(KeyDecoderUtf8& decoder, const uint8_t* in, size_t n, uint8_t* out);
