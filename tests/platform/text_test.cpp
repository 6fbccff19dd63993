#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(Trim, StripsEveryKindOfWhiteSpaceAtBothEnds) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", ""},           {"   ", ""},  {"abc", "abc"}, {" \t\r\n\v\fabc \t\r\n\v\f", "abc"},
        {"  a b  ", "a b"}, {"x\r", "x"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        copy_bounded(buffer, c.input, sizeof buffer);
        EXPECT_STREQ(trim(buffer), c.expected) << "input [" << c.input << "]";
    }
}

TEST(CopyBounded, CutsAtSizeMinusOneAndTerminates) {
    char buffer[5];
    copy_bounded(buffer, "abcdefgh", sizeof buffer);
    EXPECT_STREQ(buffer, "abcd");
    copy_bounded(buffer, "ab", sizeof buffer);
    EXPECT_STREQ(buffer, "ab");
}

TEST(FormatBounded, CutsTheResult) {
    char buffer[6];
    format_bounded(buffer, sizeof buffer, "%s-%d", "abc", 12345);
    EXPECT_STREQ(buffer, "abc-1");
}

TEST(YesNo, OnlyItsFiveCharactersMeanOn) {
    for (char c : std::string("1YyTt")) EXPECT_TRUE(yes_no(c)) << c;
    for (char c : std::string("0NnFfo \0", 8)) EXPECT_FALSE(yes_no(c)) << int(c);
}

TEST(ReadDecimal, TakesASignAndTheDigitsAfterIt) {
    struct Case {
        const char* text;
        long expected;
    } cases[] = {
        {"23", 23},
        {"-23", -23},
        {"+7", 7},
        {"", 0},
        {"word", 0},
        {" 5", 0},  // no leading blanks: the door trims its lines first
        {"4000 ; a comment", 4000},
        {"12abc", 12},
        {"--3", 0},
        {"99999999999999999999999", LONG_MAX},
        {"-99999999999999999999999", LONG_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(read_decimal(c.text), c.expected) << c.text;
    EXPECT_EQ(read_decimal_int("99999999999"), INT_MAX);
    EXPECT_EQ(read_decimal_int("-99999999999"), INT_MIN);
}

TEST(CaseFolding, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(equals_ignore_case("TaLiVeR", "taliver"));
    EXPECT_FALSE(equals_ignore_case("taliver", "taliver2"));
    EXPECT_FALSE(equals_ignore_case("\x80", "\xa0"));
    EXPECT_TRUE(starts_with_ignore_case("Char.Vitals {", "char.vitals"));
    EXPECT_FALSE(starts_with_ignore_case("char", "char.vitals"));
}
