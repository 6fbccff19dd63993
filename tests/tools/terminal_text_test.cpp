// The stand-in BBS's conversions between the door's CP437 and a UTF-8
// terminal: what the door sends shows as the right characters, and what
// is typed reaches the door as CP437, whichever way the terminal's bytes
// are cut into pieces.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string door_to_terminal(const std::string& cp437) {
    std::vector<char> out(cp437.size() * kMaxUtf8PerCp437 + 1);
    size_t n =
        cp437_to_utf8(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(), out.data());
    return std::string(out.data(), n);
}

// The typed bytes in pieces cut at the given places.
std::string keys_to_door(const std::string& typed, const std::vector<size_t>& cuts = {}) {
    KeyDecoderUtf8 decoder;
    std::string result;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(typed.size());
    for (size_t end : ends) {
        std::vector<uint8_t> out(end - from + 1);
        size_t n = utf8_keys_to_cp437(
            decoder, reinterpret_cast<const uint8_t*>(typed.data()) + from, end - from, out.data());
        result.append(reinterpret_cast<const char*>(out.data()), n);
        from = end;
    }
    return result;
}

TEST(TerminalText, TheDoorsBytesShowAsTheirCharacters) {
    struct Case {
        const char* name;
        std::string cp437;
        std::string utf8;
    };
    const Case cases[] = {
        {"escape sequences and control bytes pass", "\x1b[1;31mA\r\n\a\x1b[6n",
         "\x1b[1;31mA\r\n\a\x1b[6n"},
        {"box lines", "\xC9\xCD\xBB\xB3\xC8\xCD\xBC", "╔═╗│╚═╝"},
        {"Spanish letters", "Este door no est\xA0 bien configurado. Av\xA1sale al sysop.",
         "Este door no está bien configurado. Avísale al sysop."},
        {"blocks and symbols", "\xB0\xB1\xB2\xDB\xFE\xF8\xE1", "░▒▓█■°ß"},
        {"a NUL byte stays one byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(door_to_terminal(c.cp437), c.utf8) << c.name;
}

TEST(TerminalText, EveryCp437ByteComesBackFromItsCharacter) {
    for (int byte = 0x80; byte < 0xFF; ++byte) {
        std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(keys_to_door(door_to_terminal(one)), one) << "byte " << byte;
    }
    // 0xFF is the no-break space, which the door gets as a blank: it never
    // sends or takes byte 255, the telnet escape.
    EXPECT_EQ(keys_to_door(door_to_terminal("\xFF")), " ");
}

TEST(TerminalText, TypedCharactersReachTheDoorAsCp437AtEveryCut) {
    struct Case {
        const char* name;
        std::string typed;
        std::string cp437;
    };
    const Case cases[] = {
        {"ASCII and a cursor key", "look\r\x1b[A", "look\r\x1b[A"},
        {"accents", "Ñandú café",
         "\xA5"
         "and\xA3 caf\x82"},
        {"a four-byte character CP437 lacks", "a\xF0\x9F\x90\x89z", "a?z"},
        {"a look-alike", "\xE2\x80\x99quoted\xE2\x80\x99", "'quoted'"},
        {"a character that shows nothing is dropped",
         "a\xE2\x80\x8B"
         "b",
         "ab"},
        {"a broken character gives one '?' and the next byte counts", "\xC3(", "?("},
        {"a stray continuation byte", "a\x80z", "a?z"},
        {"an overlong slash", "\xC0\xAF", "??"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "?"},
        {"a surrogate", "\xED\xA0\x80", "?"},
        {"past Unicode", "\xF4\x90\x80\x80", "?"},
        {"an escape inside a character breaks it", "\xC3\x1b[B", "?\x1b[B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_to_door(c.typed), c.cp437) << c.name;
        for (size_t cut = 1; cut < c.typed.size(); ++cut) {
            EXPECT_EQ(keys_to_door(c.typed, {cut}), c.cp437) << c.name << ", cut at " << cut;
        }
        std::vector<size_t> every;
        for (size_t cut = 1; cut < c.typed.size(); ++cut) every.push_back(cut);
        EXPECT_EQ(keys_to_door(c.typed, every), c.cp437) << c.name << ", one byte at a time";
    }
}

}  // namespace
