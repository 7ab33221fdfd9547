/*
 * Checks the steps that turn a 50-bit message into channel symbols, both as a whole through
 * encode() and one at a time: sync vector, parity, convolutional code, bit reversal, interleaving
 * and the adding of sync bits. Whole messages are compared with stored answers, and most single
 * steps with results worked out again here by simple means. The buffers that the code and the
 * interleaver write to are first filled with a value no correct result holds, so an entry left
 * unwritten shows up.
 */
#include "encode.h"
#include "known_answers.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>

// Comparing text makes a failure print both whole sequences. A symbol from 0 to 3 is one digit,
// which the substr lengths below count on.
static std::string joined(const uint8_t *s)
{
    std::string out;
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT; ++i) {
        if (i > 0)
            out += ',';
        out += std::to_string(s[i]);
    }
    return out;
}

static_assert(sizeof KNOWN_ANSWERS[0].symbols == WSPR_SYMBOL_COUNT, "one symbol per entry");

TEST(Symbols, KnownAnswers)
{
    for (const known_answer &k : KNOWN_ANSWERS)
        EXPECT_EQ(joined(encode(k.message).data()), joined(k.symbols)) << std::hex << k.message;
}

TEST(Symbols, BuiltInBeaconPrefixAndSuffix)
{
    const std::string s = joined(encode(0x2c6e4ac5e81db).data());
    // 16 digits and 15 commas make 31 characters; 8 digits and 7 commas make 15.
    EXPECT_EQ(s.substr(0, 31), "3,3,2,2,2,0,0,0,3,2,0,2,3,3,1,2");
    EXPECT_EQ(s.substr(s.size() - 15), "2,2,2,3,1,0,2,2");
}

// With no message bit set the coded bits are all 0, so each symbol, 2 * coded + sync, is the sync
// bit alone.
TEST(Symbols, ZeroMessageGivesTheSyncVector)
{
    const symbols s = encode(0);
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        EXPECT_EQ(s[i], WSPR_SYNC[i]) << "symbol " << i;
}

TEST(Symbols, BitsAbove49AreIgnored)
{
    // The message is bits 0 to 49; 0x3FFF shifted by 50 sets all 14 bits above it.
    for (const known_answer &k : KNOWN_ANSWERS)
        for (uint64_t high : {uint64_t{1}, uint64_t{0x2AAA}, uint64_t{0x3FFF}})
            EXPECT_EQ(encode(k.message | high << 50), encode(k.message)) << high;
}

TEST(Sync, PublishedShape)
{
    unsigned ones = 0;
    for (uint8_t bit : WSPR_SYNC) {
        EXPECT_LE(bit, 1);
        ones += bit;
    }
    EXPECT_EQ(ones, 63u);
    const uint8_t head[] = {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0};
    const uint8_t tail[] = {0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0};
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(WSPR_SYNC[i], head[i]) << i;
        EXPECT_EQ(WSPR_SYNC[WSPR_SYMBOL_COUNT - 16 + i], tail[i]) << i;
    }
}

TEST(AddSync, CodedBitHighSyncBitLow)
{
    symbols ch;
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        ch[i] = static_cast<uint8_t>(i * 7 % 3 == 0);
    const symbols coded = ch;
    wspr_add_sync(ch.data());
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        EXPECT_EQ(ch[i], 2 * coded[i] + WSPR_SYNC[i]) << i;
}

TEST(Parity, MatchesPopcount)
{
    // ASSERT_EQ returns from the lambda only, so the values after a failure are still checked.
    auto check = [](uint32_t x) {
        ASSERT_EQ(wspr_parity32(x), std::popcount(x) & 1) << std::hex << x;
    };
    check(0);
    check(0xFFFFFFFF);
    // Covers every word with one or two bits set: where a equals b a single bit is left, so both
    // parities occur.
    for (unsigned a = 0; a < 32; ++a)
        for (unsigned b = 0; b < 32; ++b)
            check(uint32_t{1} << a | uint32_t{1} << b);
    uint32_t x = 12345;  // fixed-seed LCG (Numerical Recipes constants)
    for (unsigned n = 0; n < 1000000; ++n)
        check(x = x * 1664525 + 1013904223);
}

// A single 1 in message bit 49 is the code's impulse response: the first coded pair is
// bit 0 of each polynomial, pair i + 1 the taps' bit i + 1, until it leaves the register.
TEST(Fec, ImpulseResponseSpellsTheTaps)
{
    symbols coded;
    coded.fill(0xEE);
    wspr_fec(uint64_t{1} << 49, coded.data());
    for (unsigned i = 0; i < 81; ++i) {
        const unsigned tap1 = i < 32 ? WSPR_FEC_TAPS1 >> i & 1 : 0;
        const unsigned tap2 = i < 32 ? WSPR_FEC_TAPS2 >> i & 1 : 0;
        EXPECT_EQ(coded[2 * i], tap1) << "pair " << i;
        EXPECT_EQ(coded[2 * i + 1], tap2) << "pair " << i;
    }
}

TEST(ReverseBits, EveryByte)
{
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; ++k)
            r |= (b >> k & 1) << (7 - k);
        EXPECT_EQ(wspr_reverse_bits(static_cast<uint8_t>(b)), r) << b;
        EXPECT_EQ(wspr_bitrev_lut[b], r) << b;
    }
}

// Tagging each coded entry with its index shows where it lands: every channel entry is
// written exactly once, from the coded entry whose rank among the reversed indices below
// 162 matches, whatever the buffer held before.
TEST(Interleave, IsTheBitReversalPermutation)
{
    symbols coded;
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        coded[i] = static_cast<uint8_t>(i);
    symbols channel;
    channel.fill(0xFF);
    wspr_interleave(coded.data(), channel.data());

    unsigned rank = 0;
    // j = 0, 1 and 2 reverse to 0, 128 and 64 and take ranks 0, 1 and 2; j = 3 reverses to 192,
    // past the last entry, and takes none.
    for (unsigned j = 0; j < 256; ++j) {
        const unsigned r = wspr_reverse_bits(static_cast<uint8_t>(j));
        if (r < WSPR_SYMBOL_COUNT) {
            EXPECT_EQ(channel[r], rank) << "channel entry " << r;
            ++rank;
        }
    }
    EXPECT_EQ(rank, WSPR_SYMBOL_COUNT);
    EXPECT_EQ(channel[0], 0);
    EXPECT_EQ(channel[128], 1);
    EXPECT_EQ(channel[64], 2);
}
