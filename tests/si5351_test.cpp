#include "si5351/plan.h"
#include "si5351/si5351.h"
#include "known_plans.h"
#include "si5351_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using model::wide;

#ifdef __SIZEOF_INT128__
// The model's own 128-bit arithmetic, which 32-bit hosts need, against the compiler's where
// it has one.
TEST(Model, WideAgreesWithTheBuiltInType)
{
    __extension__ typedef __int128 builtin;
    const auto same = [](wide w, builtin v) {
        return (wide{static_cast<int64_t>(v >> 64)} << 64) + wide{static_cast<uint64_t>(v)} == w;
    };
    model::splitmix random{3};
    for (int i = 0; i < 200000; ++i) {
        const int64_t a = static_cast<int64_t>(random.next()) >> (random.next() % 64);
        const int64_t b = static_cast<int64_t>(random.next()) >> (random.next() % 64);
        const int64_t c = static_cast<int64_t>(random.next()) >> (random.next() % 64);
        const wide x = wide{a} * c;
        const builtin bx = builtin{a} * c;
        ASSERT_TRUE(same(x, bx));
        ASSERT_TRUE(same(x + b, bx + b) && same(x - b, bx - b) && same(-x, -bx));
        ASSERT_EQ(x < wide{b}, bx < b);
        ASSERT_EQ(x == wide{b}, bx == b);
        const int n = static_cast<int>(random.next() % 64);
        if (bx >= 0 && bx < builtin{1} << 63) {
            ASSERT_TRUE(same(x << n, bx << n));
        }
        if (b != 0) {
            ASSERT_TRUE(same(x / b, bx / b) && same(x % b, bx % b)) << a << " * " << c << " / " << b;
        }
        const builtin d = builtin{b} * c + 1;
        if (d != 0) {
            ASSERT_TRUE(same(x / (wide{b} * c + 1), bx / d));
        }
    }
}
#endif

struct test_ratio {
    uint64_t num, den;
};

// Ratios that stress the continued fraction: huge terms, the golden ratio's runs of 1s,
// values a hair from a whole number or from a fraction just past the limit, and numerators
// and denominators near 2^62.
static std::vector<test_ratio> hard_ratios()
{
    std::vector<test_ratio> ratios = {
        {1, 1},
        {0, 7},
        {1, uint64_t{1} << 62},                                // far below 1 / LIMIT: 0
        {(uint64_t{1} << 62) - 1, uint64_t{1} << 62},          // just below 1: 1
        {7540113804746346429u, 4660046610375530309u},          // F(92) / F(91)
        {4660046610375530309u, 2880067194370816120u},          // F(91) / F(90)
        {1048576 * 3 + 1, 1048576},                            // 3 + 1 / (LIMIT + 1)
        {1048575 * 34 + 524287, 1048575},                      // exactly 34 + 524287 / LIMIT
        {uint64_t{1048574} * 1048573 + 1, uint64_t{1048573} * 1048575},
        {(uint64_t{1} << 62) + 12345, (uint64_t{1} << 62) / 33},
        {(uint64_t{1} << 63) - 1, (uint64_t{1} << 63) - 25},   // both at the top of the range
        {874020063786 * 256, 25000000000 * 256},               // 20 m, tone 0
    };
    model::splitmix random{20261221};
    for (int i = 0; i < 180; ++i) {
        const uint64_t den = (random.next() >> (i % 3 == 0 ? 1 : 2 + i % 40)) | 1;
        const uint64_t whole = random.next() % (i % 2 == 0 ? 91 : 1000);
        const uint64_t rest = random.next() % den;
        if (den <= (uint64_t{1} << 62) / (whole + 1))
            ratios.push_back({whole * den + rest, den});
    }
    return ratios;
}

static void expect_valid(const si5351_fraction &f, const test_ratio &x)
{
    EXPECT_GE(f.c, 1u) << x.num << " / " << x.den;
    EXPECT_LE(f.c, uint32_t{SI5351_MAX_DENOMINATOR}) << x.num << " / " << x.den;
    EXPECT_LT(f.b, f.c) << x.num << " / " << x.den;
}

// Against every denominator from 1 to 1048575 in turn: no fraction is nearer.
TEST(BestFraction, NoDenominatorComesNearer)
{
    for (const test_ratio &x : hard_ratios()) {
        const si5351_fraction f = si5351_best_fraction(x.num, x.den);
        expect_valid(f, x);
        const model::error best = model::nearest_by_search(x.num, x.den);
        EXPECT_EQ(model::distance(x.num, x.den, f.a, f.b, f.c), best)
            << x.num << " / " << x.den << " gave " << f.a << " + " << f.b << " / " << f.c;
    }
}

// The Farey neighbours certify a nearest fraction cheaply, so far more ratios can be tried,
// from every scale of denominator.
TEST(BestFraction, FareyNeighboursCertifyIt)
{
    model::splitmix random{42};
    for (int i = 0; i < 200000; ++i) {
        const uint64_t den = (random.next() >> (1 + i % 62)) | 1;
        const uint64_t num = random.next() % (den < (uint64_t{1} << 31) ? den << 32 : uint64_t{1} << 62);
        const si5351_fraction f = si5351_best_fraction(num, den);
        ASSERT_TRUE(model::is_nearest(num, den, f.a, f.b, f.c))
            << num << " / " << den << " gave " << f.a << " + " << f.b << " / " << f.c;
    }
}

TEST(BestFraction, Edges)
{
    struct case_ {
        test_ratio x;
        si5351_fraction expected;
    };
    const uint64_t big = uint64_t{1} << 62;
    for (const case_ &c : {
             case_{{36, 1}, {36, 0, 1}},
             case_{{0, 5}, {0, 0, 1}},
             case_{{1, big}, {0, 0, 1}},
             case_{{big - 1, big}, {1, 0, 1}},               // rounds up to the next whole
             case_{{1048575 * 34 + 524287, 1048575}, {34, 524287, 1048575}},  // exact at the limit
             case_{{35 * 1048576 + 1, 1048576}, {35, 1, 1048575}},  // 1 / 2^20 is nearest to 1 / LIMIT
             // 2^32 - 2^-31 would round up to 2^32, which a does not hold: the nearest below.
             case_{{(uint64_t{1} << 63) - 1, uint64_t{1} << 31}, {UINT32_MAX, 1048574, 1048575}},
         }) {
        const si5351_fraction f = si5351_best_fraction(c.x.num, c.x.den);
        EXPECT_EQ(f.a, c.expected.a) << c.x.num << " / " << c.x.den;
        EXPECT_EQ(f.b, c.expected.b) << c.x.num << " / " << c.x.den;
        EXPECT_EQ(f.c, c.expected.c) << c.x.num << " / " << c.x.den;
    }
}

// Exactly midway between two neighbours either may come; both are nearest.
TEST(BestFraction, TiesGiveEitherNeighbour)
{
    // 0 and 1 / LIMIT are neighbours, with nothing up to the limit between them; 7 +
    // 1 / (2 LIMIT) lies midway.
    const uint64_t num = 7 * 2 * 1048575 + 1, den = 2 * 1048575;
    const si5351_fraction f = si5351_best_fraction(num, den);
    EXPECT_TRUE(f.a == 7 && ((f.b == 0 && f.c == 1) || (f.b == 1 && f.c == 1048575)))
        << f.a << " + " << f.b << " / " << f.c;
    EXPECT_TRUE(model::is_nearest(num, den, f.a, f.b, f.c));
}

// A hair to either side of the midpoint between two Farey neighbours, with denominators
// near 2^62, where the two errors the function weighs differ in their last bits only.
TEST(BestFraction, EitherSideOfAMidpoint)
{
    model::splitmix random{99};
    for (int i = 0; i < 20000; ++i) {
        const int64_t c = static_cast<int64_t>(random.next() % model::LIMIT) + 1;
        int64_t b = static_cast<int64_t>(random.next() % static_cast<uint64_t>(c));
        while (model::gcd(b, c) != 1)
            ++b;
        if (b >= c)
            continue;
        const model::neighbours n = model::farey_neighbours(b, c);
        // The midpoint (b v + u c) / (2 c v), scaled by k so that the numerator nears 2^62.
        const uint64_t whole = random.next() % 90;
        const uint64_t k = (uint64_t{1} << 61) / static_cast<uint64_t>(c * n.v) / (whole + 1);
        const uint64_t den = 2 * static_cast<uint64_t>(c * n.v) * k;
        const uint64_t mid = static_cast<uint64_t>(b * n.v + n.u * c) * k + whole * den;
        const si5351_fraction above = si5351_best_fraction(mid + 1, den);
        const si5351_fraction below = si5351_best_fraction(mid - 1, den);
        const bool up_is_whole = n.u == n.v;  // 1 / 1: the next whole number
        ASSERT_EQ(above.a, whole + (up_is_whole ? 1 : 0)) << b << "/" << c;
        ASSERT_EQ(above.b, up_is_whole ? 0u : static_cast<uint32_t>(n.u)) << b << "/" << c;
        ASSERT_EQ(above.c, up_is_whole ? 1u : static_cast<uint32_t>(n.v)) << b << "/" << c;
        ASSERT_EQ(below.a, whole) << b << "/" << c;
        ASSERT_EQ(below.b, static_cast<uint32_t>(b)) << b << "/" << c;
        ASSERT_EQ(below.c, static_cast<uint32_t>(c)) << b << "/" << c;
    }
}

// The exact comparison of products beyond 64 bits, against 128-bit arithmetic.
TEST(BestFraction, WideProducts)
{
    model::splitmix random{5};
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t x = random.next(), z = random.next() >> (i % 64);
        const uint32_t y = static_cast<uint32_t>(random.next()), w = static_cast<uint32_t>(random.next());
        const si5351_wide p = si5351_rule_multiply(x, y);
        const wide exact = wide{x} * y;
        ASSERT_TRUE((wide{p.high} << 64) + wide{p.low} == exact) << x << " * " << y;
        const bool less = wide{z} * w < exact;
        ASSERT_EQ(si5351_rule_less(si5351_rule_multiply(z, w), p), less);
    }
}

// The comparison of t + y / x with c / d, term by term of their continued fractions, against
// 128-bit products: at random, and at equality and a step to either side of it, where the
// two continued fractions agree down to the last term of c / d.
TEST(BestFraction, ContinuedFractionComparison)
{
    model::splitmix random{17};
    for (int i = 0; i < 300000; ++i) {
        const uint32_t c = static_cast<uint32_t>(random.next() >> (33 + random.next() % 31));
        const uint32_t d = static_cast<uint32_t>(random.next() >> (33 + random.next() % 31)) | 1;
        uint64_t x = (random.next() >> (1 + random.next() % 63)) | 1;
        uint64_t y = random.next() % x;
        uint32_t t = c / d;
        if (i % 4 == 0) {
            t = t + 1 - static_cast<uint32_t>(random.next() % (t == 0 ? 2 : 3));
        } else {
            // y / x = (c mod d) / d, scaled by k, then moved by 1 unless it would leave [0, x).
            const uint64_t k = random.next() % ((uint64_t{1} << 63) / d) + 1;
            x = d * k;
            y = (c % d) * k;
            if (i % 4 == 2 && y + 1 < x)
                ++y;
            else if (i % 4 == 3 && y > 0)
                --y;
        }
        // t + y / x < c / d, with both sides times x d.
        const wide left = (wide{t} * x + y) * d;
        const wide right = wide{c} * x;
        uint64_t left_x = x, left_y = y;
        ASSERT_EQ(si5351_rule_below(t, left_x, left_y, c, d), left < right)
            << t << " + " << y << " / " << x << " against " << c << " / " << d;
    }
}

// The fixed-denominator fraction: a whole quotient and b rounded down, for ratios whose
// remainder times c needs far more than 64 bits.
TEST(FloorFraction, RoundsDownAtAnyScale)
{
    model::splitmix random{7};
    for (int i = 0; i < 100000; ++i) {
        const uint64_t den = (random.next() >> (1 + i % 62)) | 1;
        const uint64_t num = random.next() % (den < (uint64_t{1} << 31) ? den << 32 : uint64_t{1} << 62);
        const uint32_t c = static_cast<uint32_t>(random.next() % 1048575) + 1;
        const si5351_fraction f = si5351_floor_fraction(num, den, c);
        ASSERT_EQ(f.a, num / den);
        ASSERT_EQ(f.c, c);
        ASSERT_EQ(f.b, static_cast<uint32_t>(wide{num % den} * c / den)) << num << " / " << den;
    }
}

struct block_case {
    si5351_fraction f;
    uint8_t r_div;
    uint8_t bytes[8];
};

// Worked by hand from P1 = 128 a + floor(128 b / c) - 512, P2 = 128 b - c floor(128 b / c)
// and P3 = c, laid out as P3[15:8], P3[7:0], R and P1[17:16], P1[15:8], P1[7:0],
// P3[19:16] with P2[19:16], P2[15:8], P2[7:0].
static const block_case BLOCKS[] = {
    // 36: P1 = 4608 - 512 = 4096 = 0x1000, P2 = 0, P3 = 1.
    {{36, 0, 1}, 0, {0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}},
    // 15, the least PLL ratio: P1 = 1920 - 512 = 1408 = 0x580.
    {{15, 0, 1}, 0, {0x00, 0x01, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00}},
    // 35 + 1/2: 128 b / c = 64, P1 = 4480 + 64 - 512 = 4032 = 0xFC0, P2 = 128 - 128 = 0, P3 = 2.
    {{35, 1, 2}, 0, {0x00, 0x02, 0x00, 0x0F, 0xC0, 0x00, 0x00, 0x00}},
    // 90 + 1048574/1048575: 128 b = 134217472 = 127 c + 1048447, so P1 = 11520 + 127 - 512 =
    // 11135 = 0x2B7F, P2 = 1048447 = 0xFFF7F, P3 = 0xFFFFF.
    {{90, 1048574, 1048575}, 0, {0xFF, 0xFF, 0x00, 0x2B, 0x7F, 0xFF, 0xFF, 0x7F}},
    // 24 + 3/7: 128 b = 384 = 54 * 7 + 6, so P1 = 3072 + 54 - 512 = 2614 = 0xA36, P2 = 6, P3 = 7.
    {{24, 3, 7}, 0, {0x00, 0x07, 0x00, 0x0A, 0x36, 0x00, 0x00, 0x06}},
    // 30 + 70001/100003: 128 b = 8960128 = 89 * 100003 + 59861, so P1 = 3840 + 89 - 512 =
    // 3417 = 0xD59, P2 = 59861 = 0x0E9D5, P3 = 100003 = 0x186A3.
    {{30, 70001, 100003}, 0, {0x86, 0xA3, 0x00, 0x0D, 0x59, 0x10, 0xE9, 0xD5}},
    // Multisynth 62 with R = 1: P1 = 7936 - 512 = 7424 = 0x1D00.
    {{62, 0, 1}, 0, {0x00, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00}},
    // Multisynth 1636 with R = 4: P1 = 209408 - 512 = 208896 = 0x33000, R code 2 in bits 6:4.
    {{1636, 0, 1}, 2, {0x00, 0x01, 0x23, 0x30, 0x00, 0x00, 0x00, 0x00}},
    // Multisynth 1800 with R = 128: P1 = 230400 - 512 = 229888 = 0x38200, R code 7.
    {{1800, 0, 1}, 7, {0x00, 0x01, 0x73, 0x82, 0x00, 0x00, 0x00, 0x00}},
};

TEST(RegisterBlock, WorkedByHand)
{
    for (const block_case &c : BLOCKS) {
        uint8_t block[8];
        memset(block, 0xEE, sizeof block);
        si5351_register_block(c.f, c.r_div, block);
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(block[i], c.bytes[i]) << c.f.a << " + " << c.f.b << " / " << c.f.c << " byte " << i;
        EXPECT_TRUE(model::block_holds(c.bytes, c.f.a, c.f.b, c.f.c));
    }
}

TEST(CorrectedCrystal, RoundsToTheNearestMillihertz)
{
    struct case_ {
        uint32_t xtal_hz;
        int32_t ppb;
        uint64_t millihz;
    };
    for (const case_ &c : {
             case_{25000000, 0, 25000000000},
             case_{25000000, 1, 25000000025},     // 25 MHz * 1e-9 = 25 mHz
             case_{25000000, -1, 24999999975},
             case_{27000000, 12345, 27000333315},  // 27e6 * 12345e-9 Hz = 333.315 Hz
             case_{25000000, -20001, 24999499975},
             case_{1, 500000, 1001},               // half a mHz: away from 0
             case_{1, -500000, 999},
             case_{1, 499999, 1000},
             case_{1, -1000000000, 0},             // nothing left
             case_{1, INT32_MIN, 0},
             case_{0, 12345, 0},
             case_{UINT32_MAX, INT32_MAX,
                   static_cast<uint64_t>(wide{UINT32_MAX} * 1000
                                         + (wide{UINT32_MAX} * INT32_MAX + 500000) / 1000000)},
         })
        EXPECT_EQ(si5351_corrected_crystal(c.xtal_hz, c.ppb), c.millihz) << c.xtal_hz << " " << c.ppb;
}

// The Si5351A's crystal is 25 to 27 MHz, by its datasheet; a correction of more than
// 100 ppm is no crystal's tolerance but a mistake (a sign, a unit).
TEST(CrystalChecks, RangeAndCorrectionLimit)
{
    struct crystal_case {
        uint32_t xtal_hz;
        si5351_refusal want;
    };
    for (const crystal_case &c : {
             crystal_case{0, SI5351_CRYSTAL_RANGE},
             crystal_case{8000000, SI5351_CRYSTAL_RANGE},
             crystal_case{24000000, SI5351_CRYSTAL_RANGE},
             crystal_case{24999999, SI5351_CRYSTAL_RANGE},
             crystal_case{25000000, SI5351_ACCEPTED},
             crystal_case{26000000, SI5351_ACCEPTED},
             crystal_case{27000000, SI5351_ACCEPTED},
             crystal_case{27000001, SI5351_CRYSTAL_RANGE},
             crystal_case{28000000, SI5351_CRYSTAL_RANGE},
             crystal_case{UINT32_MAX, SI5351_CRYSTAL_RANGE},
         })
        EXPECT_EQ(si5351_check_crystal(c.xtal_hz), c.want) << c.xtal_hz;

    struct correction_case {
        int32_t ppb;
        si5351_refusal want;
    };
    for (const correction_case &c : {
             correction_case{INT32_MIN, SI5351_CRYSTAL_CORRECTION},
             correction_case{-1000000000, SI5351_CRYSTAL_CORRECTION},
             correction_case{-100001, SI5351_CRYSTAL_CORRECTION},
             correction_case{-100000, SI5351_ACCEPTED},
             correction_case{-1, SI5351_ACCEPTED},
             correction_case{0, SI5351_ACCEPTED},
             correction_case{15000, SI5351_ACCEPTED},
             correction_case{100000, SI5351_ACCEPTED},
             correction_case{100001, SI5351_CRYSTAL_CORRECTION},
             correction_case{100000000, SI5351_CRYSTAL_CORRECTION},  // 10 %
             correction_case{INT32_MAX, SI5351_CRYSTAL_CORRECTION},
         })
        EXPECT_EQ(si5351_check_crystal_correction(c.ppb), c.want) << c.ppb;
}

// The same rules while compiling.
static_assert(si5351_rule_crystal(25000000) == SI5351_ACCEPTED, "");
static_assert(si5351_rule_crystal(27000000) == SI5351_ACCEPTED, "");
static_assert(si5351_rule_crystal(24999999) == SI5351_CRYSTAL_RANGE, "");
static_assert(si5351_rule_crystal(27000001) == SI5351_CRYSTAL_RANGE, "");
static_assert(si5351_rule_crystal_correction(-100000) == SI5351_ACCEPTED, "");
static_assert(si5351_rule_crystal_correction(100000) == SI5351_ACCEPTED, "");
static_assert(si5351_rule_crystal_correction(-100001) == SI5351_CRYSTAL_CORRECTION, "");
static_assert(si5351_rule_crystal_correction(100001) == SI5351_CRYSTAL_CORRECTION, "");

// The WSPR dial frequencies from 2200 m to 2 m, in Hz.
static const uint32_t WSPR_DIALS[] = {136000,   474200,   1836600,  3568600,  5287200,
                                      7038600,  10138700, 14095600, 18104600, 21094600,
                                      24924600, 28124600, 50293000, 70091000, 144489000};

struct tone_set {
    uint64_t xtal_millihz, tone0_millihz;
    uint16_t num, den;
    uint8_t count;
};

// Checks an accepted plan against the model: the dividers it must choose, each ratio the
// nearest fraction and within the PLL's range, the register blocks, nothing past count; and
// returns the worst tone error in mHz times 2^-20, exactly rounded to the nearest.
static double check_plan(const tone_set &s, const si5351_tone_plan &plan)
{
    const wide sd = s.den;
    const wide f0 = wide{s.tone0_millihz} * sd;
    const wide step = wide{s.num} * 1000;
    const model::dividers want = model::dividers_for(f0, f0 + (s.count - 1) * step, sd);
    EXPECT_TRUE(want.reachable);
    EXPECT_EQ(plan.r_div, want.r);
    EXPECT_EQ(plan.multisynth, want.d);
    EXPECT_EQ(plan.count, s.count);
    EXPECT_TRUE(model::block_holds(plan.multisynth_registers, plan.multisynth, 0, 1));
    EXPECT_EQ(model::decode(plan.multisynth_registers).r_div, plan.r_div);

    double worst = 0;
    for (uint8_t k = 0; k < SI5351_MAX_TONES; ++k) {
        const si5351_fraction &f = plan.pll[k];
        if (k >= s.count) {
            EXPECT_TRUE(f.a == 0 && f.b == 0 && f.c == 0) << "tone " << int(k);
            for (uint8_t byte : plan.pll_registers[k])
                EXPECT_EQ(byte, 0) << "tone " << int(k);
            continue;
        }
        const wide vco = (f0 + k * step) * want.d << want.r;  // in mHz times sd
        const wide den = wide{s.xtal_millihz} * sd;
        EXPECT_TRUE(model::is_nearest(static_cast<uint64_t>(vco), static_cast<uint64_t>(den), f.a,
                                      f.b, f.c))
            << "tone " << int(k) << ": " << f.a << " + " << f.b << " / " << f.c;
        EXPECT_TRUE(f.a >= 15 && (f.a < 90 || (f.a == 90 && f.b == 0))) << f.a;
        EXPECT_TRUE(model::block_holds(plan.pll_registers[k], f.a, f.b, f.c)) << "tone " << int(k);
        EXPECT_EQ(model::decode(plan.pll_registers[k]).r_div, 0u);
        // Achieved minus target, (crystal (a c + b) / c - vco) / (d R), in mHz.
        const wide e = wide{s.xtal_millihz} * (wide{f.a} * f.c + f.b) * sd - vco * f.c;
        const double error = static_cast<double>(e) / static_cast<double>(wide{f.c} * sd * (want.d << want.r));
        if (error > worst || -error > worst)
            worst = error < 0 ? -error : error;
    }
    return worst;
}

static double plan_and_check(const tone_set &s)
{
    si5351_tone_plan plan;
    const si5351_refusal r = si5351_plan_tones(s.xtal_millihz, s.tone0_millihz, s.num, s.den, s.count, &plan);
    EXPECT_EQ(r, SI5351_ACCEPTED) << si5351_reason(r) << " for " << s.tone0_millihz << " mHz";
    return r == SI5351_ACCEPTED ? check_plan(s, plan) : 0;
}

// Every WSPR band at every whole-Hz audio offset of its 200 Hz window (tone 0 is the
// centre less 2.197 Hz), from a 25 and a 27 MHz crystal and from corrected ones.
// Every crystal and correction that the checks accept gives a plan on every WSPR band at
// either edge of its window: a program that checks its settings with them never has the plan
// refused after.
TEST(CrystalChecks, AcceptedCrystalsAlwaysPlan)
{
    for (uint32_t xtal = 25000000; xtal <= 27000000; xtal += 500000)
        for (int32_t ppb : {-100000, 0, 100000})
            for (uint32_t dial : WSPR_DIALS)
                for (uint64_t offset : {1400, 1600}) {
                    // Tone 0, 1.5 spacings of 1464.84375 mHz below the centre, to the mHz.
                    const uint64_t tone0 = (dial + offset) * 1000 - 2197;
                    si5351_tone_plan plan;
                    EXPECT_EQ(si5351_plan_tones(si5351_corrected_crystal(xtal, ppb), tone0, 375, 256,
                                                4, &plan),
                              SI5351_ACCEPTED)
                        << xtal << " Hz " << ppb << " ppb " << dial << " + " << offset << " Hz";
                }
}

// A plan made for the nominal crystal and planned anew for a measured one is the plan that the
// measured crystal gives by itself: the divide and R depend on the tones alone.
TEST(Retune, GivesThePlanOfTheMeasuredCrystal)
{
    for (uint32_t xtal : {25000000u, 27000000u})
        for (int32_t ppb : {-100000, -17000, -1, 1, 23000, 100000})
            for (uint32_t dial : WSPR_DIALS)
                for (uint64_t offset : {1400, 1523, 1600}) {
                    SCOPED_TRACE(testing::Message() << xtal << " Hz " << ppb << " ppb " << dial);
                    const uint64_t tone0 = (dial + offset) * 1000 - 2197;
                    const uint64_t measured_millihz = si5351_corrected_crystal(xtal, ppb);
                    si5351_tone_plan nominal, measured;
                    ASSERT_EQ(si5351_plan_tones(uint64_t{xtal} * 1000, tone0, 375, 256, 4, &nominal),
                              SI5351_ACCEPTED);
                    ASSERT_EQ(si5351_plan_tones(measured_millihz, tone0, 375, 256, 4, &measured),
                              SI5351_ACCEPTED);
                    ASSERT_EQ(si5351_retune(&nominal, measured_millihz, tone0, 375, 256),
                              SI5351_ACCEPTED);
                    EXPECT_EQ(memcmp(&nominal, &measured, sizeof nominal), 0);
                }
    // FT8's eight tones too.
    si5351_tone_plan nominal, measured;
    ASSERT_EQ(si5351_plan_tones(25000000000, 14075000000, 25, 4, 8, &nominal), SI5351_ACCEPTED);
    ASSERT_EQ(si5351_plan_tones(25000575000, 14075000000, 25, 4, 8, &measured), SI5351_ACCEPTED);
    ASSERT_EQ(si5351_retune(&nominal, 25000575000, 14075000000, 25, 4), SI5351_ACCEPTED);
    EXPECT_EQ(memcmp(&nominal, &measured, sizeof nominal), 0);
}

TEST(Retune, RefusalsLeaveThePlanAlone)
{
    si5351_tone_plan plan;
    ASSERT_EQ(si5351_plan_tones(25000000000, 14097097803, 375, 256, 4, &plan), SI5351_ACCEPTED);
    const si5351_tone_plan before = plan;
    struct case_ {
        uint64_t xtal_millihz;
        uint16_t spacing_den;
        si5351_refusal refusal;
    };
    for (const case_ &c : {case_{5000000000, 256, SI5351_CRYSTAL_RATIO},   // ratio 175
                           case_{100000000000, 256, SI5351_CRYSTAL_RATIO},  // ratio 8.7
                           case_{uint64_t{1} << 40, 256, SI5351_CRYSTAL_RATIO},
                           case_{0, 256, SI5351_CRYSTAL_NONE},
                           case_{25000000000, 0, SI5351_TONE_SPACING}}) {
        EXPECT_EQ(si5351_retune(&plan, c.xtal_millihz, 14097097803, 375, c.spacing_den),
                  c.refusal)
            << c.xtal_millihz;
        EXPECT_EQ(memcmp(&plan, &before, sizeof plan), 0) << c.xtal_millihz;
    }
}

TEST(PlanTones, EveryWsprBandAndOffset)
{
    const uint64_t crystals[] = {25000000000, 27000000000, 25000000000 + 25000 * 17 / 10,
                                 27000000000 - 27 * 4321};
    std::map<uint64_t, double> worst;
    for (uint64_t xtal : crystals)
        for (uint32_t dial : WSPR_DIALS)
            for (uint32_t offset = 1400; offset <= 1600; ++offset) {
                const uint64_t tone0 = (uint64_t{dial} + offset) * 1000 - 2197;
                const double e = plan_and_check({xtal, tone0, 375, 256, 4});
                if (e > worst[xtal])
                    worst[xtal] = e;
            }
    // Even the nearest fraction leaves a few mHz where a tone falls just beside a ratio of
    // small denominator, whose neighbours up to the limit are comparatively far: 2.61 mHz at
    // worst from 25 MHz (4 m, 1471 Hz), 2.17 mHz from 27 MHz (2 m, 1578 Hz). A crystal off
    // its nominal frequency moves the ratios, and with them where that happens.
    for (const auto &[xtal, e] : worst) {
        std::printf("worst tone error from %llu mHz: %.6f mHz\n", static_cast<unsigned long long>(xtal), e);
        if (xtal == 25000000000 || xtal == 27000000000) {
            EXPECT_LT(e, 3.0) << xtal;
        }
    }
}

// FT8's eight tones 6.25 Hz apart and FT4's four 125/6 Hz apart, at their dial frequencies
// with offsets across the audio passband.
TEST(PlanTones, Ft8AndFt4ToneSets)
{
    const uint32_t ft8[] = {1840000, 3573000, 7074000, 10136000, 14074000, 18100000,
                            21074000, 24915000, 28074000, 50313000, 144174000};
    const uint32_t ft4[] = {3575000, 7047500, 10140000, 14080000, 18104000,
                            21140000, 24919000, 28180000, 50318000, 144170000};
    for (uint64_t xtal : {uint64_t{25000000000}, uint64_t{27000000000}})
        for (uint32_t offset = 200; offset <= 3000; offset += 97) {
            for (uint32_t dial : ft8)
                plan_and_check({xtal, (uint64_t{dial} + offset) * 1000, 25, 4, 8});
            for (uint32_t dial : ft4)
                plan_and_check({xtal, (uint64_t{dial} + offset) * 1000, 125, 6, 4});
        }
}

// The ends of the chip's range, and where R and d change.
TEST(PlanTones, EdgesOfTheRange)
{
    struct case_ {
        uint64_t tone0_millihz;
        uint8_t count;
        int r, d;
    };
    for (const case_ &c : {
             case_{3906250, 1, 7, 1800},          // 3906.25 Hz * 128 = 500 kHz
             case_{3906251, 1, 7, 1798},          // d = 1799.9995, rounded down to even
             case_{7812499, 1, 7, 900},
             case_{7812500, 1, 6, 1800},
             case_{499999999, 1, 1, 900},
             case_{500000000, 1, 0, 1800},        // 500 kHz, R = 1
             case_{100000000000, 4, 0, 8},
             case_{150000000000, 1, 0, 6},        // 150 MHz: d = 6, VCO 900 MHz
             case_{112500000000, 1, 0, 8},
             case_{112500000001, 1, 0, 6},
         }) {
        si5351_tone_plan plan;
        ASSERT_EQ(si5351_plan_tones(25000000000, c.tone0_millihz, 375, 256, c.count, &plan),
                  SI5351_ACCEPTED)
            << c.tone0_millihz;
        EXPECT_EQ(plan.r_div, c.r) << c.tone0_millihz;
        EXPECT_EQ(plan.multisynth, c.d) << c.tone0_millihz;
        check_plan({25000000000, c.tone0_millihz, 375, 256, c.count}, plan);
    }
}

// 10 MHz with d = 90 puts the VCO at 900 MHz: a 60 MHz crystal gives the least ratio, 15,
// and a 10 MHz one the greatest, 90. A ratio a little outside still rounds to them, until
// it passes the midpoint to the next fraction, 1 / (2 * 1048575) away.
TEST(PlanTones, PllRatioEdges)
{
    struct case_ {
        uint64_t xtal_millihz;
        si5351_refusal refusal;
        uint32_t a;
    };
    // 900 MHz / (15 - 1 / 2097150) = 60000001907.35 mHz, 900 MHz / (90 + 1 / 2097150) =
    // 9999999947.02 mHz.
    for (const case_ &c : {
             case_{60000000000, SI5351_ACCEPTED, 15},
             case_{60000001907, SI5351_ACCEPTED, 15},
             case_{60000001908, SI5351_CRYSTAL_RATIO, 0},
             case_{60100000000, SI5351_CRYSTAL_RATIO, 0},
             case_{10000000000, SI5351_ACCEPTED, 90},
             case_{9999999948, SI5351_ACCEPTED, 90},
             case_{9999999947, SI5351_CRYSTAL_RATIO, 0},
             case_{9000000000, SI5351_CRYSTAL_RATIO, 0},
         }) {
        si5351_tone_plan plan;
        const si5351_refusal r = si5351_plan_tones(c.xtal_millihz, 10000000000, 375, 256, 1, &plan);
        EXPECT_EQ(r, c.refusal) << c.xtal_millihz;
        if (r == SI5351_ACCEPTED && c.refusal == SI5351_ACCEPTED) {
            EXPECT_EQ(plan.multisynth, 90);
            EXPECT_EQ(plan.pll[0].a, c.a);
            EXPECT_EQ(plan.pll[0].b, 0u);
        }
    }
}

TEST(PlanTones, RefusalsLeaveThePlanAlone)
{
    struct case_ {
        tone_set s;
        si5351_refusal refusal;
    };
    const uint64_t xtal = 25000000000, tone0 = 14097097803;
    for (const case_ &c : {
             case_{{xtal, tone0, 375, 256, 0}, SI5351_TONE_COUNT},
             case_{{xtal, tone0, 375, 256, 9}, SI5351_TONE_COUNT},
             case_{{xtal, tone0, 375, 0, 4}, SI5351_TONE_SPACING},
             case_{{0, tone0, 375, 256, 4}, SI5351_CRYSTAL_NONE},
             case_{{5000000000, tone0, 375, 256, 4}, SI5351_CRYSTAL_RATIO},    // ratio 175
             case_{{100000000000, tone0, 375, 256, 4}, SI5351_CRYSTAL_RATIO},  // ratio 8.7
             case_{{uint64_t{1} << 40, tone0, 375, 256, 4}, SI5351_CRYSTAL_RATIO},
             case_{{UINT64_MAX, tone0, 375, 256, 4}, SI5351_CRYSTAL_RATIO},
             case_{{xtal, 3906249, 375, 256, 1}, SI5351_FREQUENCY_RANGE},
             case_{{xtal, 0, 375, 256, 1}, SI5351_FREQUENCY_RANGE},
             case_{{xtal, 150000000001, 375, 256, 1}, SI5351_FREQUENCY_RANGE},
             case_{{xtal, 149999999999, 375, 256, 4}, SI5351_FREQUENCY_RANGE},  // tone 3 above
             case_{{xtal, UINT64_MAX, 65535, 65535, 8}, SI5351_FREQUENCY_RANGE},
             // 4 kHz with tones 65.535 kHz apart: d = 2 for the last, far below 600 MHz for
             // the first.
             case_{{xtal, 4000000, 65535, 1, 8}, SI5351_FREQUENCY_SPAN},
             case_{{xtal, 600000000, 65535, 1, 8}, SI5351_FREQUENCY_SPAN},
         }) {
        si5351_tone_plan plan;
        memset(&plan, 0xA5, sizeof plan);
        EXPECT_EQ(si5351_plan_tones(c.s.xtal_millihz, c.s.tone0_millihz, c.s.num, c.s.den,
                                    c.s.count, &plan),
                  c.refusal)
            << c.s.xtal_millihz << " " << c.s.tone0_millihz;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&plan);
        for (size_t i = 0; i < sizeof plan; ++i)
            ASSERT_EQ(bytes[i], 0xA5) << "plan written at byte " << i;
    }
}

// The table that the firmware checks its own plans against: each entry must be what the
// model requires of a plan for its tones, and what the library plans here.
TEST(PlanTones, KnownPlansAreCertified)
{
    for (const known_plan &k : KNOWN_PLANS) {
        SCOPED_TRACE(k.tone0_millihz);
        si5351_tone_plan plan;
        memset(&plan, 0, sizeof plan);
        ASSERT_EQ(si5351_plan_tones(k.xtal_millihz, k.tone0_millihz, k.spacing_num, k.spacing_den,
                                    k.count, &plan),
                  k.refusal);
        if (k.refusal != SI5351_ACCEPTED)
            continue;
        si5351_tone_plan known;
        memset(&known, 0, sizeof known);
        known.multisynth = k.multisynth;
        known.r_div = k.r_div;
        known.count = k.count;
        memcpy(known.pll, k.pll, sizeof known.pll);
        memcpy(known.multisynth_registers, k.multisynth_registers, sizeof known.multisynth_registers);
        memcpy(known.pll_registers, k.pll_registers, sizeof known.pll_registers);
        check_plan({k.xtal_millihz, k.tone0_millihz, k.spacing_num, k.spacing_den, k.count}, known);
        EXPECT_EQ(memcmp(&plan, &known, sizeof plan), 0);
    }
}

// The rules are constexpr from C++14 on and give the same plan while compiling.
constexpr si5351_planned TWENTY_METRES =
    si5351_rule_plan_tones(25000000000, 14097097803, 375, 256, 4);
static_assert(TWENTY_METRES.refusal == SI5351_ACCEPTED, "");
static_assert(TWENTY_METRES.plan.multisynth == 62 && TWENTY_METRES.plan.r_div == 0, "");
static_assert(si5351_rule_plan_tones(0, 14097097803, 375, 256, 4).refusal == SI5351_CRYSTAL_NONE, "");

TEST(PlanTones, SameWhileCompiling)
{
    si5351_tone_plan plan;
    ASSERT_EQ(si5351_plan_tones(25000000000, 14097097803, 375, 256, 4, &plan), SI5351_ACCEPTED);
    EXPECT_EQ(memcmp(&plan, &TWENTY_METRES.plan, sizeof plan), 0);
}

TEST(Startup, WritesInOrder)
{
    si5351_tone_plan plan;
    ASSERT_EQ(si5351_plan_tones(25000000000, 14097097803, 375, 256, 4, &plan), SI5351_ACCEPTED);
    // Register 183: load 01, 10 or 11 in bits 7:6 over 010010. Register 16: integer mode
    // (0x40), multisynth 0 (0x0C) and the drive code 0 to 3.
    const std::map<int, uint8_t> load = {{6, 0x52}, {8, 0x92}, {10, 0xD2}};
    const std::map<int, uint8_t> control = {{2, 0x4C}, {4, 0x4D}, {6, 0x4E}, {8, 0x4F}};
    for (const auto &[drive, control_byte] : control)
        for (const auto &[pf, load_byte] : load) {
            si5351_write writes[SI5351_STARTUP_WRITES];
            ASSERT_EQ(si5351_startup(&plan, drive, pf, writes), SI5351_ACCEPTED);
            const si5351_write expected[SI5351_STARTUP_WRITES] = {
                {3, 1, {0xFF}},
                {149, 1, {0x00}},
                {183, 1, {load_byte}},
                {16, 1, {control_byte}},
                {42, 8, {0x00, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00}},
                {26, 8, {}},
                {177, 1, {0x20}},
            };
            for (unsigned i = 0; i < SI5351_STARTUP_WRITES; ++i) {
                EXPECT_EQ(writes[i].reg, expected[i].reg) << i;
                EXPECT_EQ(writes[i].count, expected[i].count) << i;
                const uint8_t *want = i == 5 ? plan.pll_registers[0] : expected[i].data;
                EXPECT_EQ(memcmp(writes[i].data, want, expected[i].count), 0) << "write " << i;
            }
        }
}

TEST(Startup, RefusesDriveAndLoadTheChipCannotTake)
{
    si5351_tone_plan plan;
    ASSERT_EQ(si5351_plan_tones(25000000000, 14097097803, 375, 256, 4, &plan), SI5351_ACCEPTED);
    for (int drive = -10; drive <= 20; ++drive) {
        for (int pf = -2; pf <= 20; ++pf) {
            si5351_write writes[SI5351_STARTUP_WRITES];
            memset(writes, 0x5A, sizeof writes);
            const bool drive_ok = drive == 2 || drive == 4 || drive == 6 || drive == 8;
            const bool load_ok = pf == 6 || pf == 8 || pf == 10;
            const si5351_refusal want = !drive_ok ? SI5351_DRIVE : !load_ok ? SI5351_LOAD : SI5351_ACCEPTED;
            ASSERT_EQ(si5351_startup(&plan, drive, pf, writes), want) << drive << " mA " << pf << " pF";
            if (want != SI5351_ACCEPTED) {
                ASSERT_EQ(reinterpret_cast<const uint8_t *>(writes)[0], 0x5A);
            }
        }
    }
    for (int v : {INT_MIN, INT_MAX, 256 + 8})
        EXPECT_EQ(si5351_startup(&plan, v, 10, nullptr), SI5351_DRIVE) << v;
}

TEST(Reason, NamesTheFieldOfEachRefusal)
{
    const std::map<si5351_refusal, std::string> fields = {
        {SI5351_TONE_COUNT, "tones: "},       {SI5351_TONE_SPACING, "tones: "},
        {SI5351_CRYSTAL_NONE, "crystal: "},   {SI5351_CRYSTAL_RATIO, "crystal: "},
        {SI5351_FREQUENCY_RANGE, "frequency: "}, {SI5351_FREQUENCY_SPAN, "frequency: "},
        {SI5351_DRIVE, "drive: "},            {SI5351_LOAD, "load: "},
        {SI5351_CRYSTAL_RANGE, "crystal: "},  {SI5351_CRYSTAL_CORRECTION, "crystal correction: "},
    };
    std::map<std::string, si5351_refusal> seen;
    for (const auto &[code, prefix] : fields) {
        const std::string text = si5351_reason(code);
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), prefix.size() + 5) << text;
        EXPECT_TRUE(seen.emplace(text, code).second) << "same reason twice: " << text;
    }
    EXPECT_EQ(seen.size(), unsigned(SI5351_CRYSTAL_CORRECTION));
    EXPECT_STREQ(si5351_reason(SI5351_ACCEPTED), "");
    EXPECT_STREQ(si5351_reason(static_cast<si5351_refusal>(SI5351_CRYSTAL_CORRECTION + 1)), "");
}

// A firmware built against an earlier header keeps the meaning of each code it was built
// with: codes are only ever added at the end.
static_assert(SI5351_TONE_COUNT == 1 && SI5351_TONE_SPACING == 2 && SI5351_CRYSTAL_NONE == 3
                  && SI5351_CRYSTAL_RATIO == 4 && SI5351_FREQUENCY_RANGE == 5
                  && SI5351_FREQUENCY_SPAN == 6 && SI5351_DRIVE == 7 && SI5351_LOAD == 8
                  && SI5351_CRYSTAL_RANGE == 9 && SI5351_CRYSTAL_CORRECTION == 10,
              "refusal codes renumbered");
