#include "terminal/charset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "door/server_list.h"
#include "support/door_state.h"

namespace {

class CharsetTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }

    void use_charset(Charset charset) {
        server = ServerEntry{};
        server.charset = charset;
        set_current_server(&server);
    }

    // What the caller sees for a run of game bytes.
    static std::string decode(const std::string& bytes) {
        std::string shown;
        for (unsigned char b : bytes) {
            uint8_t out = 0;
            if (decode_game_byte(b, server_charset(), out)) shown += static_cast<char>(out);
        }
        return shown;
    }

    ServerEntry server{};
};

std::string encode(uint8_t byte, Charset charset) {
    uint8_t out[kMaxEncodedBytes] = {};
    int count = encode_for_game(byte, charset, out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(count));
}

}  // namespace

TEST_F(CharsetTest, TableMatchesKnownCharacters) {
    struct Known {
        unsigned char byte;
        uint32_t code_point;
    };
    const Known known[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x00C7}, {0x82, 0x00E9},
        {0x98, 0x00FF}, {0x9E, 0x20A7}, {0x9F, 0x0192}, {0xA4, 0x00F1}, {0xA9, 0x2310},
        {0xB0, 0x2591}, {0xB3, 0x2502}, {0xC4, 0x2500}, {0xCD, 0x2550}, {0xDB, 0x2588},
        {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFC, 0x207F},
        {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const Known& k : known) {
        EXPECT_EQ(cp437_to_unicode(k.byte), k.code_point) << "byte " << int(k.byte);
    }
}

TEST_F(CharsetTest, EveryTableEntryRoundTripsAndNoneRepeats) {
    std::set<uint32_t> seen;
    for (int b = 0x80; b <= 0xFF; ++b) {
        uint32_t u = cp437_to_unicode(static_cast<unsigned char>(b));
        EXPECT_GT(u, 0x7Fu) << "byte " << b;
        EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " repeats U+" << std::hex << u;
        uint8_t expected = b == 0xFF ? ' ' : static_cast<uint8_t>(b);
        EXPECT_EQ(to_cp437(u), expected) << "byte " << b;
    }
    for (int b = 0; b < 0x80; ++b) {
        EXPECT_EQ(cp437_to_unicode(static_cast<unsigned char>(b)), static_cast<uint32_t>(b));
        EXPECT_EQ(to_cp437(static_cast<uint32_t>(b)), b);
    }
}

TEST_F(CharsetTest, ToCp437FoldsWhatCp437Lacks) {
    struct FoldCase {
        uint32_t code_point;
        uint8_t result;
    };
    const FoldCase cases[] = {
        {0x00A9, 'c'},
        {0x00AE, 'r'},
        {0x00B4, '\''},
        {0x00C0, 'A'},
        {0x00C3, 'A'},
        {0x00C8, 'E'},
        {0x00CA, 'E'},
        {0x00CB, 'E'},
        {0x00CC, 'I'},
        {0x00CF, 'I'},
        {0x00D2, 'O'},
        {0x00D5, 'O'},
        {0x00D9, 'U'},
        {0x00DB, 'U'},
        {0x00E3, 'a'},
        {0x00F5, 'o'},
        {0x2010, '-'},
        {0x2014, '-'},
        {0x2212, '-'},
        {0x2018, '\''},
        {0x201A, '\''},
        {0x201C, '"'},
        {0x201E, '"'},
        {0x2022, 0xF9},
        {0x25CF, 0xF9},
        {0x2026, '.'},
        {0x00AD, 0},
        {0x200B, 0},
        {0x200D, 0},
        {0xFE0F, 0},
        {0xFEFF, 0},
        {0x00C4, 0x8E},
        {0x00C9, 0x90},
        {0x00D6, 0x99},
        {0x00DC, 0x9A},
        // Everything else is a question mark.
        {0x0080, '?'},
        {0x009F, '?'},
        {0x00A4, '?'},
        {0x00A6, '?'},
        {0x00A7, '?'},
        {0x0100, '?'},
        {0x2015, '?'},
        {0x20AC, '?'},
        {0xD800, '?'},
        {0xFFFF, '?'},
        {0x1F600, '?'},
        {0x10FFFF, '?'},
        {0x110000, '?'},
        {0xFFFFFFFF, '?'},
    };
    for (const FoldCase& c : cases) {
        EXPECT_EQ(to_cp437(c.code_point), c.result) << "U+" << std::hex << c.code_point;
    }
}

TEST_F(CharsetTest, DecodesGameText) {
    struct DecodeCase {
        const char* name;
        Charset charset;
        std::string bytes;
        std::string shown;
    };
    const DecodeCase cases[] = {
        {"e acute", Charset::Utf8, "\xC3\xA9", "\x82"},
        {"curly double quotes", Charset::Utf8,
         "\xE2\x80\x9C"
         "hi\xE2\x80\x9D",
         "\"hi\""},
        {"no-break space", Charset::Utf8, "\xC2\xA0", " "},
        {"euro sign", Charset::Utf8, "\xE2\x82\xAC", "?"},
        {"emoji with variation selector", Charset::Utf8, "\xF0\x9F\x98\x80\xEF\xB8\x8F", "?"},
        {"box drawing", Charset::Utf8, "\xE2\x94\x82\xE2\x95\x90", "\xB3\xCD"},
        {"lead byte abandoned by ASCII", Charset::Utf8, "\xE9x", "x"},
        {"truncated sequence abandoned by ASCII", Charset::Utf8,
         "\xE2\x80"
         "a",
         "a"},
        {"lone continuation byte as Latin-1", Charset::Utf8, "\xA9", "c"},
        {"new lead byte abandons the old", Charset::Utf8, "\xC3\xC3\xA9", "\x82"},
        {"C0 and C1 are never lead bytes", Charset::Utf8, "\xC0\xC1", "AA"},
        {"F5 to FF read as Latin-1", Charset::Utf8, "\xF5\xFF", "o\x98"},
        {"overlong NUL shows nothing", Charset::Utf8, "\xE0\x80\x80", ""},
        {"overlong slash shows the slash", Charset::Utf8, "\xE0\x80\xAF", "/"},
        {"surrogate", Charset::Utf8, "\xED\xA0\x80", "?"},
        {"beyond U+10FFFF", Charset::Utf8, "\xF4\x90\x80\x80", "?"},
        {"continuation after a finished character", Charset::Utf8, "\xC3\xA9\xA9",
         "\x82"
         "c"},
        {"control bytes pass", Charset::Utf8, std::string("\x00\x07\x1b\x7f", 4),
         std::string("\x00\x07\x1b\x7f", 4)},
        {"Latin-1 e acute", Charset::Latin1, "\xE9", "\x82"},
        {"Latin-1 A grave", Charset::Latin1, "\xC0", "A"},
        {"Latin-1 currency sign", Charset::Latin1, "\xA4", "?"},
        {"Latin-1 C1 control", Charset::Latin1, "\x85", "?"},
        {"Latin-1 no-break space", Charset::Latin1, "\xA0", " "},
        {"Latin-1 soft hyphen", Charset::Latin1, "\xAD", ""},
        {"Latin-1 y diaeresis", Charset::Latin1, "\xFF", "\x98"},
        {"Latin-1 takes UTF-8 bytes one by one", Charset::Latin1, "\xC3\xA9", "Ac"},
        {"CP437 unchanged", Charset::Cp437, "\xB3\xC3\xA9\xFF", "\xB3\xC3\xA9\xFF"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        use_charset(c.charset);
        utf8_decoder_reset();
        EXPECT_EQ(decode(c.bytes), c.shown);
    }
}

TEST_F(CharsetTest, WithoutAServerTheGameTextIsUtf8) {
    EXPECT_EQ(decode("\xC3\xA9"), "\x82");
}

TEST_F(CharsetTest, SequenceSplitAcrossReadsDecodesWhole) {
    EXPECT_EQ(decode("abc\xC3"), "abc");
    EXPECT_EQ(utf8_decoder.expected, 1);
    EXPECT_EQ(decode("\xA9"), "\x82");
    EXPECT_EQ(decode("\xF0\x9F"), "");
    EXPECT_EQ(decode("\x98"), "");
    EXPECT_EQ(decode("\x80"), "?");
}

TEST_F(CharsetTest, ResetDropsAnUnfinishedCharacter) {
    EXPECT_EQ(decode("\xE2\x80"), "");
    utf8_decoder_reset();
    EXPECT_EQ(decode("\x9C"), "?");
}

TEST_F(CharsetTest, EveryCp437ByteReachesTheScreenUnchanged) {
    use_charset(Charset::Cp437);
    for (int b = 0x80; b <= 0xFF; ++b) {
        uint8_t out = 0;
        ASSERT_TRUE(decode_game_byte(static_cast<uint8_t>(b), Charset::Cp437, out));
        EXPECT_EQ(out, b);
    }
}

TEST_F(CharsetTest, EncodesTypedBytesForTheGame) {
    struct EncodeCase {
        uint8_t byte;
        Charset charset;
        std::string bytes;
    };
    const EncodeCase cases[] = {
        {'a', Charset::Utf8, "a"},         {'a', Charset::Latin1, "a"},
        {'a', Charset::Cp437, "a"},        {0xA4, Charset::Utf8, "\xC3\xB1"},
        {0xA4, Charset::Latin1, "\xF1"},   {0xA4, Charset::Cp437, "\xA4"},
        {0x82, Charset::Utf8, "\xC3\xA9"}, {0x82, Charset::Latin1, "\xE9"},
        {0x82, Charset::Cp437, "\x82"},    {0xB3, Charset::Utf8, "\xE2\x94\x82"},
        {0xB3, Charset::Latin1, "?"},      {0x9E, Charset::Utf8, "\xE2\x82\xA7"},
        {0x9F, Charset::Utf8, "\xC6\x92"}, {0x98, Charset::Latin1, "\xFF\xFF"},
        {0x98, Charset::Utf8, "\xC3\xBF"}, {0xFF, Charset::Utf8, "\xC2\xA0"},
        {0xFF, Charset::Latin1, "\xA0"},   {0xFF, Charset::Cp437, "\xFF\xFF"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "byte " << int(c.byte) << " charset " << static_cast<int>(c.charset));
        EXPECT_EQ(encode(c.byte, c.charset), c.bytes);
    }
}

// What the caller types comes back unchanged when the game echoes it.
TEST_F(CharsetTest, EncodingThenDecodingGivesTheTypedByte) {
    for (int b = 0x80; b < 0xFF; ++b) {
        SCOPED_TRACE(testing::Message() << "byte " << b);
        use_charset(Charset::Utf8);
        EXPECT_EQ(decode(encode(static_cast<uint8_t>(b), Charset::Utf8)),
                  std::string(1, static_cast<char>(b)));
        if (cp437_to_unicode(static_cast<unsigned char>(b)) < 0xFF) {
            use_charset(Charset::Latin1);
            EXPECT_EQ(decode(encode(static_cast<uint8_t>(b), Charset::Latin1)),
                      std::string(1, static_cast<char>(b)));
        }
    }
}
