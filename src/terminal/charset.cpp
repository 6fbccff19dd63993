// The CP437 table follows IBM's code page 437 as the Unicode consortium maps
// it (CP437.TXT), except that byte 0xFF is taken as NO-BREAK SPACE.
#include "terminal/charset.h"

#include <array>
#include <cstddef>

#include "platform/telnet_bytes.h"

namespace {

constexpr int kUpperHalf = 128;
constexpr uint8_t kUnknown = '?';
constexpr uint8_t kNothing = 0;

// The characters of CP437 bytes 0x80..0xFF.
constexpr uint16_t kCp437Upper[kUpperHalf] = {
    // 0x80: accented letters
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    // 0x90: accented letters and currency
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    // 0xA0: Spanish letters, ordinals, fractions, guillemets
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    // 0xC0: box drawing
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    // 0xD0: box drawing and blocks
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    // 0xF0: mathematics, degree, dots, square; 0xFF no-break space
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

constexpr int kNoBreakSpaceEntry = 127;

// The upper half ordered by code point, for a binary search. No code point
// repeats, so the order of equal entries never matters.
struct ReverseEntry {
    uint16_t code_point;
    uint8_t byte;
};

constexpr std::array<ReverseEntry, kUpperHalf> make_reverse_table() {
    std::array<ReverseEntry, kUpperHalf> table{};
    for (int i = 0; i < kUpperHalf; ++i) {
        ReverseEntry entry{kCp437Upper[i], static_cast<uint8_t>(0x80 + i)};
        int j = i;
        while (j > 0 && table[j - 1].code_point > entry.code_point) {
            table[j] = table[j - 1];
            --j;
        }
        table[j] = entry;
    }
    return table;
}

constexpr std::array<ReverseEntry, kUpperHalf> kReverse = make_reverse_table();

// Look-alikes for characters that CP437 lacks; kNothing shows nothing.
struct Fold {
    uint32_t first;
    uint32_t last;
    uint8_t result;
};

constexpr Fold kFolds[] = {
    {0x00A9, 0x00A9, 'c'},      {0x00AD, 0x00AD, kNothing}, {0x00AE, 0x00AE, 'r'},
    {0x00B4, 0x00B4, '\''},     {0x00C0, 0x00C3, 'A'},      {0x00C8, 0x00C8, 'E'},
    {0x00CA, 0x00CB, 'E'},      {0x00CC, 0x00CF, 'I'},      {0x00D2, 0x00D5, 'O'},
    {0x00D9, 0x00DB, 'U'},      {0x00E3, 0x00E3, 'a'},      {0x00F5, 0x00F5, 'o'},
    {0x200B, 0x200B, kNothing}, {0x200D, 0x200D, kNothing}, {0x2010, 0x2014, '-'},
    {0x2018, 0x201A, '\''},     {0x201C, 0x201E, '"'},      {0x2022, 0x2022, 0xF9},
    {0x2026, 0x2026, '.'},      {0x2212, 0x2212, '-'},      {0x25CF, 0x25CF, 0xF9},
    {0xFE0F, 0xFE0F, kNothing}, {0xFEFF, 0xFEFF, kNothing},
};

Utf8Decoder decoder = {0, 0};

bool yield(uint8_t byte, uint8_t& out) {
    if (byte == kNothing) return false;
    out = byte;
    return true;
}

// The next UTF-8 byte of game text; see decode_game_byte.
bool decode_utf8_byte(uint8_t byte, uint8_t& out) {
    if (decoder.expected > 0 && (byte & 0xC0) == 0x80) {
        decoder.value = (decoder.value << 6) | (byte & 0x3Fu);
        if (--decoder.expected > 0) return false;
        return yield(to_cp437(decoder.value), out);
    }
    decoder.expected = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        decoder.value = byte & 0x1Fu;
        decoder.expected = 1;
        return false;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        decoder.value = byte & 0x0Fu;
        decoder.expected = 2;
        return false;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        decoder.value = byte & 0x07u;
        decoder.expected = 3;
        return false;
    }
    // A stray continuation byte or a byte UTF-8 never uses: most likely
    // Latin-1 text from a game that says otherwise.
    return yield(to_cp437(byte), out);
}

}  // namespace

const Utf8Decoder& utf8_decoder = decoder;

void utf8_decoder_reset() {
    decoder.expected = 0;
}

uint32_t cp437_to_unicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    return kCp437Upper[byte - 0x80];
}

uint8_t to_cp437(uint32_t code_point) {
    if (code_point <= 0x7F) return static_cast<uint8_t>(code_point);
    size_t low = 0;
    size_t high = kReverse.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (kReverse[middle].code_point < code_point) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < kReverse.size() && kReverse[low].code_point == code_point) {
        // The no-break space shows as a blank; byte 0xFF never reaches the caller.
        if (kReverse[low].byte == 0x80 + kNoBreakSpaceEntry) return ' ';
        return kReverse[low].byte;
    }
    for (const Fold& fold : kFolds) {
        if (code_point >= fold.first && code_point <= fold.last) return fold.result;
    }
    return kUnknown;
}

bool decode_game_byte(uint8_t byte, Charset charset, uint8_t& out) {
    if (byte < 0x80) {
        decoder.expected = 0;
        out = byte;
        return true;
    }
    switch (charset) {
        case Charset::Cp437:
            out = byte;
            return true;
        case Charset::Latin1:
            return yield(to_cp437(byte), out);
        case Charset::Utf8:
        default:
            return decode_utf8_byte(byte, out);
    }
}

int encode_for_game(uint8_t byte, Charset charset, uint8_t out[kMaxEncodedBytes]) {
    if (byte < 0x80) {
        out[0] = byte;
        return 1;
    }
    if (charset == Charset::Cp437) {
        out[0] = byte;
        if (byte != kIac) return 1;
        out[1] = kIac;  // a data byte 255 must not read as a telnet command
        return 2;
    }
    const uint32_t u = kCp437Upper[byte - 0x80];
    if (charset == Charset::Latin1) {
        if (u > 0xFF) {
            out[0] = kUnknown;
            return 1;
        }
        out[0] = static_cast<uint8_t>(u);
        if (u != kIac) return 1;
        out[1] = kIac;
        return 2;
    }
    if (u <= 0x7FF) {
        out[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 3;
}
