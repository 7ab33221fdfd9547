#include "si5351/si5351.h"

#include <gtest/gtest.h>

#include <cstdint>

static constexpr uint32_t C = 1048575;

struct known_params {
    uint32_t a, b, p1, p2;
};

// From the clock chip's published register formulas, around the step of P1 at
// 128 b = c + 1.
static const known_params KNOWN_PARAMS[] = {
    {30, 8190, 3328, 1048320},
    {30, 8191, 3328, 1048448},
    {30, 8192, 3329, 1},
    {30, 8193, 3329, 129},
    // The largest ratio whose P1 fits the register's 18 bits, 2051 + (c - 1) / c, and the
    // least that does not, 2052.
    {2051, C - 1, 262143, 1048447},
    {2052, 0, 262144, 0},
};

TEST(Divider, ParamsKnownAnswers)
{
    for (const known_params &k : KNOWN_PARAMS) {
        const si5351_params p = si5351_params_of({k.a, k.b, C});
        EXPECT_EQ(p.p1, k.p1) << "b " << k.b;
        EXPECT_EQ(p.p2, k.p2) << "b " << k.b;
        EXPECT_EQ(p.p3, C) << "b " << k.b;
    }
}

struct known_chain {
    uint32_t f_in, f_out, a, b, p1, p2;
};

static const known_chain KNOWN_CHAINS[] = {
    {900000000, 7040100, 127, 879852, 15851, 423531},
    {300000000, 50000000, 6, 0, 256, 0},
    // A ratio below 4 wraps P1 past zero: 128 * 3 - 512 = -128.
    {300000000, 100000000, 3, 0, 4294967168u, 0},
};

TEST(Divider, WholeChainKnownAnswers)
{
    for (const known_chain &k : KNOWN_CHAINS) {
        const si5351_fraction f = si5351_floor_fraction(k.f_in, k.f_out, C);
        EXPECT_EQ(f.a, k.a) << k.f_out;
        EXPECT_EQ(f.b, k.b) << k.f_out;
        EXPECT_EQ(f.c, C) << k.f_out;
        const si5351_params p = si5351_params_of(f);
        EXPECT_EQ(p.p1, k.p1) << k.f_out;
        EXPECT_EQ(p.p2, k.p2) << k.f_out;
    }
}

// Across output frequencies whose r * c needs more than 32 bits: b and P2 stay below c,
// and a + b / c is the ratio rounded down to a multiple of 1 / c.
TEST(Divider, FractionAndRemainderStayBelowC)
{
    const uint64_t f_in = 900000000;
    for (uint32_t f_out = 1000003; f_out < 225000000; f_out += 99991) {
        const si5351_fraction f = si5351_floor_fraction(f_in, f_out, C);
        ASSERT_LT(f.b, C) << f_out;
        const uint64_t scaled = (uint64_t{f.a} * C + f.b) * f_out;  // (a + b/c) * c * f_out
        ASSERT_LE(scaled, f_in * C) << f_out;
        ASSERT_GT(scaled + f_out, f_in * C) << f_out;
        ASSERT_LT(si5351_params_of(f).p2, C) << f_out;
    }
}

TEST(Divider, IntegerRatioGivesNoFraction)
{
    for (uint32_t a = 4; a <= 2048; ++a) {
        const si5351_fraction f = si5351_floor_fraction(a * 100000, 100000, C);
        ASSERT_EQ(f.a, a);
        ASSERT_EQ(f.b, 0u);
        const si5351_params p = si5351_params_of(f);
        ASSERT_EQ(p.p1, 128 * a - 512);
        ASSERT_EQ(p.p2, 0u);
    }
}
