#include "known_answers.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <cstdint>

// Independent models of the two character classes, over byte values rather than chars.
static uint8_t call_code(unsigned b)
{
    if (b >= '0' && b <= '9')
        return static_cast<uint8_t>(b - '0');
    if (b >= 'A' && b <= 'Z')
        return static_cast<uint8_t>(b - 'A' + 10);
    if (b >= 'a' && b <= 'z')
        return static_cast<uint8_t>(b - 'a' + 10);
    return 36;
}

static uint8_t loc_code(unsigned b)
{
    if (b >= '0' && b <= '9')
        return static_cast<uint8_t>(b - '0');
    if (b >= 'A' && b <= 'R')
        return static_cast<uint8_t>(b - 'A');
    if (b >= 'a' && b <= 'r')
        return static_cast<uint8_t>(b - 'a');
    return 9;
}

// Every byte, 0x80-0xFF included: the codes must not depend on the signedness of char.
TEST(CharCodes, EveryByteValue)
{
    for (unsigned b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(wspr_call_char(c), call_code(b)) << "byte " << b;
        EXPECT_EQ(wspr_loc_char(c), loc_code(b)) << "byte " << b;
    }
}

TEST(Power, ClampsAbove60Only)
{
    for (unsigned p = 0; p < 256; ++p)
        EXPECT_EQ(wspr_power(static_cast<uint8_t>(p)), p > 60 ? 60u : p) << "power " << p;
}

TEST(Message, KnownAnswers)
{
    for (const known_answer &k : KNOWN_ANSWERS)
        EXPECT_EQ(wspr_message(k.call, k.locator, k.dbm), k.message) << k.call;
}

// The rule is constexpr and packs the same message while a program compiles.
static_assert(wspr_rule_message("QA7XYZ", "JN39WE", 27) == 0x2c6e4ac5e81dbu, "");
static_assert(wspr_rule_message(" q7ab ", "aa00", 0) == 0x3e12535beee40u, "");

TEST(Message, LowerCaseEqualsUpperCase)
{
    EXPECT_EQ(wspr_message(" q7ab ", "aa00", 0), 0x3e12535beee40u);
    EXPECT_EQ(wspr_message("9z9zzz", "rr99", 60), 0x10e4d4e8059fcu);
    EXPECT_EQ(wspr_message("qa7xyz", "jn39we", 27), 0x2c6e4ac5e81dbu);
}

// Exactly six callsign and four locator characters are read: no terminator is needed,
// and a six-character locator counts as its first four.
TEST(Message, ReadsSixCallAndFourLocatorChars)
{
    const char call[6] = {'Q', 'A', '7', 'X', 'Y', 'Z'};
    const char locator[4] = {'J', 'N', '3', '9'};
    EXPECT_EQ(wspr_message(call, locator, 27), 0x2c6e4ac5e81dbu);
    EXPECT_EQ(wspr_message("QA7XYZ", "JN39AA", 27), 0x2c6e4ac5e81dbu);
}

TEST(Message, PowerSitsInTheLowSevenBits)
{
    EXPECT_EQ(wspr_message("QA7XYZ", "JN39", 27) & 0x7F, 27u + 64u);
    const uint64_t at60 = wspr_message("QA7XYZ", "JN39", 60);
    for (unsigned p = 61; p < 256; ++p)
        EXPECT_EQ(wspr_message("QA7XYZ", "JN39", static_cast<uint8_t>(p)), at60) << "power " << p;
    // Powers between the listed levels (0, 3, 7, 10, ...) are packed as they are.
    EXPECT_EQ(wspr_message("QA7XYZ", "JN39", 28) - wspr_message("QA7XYZ", "JN39", 27), 1u);
}

static uint32_t call_number(const char *call)
{
    return static_cast<uint32_t>(wspr_message(call, "AA00", 0) >> 22);
}

TEST(Message, CallsignPositionWeights)
{
    // Position 6 counts A-Z as 0-25 and the space as 26, with weight 1.
    EXPECT_EQ(call_number("QA7XY ") - call_number("QA7XYA"), 26u);
    EXPECT_EQ(call_number("QA7XYZ") - call_number("QA7XYA"), 25u);
    // Position 1: a space counts 36, a '9' counts 9; weight 36 * 10 * 27^3.
    EXPECT_EQ(call_number(" A7XYZ") - call_number("9A7XYZ"), 27u * 36 * 10 * 27 * 27 * 27);
    // The number of "QA7XYZ" worked by hand: ((26 * 36 + 10) * 10 + 7) * 27^3
    // + 23 * 27^2 + 24 * 27 + 25.
    EXPECT_EQ(call_number("QA7XYZ"), 186356401u);
}

TEST(Message, LocatorLettersSToZCountAsJ)
{
    const uint64_t j = wspr_message("QA7XYZ", "JJ39", 27);
    for (char c = 'S'; c <= 'Z'; ++c) {
        const char first[4] = {c, 'J', '3', '9'};
        const char second[4] = {'J', c, '3', '9'};
        EXPECT_EQ(wspr_message("QA7XYZ", first, 27), j) << c;
        EXPECT_EQ(wspr_message("QA7XYZ", second, 27), j) << c;
    }
}

// The largest numbers the classes allow still fit: N below 2^28, M below 2^22; the
// smallest are 0 and the power offset.
TEST(Message, InClassFieldsLeaveBits50To63Clear)
{
    const uint64_t largest = wspr_message(" Z9   ", "AR09", 60);
    EXPECT_EQ(largest >> 22, ((36u * 36 + 35) * 10 + 9) * 19683 + 26 * 729 + 26 * 27 + 26);
    EXPECT_EQ(largest & 0x3FFFFF, (179u * 180 + 179) * 128 + 124);
    EXPECT_EQ(largest >> 50, 0u);
    EXPECT_EQ(wspr_message("000AAA", "RA90", 0), 64u);
}
