#include "terminal_text.h"

#include "terminal/charset.h"

namespace {

constexpr uint8_t kUnknown = '?';

// Appends one code point below 0x10000 as UTF-8.
size_t put_utf8(uint32_t ch, char* out) {
    if (ch < 0x80) {
        out[0] = static_cast<char>(ch);
        return 1;
    }
    if (ch < 0x800) {
        out[0] = static_cast<char>(0xC0 | (ch >> 6));
        out[1] = static_cast<char>(0x80 | (ch & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (ch >> 12));
    out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (ch & 0x3F));
    return 3;
}

// The CP437 byte for a finished character, or 0 for none: overlong forms,
// surrogates and values past Unicode are malformed and give '?'.
uint8_t finish_character(const KeyDecoderUtf8& decoder) {
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t ch = decoder.value;
    if (ch < kSmallest[decoder.length] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        return kUnknown;
    }
    return to_cp437(ch);
}

}  // namespace

size_t cp437_to_utf8(const uint8_t* in, size_t n, char* out) {
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) written += put_utf8(cp437_to_unicode(in[i]), out + written);
    return written;
}

size_t utf8_keys_to_cp437(KeyDecoderUtf8& decoder, const uint8_t* in, size_t n, uint8_t* out) {
    size_t written = 0;
    size_t i = 0;
    while (i < n) {
        uint8_t byte = in[i];
        if (decoder.expected > 0) {
            if ((byte & 0xC0) != 0x80) {
                // The character broke off: it counts as one unknown, and this
                // byte starts afresh.
                decoder.expected = 0;
                out[written++] = kUnknown;
                continue;
            }
            decoder.value = (decoder.value << 6) | (byte & 0x3F);
            ++decoder.length;
            ++i;
            if (--decoder.expected == 0) {
                uint8_t shown = finish_character(decoder);
                if (shown != 0) out[written++] = shown;
            }
            continue;
        }
        ++i;
        if (byte < 0x80) {
            out[written++] = byte;
        } else if (byte >= 0xC2 && byte <= 0xF4) {
            decoder.expected = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
            decoder.length = 1;
            decoder.value = byte & (0x3F >> decoder.expected);
        } else {
            out[written++] = kUnknown;  // a stray continuation byte, or one never used
        }
    }
    return written;
}
