#include "utc/utc.h"
#include "si5351_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using model::wide;

constexpr int64_t SECOND = 1000000;  // true time is kept in microseconds
constexpr uint32_t MHZ16 = 16000000;

// floor(n / d) for d > 0.
wide floor_div(wide n, wide d)
{
    wide q = n / d;
    if (q * d > n)
        q = q - 1;
    return q;
}

// A free-running timer whose true rate is nominal_hz * (1 + ppb / 10^9) ticks a second; its
// count at true time t is offset + floor(t * rate), modulo 2^32.
struct timer {
    uint32_t nominal_hz;
    int64_t ppb;
    uint32_t offset;

    wide rate_num() const { return wide{nominal_hz} * (1000000000 + ppb); }
    static wide rate_den() { return wide{1000000000}; }
    // At true time num / den seconds, 0 or later.
    uint32_t at(wide num, wide den) const
    {
        return offset + static_cast<uint32_t>(num * rate_num() / (den * rate_den()));
    }
    uint32_t at_us(int64_t us) const { return at(us, SECOND); }
    // 64 times the true rate, minus rate64: the error of a measured rate, in 1/64 tick a second.
    double error64(uint32_t rate64) const
    {
        return static_cast<double>(rate_num() * 64) / 1e9 - rate64;
    }
};

// A source of edges and labels and the firmware's loop around the clock: edge n comes at true
// time n seconds plus a phase, the loop takes it 2 ms later, the label comes 100 to 500 ms
// after the edge, and utc_clock_run is called every 50 ms in between.
struct beacon {
    beacon(timer t, uint32_t nominal_hz, uint32_t first) : tm(t), utc0(first)
    {
        utc_clock_init(&clock, nominal_hz);
    }

    void run_to(int64_t us)
    {
        while (now + 50000 < us) {
            now += 50000;
            utc_clock_run(&clock, tm.at_us(now));
        }
        if (us > now)
            now = us;
        utc_clock_run(&clock, tm.at_us(now));
    }
    int64_t edge_time(int64_t n) const { return n * SECOND + phase; }
    uint32_t edge_tick(int64_t n) const { return tm.at_us(edge_time(n)); }
    utc_edge edge(int64_t n)
    {
        run_to(edge_time(n) + 2000);
        return utc_clock_edge(&clock, edge_tick(n));
    }
    utc_label label(int64_t n, uint32_t second)
    {
        const int64_t t = edge_time(n) + 100000 + (n * 37 % 400) * 1000;
        run_to(t);
        return utc_clock_label(&clock, second, tm.at_us(t));
    }
    // Edge n and the source's own second for it.
    utc_label tell(int64_t n)
    {
        edge(n);
        return label(n, utc0 + static_cast<uint32_t>(n));
    }
    uint32_t second_at(int64_t us) const { return utc_clock_second(&clock, tm.at_us(us)); }

    utc_clock clock;
    timer tm;
    uint32_t utc0;  // the second the source names for edge 0
    int64_t phase = 0;
    int64_t now = 0;
};

constexpr uint32_t S0 = 771732877;  // 2024-06-15 02:14:37

struct trust_case {
    uint32_t nominal_hz;
    int64_t ppb;
    uint32_t offset;
};
// Timers on and off their nominal rate, to nearly 2 %; counts that wrap at the first edge,
// between the first seconds and within the first measurement; the rate at the top of the range.
const trust_case TRUST_CASES[] = {
    {MHZ16, 0, 0},
    {MHZ16, 10000000, 0},
    {MHZ16, -10000000, 0xFFFFFF00u},
    {MHZ16, 19000000, static_cast<uint32_t>(-24000000)},
    {MHZ16, -19000000, static_cast<uint32_t>(-40 * 16000000)},
    {MHZ16, -37000, 123456789},
    {1000, 3000000, 0xFFFFF000u},
    {250000, 500, 0},
    {uint32_t{1} << 25, 2000, 0x80000000u},
};
}  // namespace

TEST(Clock, TrustsASourceAfterTwoConsecutiveSeconds)
{
    for (const trust_case &c : TRUST_CASES) {
        beacon b(timer{c.nominal_hz, c.ppb, c.offset}, c.nominal_hz, S0);
        EXPECT_EQ(b.edge(0), UTC_EDGE_FIRST);
        EXPECT_EQ(b.label(0, S0), UTC_LABEL_COUNTED);
        EXPECT_EQ(utc_clock_has_time(&b.clock), 0);
        EXPECT_EQ(b.edge(1), UTC_EDGE_NEXT) << c.ppb;
        EXPECT_EQ(b.label(1, S0 + 1), UTC_LABEL_SET);
        EXPECT_EQ(utc_clock_has_time(&b.clock), 1);
        EXPECT_EQ(utc_clock_confirmed(&b.clock), S0 + 1);
        EXPECT_EQ(b.second_at(SECOND + SECOND / 2), S0 + 1);
        for (int n = 2; n < 100; ++n) {
            ASSERT_EQ(b.edge(n), UTC_EDGE_NEXT) << c.ppb << " " << n;
            ASSERT_EQ(b.label(n, S0 + n), UTC_LABEL_FOLLOWED) << c.ppb << " " << n;
            ASSERT_EQ(utc_clock_confirmed(&b.clock), S0 + n);
            ASSERT_EQ(b.second_at(n * SECOND + SECOND / 2), S0 + n);
        }
        // Measured over 64 s (32 s at 2^25 Hz, whose 64 s reach 2^31 ticks): to the 1/64 tick.
        EXPECT_LT(std::abs(b.tm.error64(utc_clock_rate64(&b.clock))), c.nominal_hz == 1u << 25 ? 2.0 : 1.0)
            << c.nominal_hz << " " << c.ppb;
        // The next second and the middle of it, by the rate, where the timer has them.
        const uint32_t next = utc_clock_tick(&b.clock, S0 + 100, 0, 1);
        EXPECT_LE(std::abs(static_cast<int32_t>(next - b.edge_tick(100))), 1) << c.ppb;
        const uint32_t middle = utc_clock_tick(&b.clock, S0 + 100, 1, 2);
        EXPECT_LE(std::abs(static_cast<int32_t>(middle - b.tm.at_us(100 * SECOND + SECOND / 2))), 1);
    }
}

// Edges alone, as a receiver gives without a fix (its RMC says V, so nothing is labelled),
// or labels of seconds that are never consecutive, never give the clock a time.
TEST(Clock, NeverTrustsLessThanTwoConsecutiveSeconds)
{
    beacon b(timer{MHZ16, 5000, 77}, MHZ16, S0);
    for (int n = 0; n < 300; ++n) {
        ASSERT_EQ(b.edge(n), n == 0 ? UTC_EDGE_FIRST : UTC_EDGE_NEXT);
        ASSERT_EQ(utc_clock_has_time(&b.clock), 0);
    }
    for (int n = 300; n < 400; ++n) {
        b.edge(n);
        if (n % 2 == 0) {
            ASSERT_EQ(b.label(n, S0 + n), UTC_LABEL_COUNTED);
        }
        ASSERT_EQ(utc_clock_has_time(&b.clock), 0);
    }
    // Labels without edges, as from a receiver whose 1PPS is not wired.
    beacon no_edges(timer{MHZ16, 0, 0}, MHZ16, S0);
    for (int n = 0; n < 10; ++n) {
        ASSERT_EQ(no_edges.label(n, S0 + n), UTC_LABEL_REFUSED);
    }
    EXPECT_EQ(utc_clock_has_time(&no_edges.clock), 0);
}

TEST(Clock, LabelsNameTheLatestEdgeOnceAndWithinASecond)
{
    utc_clock clock;
    utc_clock_init(&clock, MHZ16);
    const uint32_t e0 = 0xFFFFFFF0u, e1 = e0 + MHZ16;
    EXPECT_EQ(utc_clock_label(&clock, S0, e0), UTC_LABEL_REFUSED);  // no edge yet
    EXPECT_EQ(utc_clock_edge(&clock, e0), UTC_EDGE_FIRST);
    EXPECT_EQ(utc_clock_label(&clock, S0, e0 - 1), UTC_LABEL_REFUSED);  // before it
    EXPECT_EQ(utc_clock_label(&clock, S0, e0 + MHZ16), UTC_LABEL_REFUSED);  // a second after it
    EXPECT_EQ(utc_clock_label(&clock, S0, e0), UTC_LABEL_COUNTED);
    EXPECT_EQ(utc_clock_label(&clock, S0, e0 + 10), UTC_LABEL_REFUSED);  // named already
    EXPECT_EQ(utc_clock_edge(&clock, e1), UTC_EDGE_NEXT);
    EXPECT_EQ(utc_clock_label(&clock, S0 + 1, e1 + MHZ16 - 1), UTC_LABEL_SET);
    EXPECT_EQ(utc_clock_label(&clock, S0 + 1, e1 + MHZ16 - 1), UTC_LABEL_REFUSED);
    EXPECT_EQ(utc_clock_second(&clock, e1), S0 + 1);
    EXPECT_EQ(utc_clock_second(&clock, e1 + MHZ16 - 1), S0 + 1);
    EXPECT_EQ(utc_clock_second(&clock, e1 + MHZ16), S0 + 2);
    EXPECT_EQ(utc_clock_second(&clock, e1 - 1), S0);
}

// The edge intervals at the limits, in ticks of a nominal 16 MHz timer: 2 % of a second is
// 320000 ticks, of n seconds n times that.
TEST(Clock, TellsEdgesByTheirInterval)
{
    const struct {
        uint32_t interval;
        utc_edge kind;
    } cases[] = {
        {0, UTC_EDGE_EXTRA},
        {1, UTC_EDGE_EXTRA},
        {8000000, UTC_EDGE_EXTRA},
        {15679999, UTC_EDGE_EXTRA},
        {15680000, UTC_EDGE_NEXT},
        {16000000, UTC_EDGE_NEXT},
        {16320000, UTC_EDGE_NEXT},
        {16320001, UTC_EDGE_FIRST},
        {24000000, UTC_EDGE_FIRST},
        {31359999, UTC_EDGE_FIRST},
        {31360000, UTC_EDGE_GAP},
        {32640000, UTC_EDGE_GAP},
        {32640001, UTC_EDGE_FIRST},
        {47039999, UTC_EDGE_FIRST},
        {47040000, UTC_EDGE_GAP},
        {48960000, UTC_EDGE_GAP},
        {48960001, UTC_EDGE_FIRST},
        {156800000, UTC_EDGE_GAP},
        {156799999, UTC_EDGE_FIRST},
        {163200000, UTC_EDGE_GAP},
        {163200001, UTC_EDGE_FIRST},
        {0x7FFFFFFFu, UTC_EDGE_GAP},  // 134.2 s
        {0x80000000u, UTC_EDGE_FIRST},  // 2^31 ticks: no interval
        {0xFFFFFFFFu, UTC_EDGE_FIRST},  // before the last edge
    };
    for (const uint32_t start : {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
        for (const auto &c : cases) {
            utc_clock clock;
            utc_clock_init(&clock, MHZ16);
            ASSERT_EQ(utc_clock_edge(&clock, start), UTC_EDGE_FIRST);
            EXPECT_EQ(utc_clock_edge(&clock, start + c.interval), c.kind) << c.interval;
        }
    }
    // An EXTRA edge is not taken, the others are: the intervals count from the last taken.
    utc_clock clock;
    utc_clock_init(&clock, MHZ16);
    EXPECT_EQ(utc_clock_edge(&clock, 100), UTC_EDGE_FIRST);
    EXPECT_EQ(utc_clock_edge(&clock, 100 + 15000000), UTC_EDGE_EXTRA);
    EXPECT_EQ(utc_clock_edge(&clock, 100 + 16000000), UTC_EDGE_NEXT);
    EXPECT_EQ(utc_clock_edge(&clock, 100 + 40000000), UTC_EDGE_FIRST);
    EXPECT_EQ(utc_clock_edge(&clock, 100 + 72000000), UTC_EDGE_GAP);
    EXPECT_EQ(utc_clock_edge(&clock, 100 + 88000000), UTC_EDGE_NEXT);
}

// Bounces and glitches between the edges are ignored, and change nothing of a label's edge.
TEST(Clock, IgnoresExtraEdges)
{
    beacon b(timer{MHZ16, 8000, 1000}, MHZ16, S0);
    for (int n = 0; n < 20; ++n) {
        ASSERT_EQ(b.edge(n), n == 0 ? UTC_EDGE_FIRST : UTC_EDGE_NEXT);
        b.run_to(n * SECOND + 5000);
        ASSERT_EQ(utc_clock_edge(&b.clock, b.tm.at_us(n * SECOND + 3000)), UTC_EDGE_EXTRA);
        b.run_to(n * SECOND + 90000);
        ASSERT_EQ(utc_clock_edge(&b.clock, b.tm.at_us(n * SECOND + 80000)), UTC_EDGE_EXTRA);
        ASSERT_EQ(b.label(n, S0 + n), n == 0 ? UTC_LABEL_COUNTED : n == 1 ? UTC_LABEL_SET : UTC_LABEL_FOLLOWED);
        b.run_to(n * SECOND + 970000);
        ASSERT_EQ(utc_clock_edge(&b.clock, b.tm.at_us(n * SECOND + 960000)), UTC_EDGE_EXTRA);
    }
    EXPECT_EQ(b.second_at(19 * SECOND + SECOND / 2), S0 + 19);
}

TEST(Clock, CountsTheSecondsOfMissedEdges)
{
    // With a time: the edge after two missed ones is a GAP, and its label is followed.
    beacon with_time(timer{MHZ16, -4000, 0}, MHZ16, S0);
    for (int n = 0; n < 6; ++n)
        with_time.tell(n);
    EXPECT_EQ(with_time.edge(8), UTC_EDGE_GAP);
    EXPECT_EQ(with_time.label(8, S0 + 8), UTC_LABEL_FOLLOWED);
    // A missed label changes nothing: the next is followed.
    EXPECT_EQ(with_time.edge(9), UTC_EDGE_NEXT);
    EXPECT_EQ(with_time.edge(10), UTC_EDGE_NEXT);
    EXPECT_EQ(with_time.label(10, S0 + 10), UTC_LABEL_FOLLOWED);

    // Without one: a label agrees with the edges across a gap, but only consecutive edges
    // count towards the time.
    beacon agrees(timer{MHZ16, 0, 0}, MHZ16, S0);
    agrees.edge(0);
    EXPECT_EQ(agrees.label(0, S0), UTC_LABEL_COUNTED);
    EXPECT_EQ(agrees.edge(2), UTC_EDGE_GAP);
    EXPECT_EQ(agrees.label(2, S0 + 2), UTC_LABEL_COUNTED);
    EXPECT_EQ(utc_clock_has_time(&agrees.clock), 0);
    EXPECT_EQ(agrees.edge(3), UTC_EDGE_NEXT);
    EXPECT_EQ(agrees.label(3, S0 + 3), UTC_LABEL_SET);

    // A label that the edges do not make its second is refused, and counts anew from there.
    beacon disagrees(timer{MHZ16, 0, 0}, MHZ16, S0);
    disagrees.edge(0);
    EXPECT_EQ(disagrees.label(0, S0), UTC_LABEL_COUNTED);
    EXPECT_EQ(disagrees.edge(2), UTC_EDGE_GAP);
    EXPECT_EQ(disagrees.label(2, S0 + 1), UTC_LABEL_REFUSED);
    disagrees.edge(3);
    EXPECT_EQ(disagrees.label(3, S0 + 2), UTC_LABEL_SET);
    EXPECT_EQ(disagrees.second_at(3 * SECOND + SECOND / 2), S0 + 2);
}

TEST(Clock, FirstEdgesStartTheCountAnew)
{
    beacon b(timer{MHZ16, 0, 5}, MHZ16, S0);
    b.edge(0);
    EXPECT_EQ(b.label(0, S0), UTC_LABEL_COUNTED);
    b.phase = SECOND / 2;  // the source's edges move by half a second
    EXPECT_EQ(b.edge(1), UTC_EDGE_FIRST);
    EXPECT_EQ(b.label(1, S0 + 1), UTC_LABEL_COUNTED);
    EXPECT_EQ(utc_clock_has_time(&b.clock), 0);
    EXPECT_EQ(b.edge(2), UTC_EDGE_NEXT);
    EXPECT_EQ(b.label(2, S0 + 2), UTC_LABEL_SET);
    // From the edge at 2.5 s.
    EXPECT_EQ(b.second_at(2 * SECOND + SECOND / 2 - 1), S0 + 1);
    EXPECT_EQ(b.second_at(2 * SECOND + SECOND / 2 + 1), S0 + 2);
    EXPECT_LE(std::abs(static_cast<int32_t>(utc_clock_tick(&b.clock, S0 + 3, 0, 1) - b.edge_tick(3))), 1);
}

// An edge late in its second by the clock, labelled just under a second after it when the
// clock has moved on to the next second: followed as the start of the second before, if it
// is within 2 % of it.
TEST(Clock, FollowsAnEdgeLabelledLateInTheSecond)
{
    const struct {
        uint32_t late;  // ticks after the start of the second by the clock
        utc_label label;
    } cases[] = {{0, UTC_LABEL_FOLLOWED}, {80000, UTC_LABEL_FOLLOWED}, {240000, UTC_LABEL_FOLLOWED},
                 {320000, UTC_LABEL_FOLLOWED}, {320001, UTC_LABEL_COUNTED}, {336000, UTC_LABEL_COUNTED}};
    for (const auto &c : cases) {
        utc_clock clock;
        utc_clock_init(&clock, MHZ16);
        const uint32_t start = 0xFFF00000u;
        utc_clock_set(&clock, start, S0);
        const uint32_t edge = start + MHZ16 + c.late;
        utc_clock_run(&clock, edge);
        utc_clock_edge(&clock, edge);
        // 990 ms after the edge, past the start of S0 + 2 but for the latest edges.
        const uint32_t now = edge + 15840000;
        utc_clock_run(&clock, now);
        EXPECT_EQ(utc_clock_second(&clock, now), c.late >= 160000 ? S0 + 2 : S0 + 1) << c.late;
        EXPECT_EQ(utc_clock_label(&clock, S0 + 1, now), c.label) << c.late;
        EXPECT_EQ(utc_clock_confirmed(&clock), c.label == UTC_LABEL_FOLLOWED ? S0 + 1 : S0) << c.late;
    }
}

TEST(Clock, RefusesALabelThatContradictsTheEdges)
{
    beacon b(timer{MHZ16, 0, 0}, MHZ16, S0);
    b.edge(0);
    EXPECT_EQ(b.label(0, S0), UTC_LABEL_COUNTED);
    b.edge(1);
    EXPECT_EQ(b.label(1, S0 + 5), UTC_LABEL_REFUSED);
    EXPECT_EQ(utc_clock_has_time(&b.clock), 0);
    b.edge(2);
    EXPECT_EQ(b.label(2, S0 + 6), UTC_LABEL_SET);
    EXPECT_EQ(b.second_at(2 * SECOND + 1000), S0 + 6);
    // With a time, the same: refused, and the clock follows the edges that agree with it.
    b.edge(3);
    EXPECT_EQ(b.label(3, S0 + 6), UTC_LABEL_REFUSED);
    b.edge(4);
    EXPECT_EQ(b.label(4, S0 + 8), UTC_LABEL_FOLLOWED);
}

// A receiver that applies a leap second late, or a DS3231 set anew: the clock moves to the
// other time after UTC_CLOCK_JUMP_SECONDS consecutive seconds of it, and not before.
TEST(Clock, JumpsOnlyAfterTenConsecutiveSecondsOfAnotherTime)
{
    for (const int shift : {1, -1, 3600}) {
        for (const int64_t phase : {int64_t{0}, int64_t{370000}}) {
            beacon b(timer{MHZ16, 12000, 0xFFFF0000u}, MHZ16, S0);
            for (int n = 0; n < 20; ++n)
                b.tell(n);
            b.utc0 += static_cast<uint32_t>(shift);
            b.phase = phase;
            for (int n = 20; n < 20 + UTC_CLOCK_JUMP_SECONDS - 1; ++n) {
                const utc_edge e = b.edge(n);
                EXPECT_EQ(e, phase != 0 && n == 20 ? UTC_EDGE_FIRST : UTC_EDGE_NEXT);
                const utc_label l = b.label(n, b.utc0 + n);
                // The first contradicts the edges before, unless the phase broke their count.
                EXPECT_EQ(l, n == 20 && phase == 0 ? UTC_LABEL_REFUSED : UTC_LABEL_COUNTED) << shift << " " << n;
                // Meanwhile the clock runs on by itself.
                EXPECT_EQ(b.second_at(n * SECOND + phase + SECOND / 2), S0 + n);
                EXPECT_EQ(utc_clock_confirmed(&b.clock), S0 + 19);
            }
            const int n = 20 + UTC_CLOCK_JUMP_SECONDS - 1;
            b.edge(n);
            EXPECT_EQ(b.label(n, b.utc0 + n), UTC_LABEL_SET) << shift;
            EXPECT_EQ(utc_clock_confirmed(&b.clock), b.utc0 + n);
            EXPECT_EQ(b.second_at(n * SECOND + phase + SECOND / 2), b.utc0 + n);
            EXPECT_EQ(b.tell(n + 1), UTC_LABEL_FOLLOWED);
        }
    }
}

TEST(Clock, ARunOfAnotherTimeMustBeUnbroken)
{
    beacon b(timer{MHZ16, 0, 0}, MHZ16, S0);
    for (int n = 0; n < 5; ++n)
        b.tell(n);
    b.utc0 += 2;
    for (int n = 5; n < 13; ++n)
        EXPECT_NE(b.tell(n), UTC_LABEL_SET);
    // A missed label: the count starts again.
    b.edge(13);
    for (int n = 14; n < 14 + UTC_CLOCK_JUMP_SECONDS - 1; ++n)
        EXPECT_EQ(b.tell(n), UTC_LABEL_COUNTED) << n;
    EXPECT_EQ(b.tell(14 + UTC_CLOCK_JUMP_SECONDS - 1), UTC_LABEL_SET);

    // A source that names other times now and then, not consecutively, never moves the clock.
    beacon flaky(timer{MHZ16, 0, 0}, MHZ16, S0);
    for (int n = 0; n < 100; ++n) {
        flaky.edge(n);
        const bool wrong = n > 5 && n % 2 == 0;
        const utc_label l = flaky.label(n, S0 + n + (wrong ? 60 : 0));
        if (n > 5) {
            ASSERT_EQ(l, wrong ? UTC_LABEL_REFUSED : UTC_LABEL_FOLLOWED) << n;
        }
    }
    EXPECT_EQ(flaky.second_at(99 * SECOND + 1000), S0 + 99);
}

TEST(Clock, HoldDefersAJumpUntilReleased)
{
    beacon b(timer{MHZ16, -2000, 0}, MHZ16, S0);
    for (int n = 0; n < 10; ++n)
        b.tell(n);
    utc_clock_hold(&b.clock, 1);
    for (int n = 10; n < 15; ++n)
        EXPECT_EQ(b.tell(n), UTC_LABEL_FOLLOWED);  // still followed, held
    b.utc0 += 1;
    for (int n = 15; n < 40; ++n) {
        EXPECT_EQ(b.tell(n), n == 15 ? UTC_LABEL_REFUSED : UTC_LABEL_COUNTED) << n;
        EXPECT_EQ(b.second_at(n * SECOND + SECOND / 2), S0 + n);
    }
    utc_clock_hold(&b.clock, 0);
    EXPECT_EQ(b.second_at(39 * SECOND + SECOND / 2), S0 + 39);
    EXPECT_EQ(b.tell(40), UTC_LABEL_SET);
    EXPECT_EQ(b.second_at(40 * SECOND + SECOND / 2), S0 + 41);

    // A clock without a time is set while held: it moves from no time to another.
    beacon fresh(timer{MHZ16, 0, 0}, MHZ16, S0);
    utc_clock_hold(&fresh.clock, 1);
    EXPECT_EQ(fresh.tell(0), UTC_LABEL_COUNTED);
    EXPECT_EQ(fresh.tell(1), UTC_LABEL_SET);
}

// The rate over 2^j seconds between confirmed edges, exactly the ticks between them, for each
// j in turn; then every 64 s; and never from a shorter span than the current rate's.
TEST(Clock, MeasuresTheRateOverDoublingSpans)
{
    beacon b(timer{MHZ16, 123456, 0xFFFFFFFFu - 20 * MHZ16}, MHZ16, S0);
    b.tell(0);
    b.tell(1);  // set: the baseline
    EXPECT_EQ(utc_clock_rate64(&b.clock), 64u * MHZ16);
    uint32_t expected = 64u * MHZ16;
    for (int n = 2; n <= 200; ++n) {
        b.tell(n);
        const int k = n - 1;
        if (k <= 64 && (k & (k - 1)) == 0) {
            int j = 0;
            while ((1 << j) != k)
                ++j;
            expected = (b.edge_tick(n) - b.edge_tick(1)) << (6 - j);
        } else if (n == 129 || n == 193) {
            expected = b.edge_tick(n) - b.edge_tick(n - 64);
        }
        ASSERT_EQ(utc_clock_rate64(&b.clock), expected) << n;
    }
    EXPECT_LT(std::abs(b.tm.error64(expected)), 1.0);

    // A jump rebases the measurement, and the rate of 64 s stays until another of 64 s.
    b.utc0 += 7;
    for (int n = 201; n < 210; ++n)
        EXPECT_NE(b.tell(n), UTC_LABEL_SET);
    const uint32_t before = utc_clock_rate64(&b.clock);
    EXPECT_EQ(b.tell(210), UTC_LABEL_SET);
    for (int n = 211; n < 210 + 64; ++n) {
        EXPECT_EQ(b.tell(n), UTC_LABEL_FOLLOWED);
        ASSERT_EQ(utc_clock_rate64(&b.clock), before) << n;
    }
    EXPECT_EQ(b.tell(210 + 64), UTC_LABEL_FOLLOWED);
    EXPECT_EQ(utc_clock_rate64(&b.clock), b.edge_tick(210 + 64) - b.edge_tick(210));
}

// utc_clock_set's tick is no edge and never a baseline; the forgetting keeps the rate.
TEST(Clock, SetAndForget)
{
    beacon b(timer{MHZ16, 1500000, 0}, MHZ16, S0);
    b.run_to(10000);
    utc_clock_set(&b.clock, b.tm.at_us(10000), S0);  // 10 ms after the source's second
    EXPECT_EQ(utc_clock_has_time(&b.clock), 1);
    EXPECT_EQ(utc_clock_confirmed(&b.clock), S0);
    EXPECT_EQ(b.second_at(20000), S0);
    EXPECT_EQ(b.tell(1), UTC_LABEL_FOLLOWED);
    EXPECT_EQ(utc_clock_rate64(&b.clock), 64u * MHZ16);
    EXPECT_EQ(b.tell(2), UTC_LABEL_FOLLOWED);
    EXPECT_EQ(utc_clock_rate64(&b.clock), (b.edge_tick(2) - b.edge_tick(1)) << 6);
    for (int n = 3; n < 70; ++n)
        b.tell(n);
    const uint32_t rate = utc_clock_rate64(&b.clock);
    EXPECT_LT(std::abs(b.tm.error64(rate)), 1.0);

    utc_clock_forget(&b.clock);
    EXPECT_EQ(utc_clock_has_time(&b.clock), 0);
    EXPECT_EQ(utc_clock_rate64(&b.clock), rate);
    EXPECT_EQ(b.edge(70), UTC_EDGE_FIRST);
    EXPECT_EQ(b.label(70, S0 + 70), UTC_LABEL_COUNTED);
    EXPECT_EQ(b.tell(71), UTC_LABEL_SET);
    for (int n = 72; n < 100; ++n)
        EXPECT_EQ(b.tell(n), UTC_LABEL_FOLLOWED);
    EXPECT_EQ(utc_clock_rate64(&b.clock), rate);  // 28 s is shorter than its 64
}

namespace {

// The tick of second s + num / den by the edge e followed for second se and the rate,
// exactly: e + floor(((s - se) rate64 + num rate64 / den) / 64 + 1/2).
uint32_t exact_tick(uint32_t e, uint32_t se, uint32_t rate64, uint32_t s, uint32_t num, uint32_t den)
{
    const wide k = wide{static_cast<int64_t>(s) - static_cast<int64_t>(se)};
    const wide sixty_fourths = (k * rate64 * den + wide{num} * rate64) * 2 + wide{den} * 64;
    return e + static_cast<uint32_t>(floor_div(sixty_fourths, wide{den} * 128));
}
}  // namespace

// Hours with no edges: the clock runs on at the measured rate, carrying the fraction of a tick
// of every second, so that its seconds are where the timer's are, within the rate's error.
TEST(Clock, RunsOnForHoursWithoutRoundingErrors)
{
    for (const int64_t ppb : {int64_t{37000}, int64_t{-12345678}, int64_t{7}}) {
        beacon b(timer{MHZ16, ppb, 0x12345678u}, MHZ16, S0);
        for (int n = 0; n < 100; ++n)
            b.tell(n);
        const uint32_t rate64 = utc_clock_rate64(&b.clock);
        const uint32_t e = b.edge_tick(99);
        const double error = b.tm.error64(rate64);
        ASSERT_LT(std::abs(error), 1.0);
        const int64_t hours = 3 * 3600;
        b.run_to((99 + hours) * SECOND);
        EXPECT_EQ(utc_clock_confirmed(&b.clock), S0 + 99);
        for (int64_t t = 99 + hours; t < 99 + hours + 60; ++t) {
            const uint32_t s = S0 + static_cast<uint32_t>(t);
            // Where the timer has the second, within the rate's error over the hours.
            const int32_t off = static_cast<int32_t>(utc_clock_tick(&b.clock, s, 0, 1) - b.tm.at_us(t * SECOND));
            ASSERT_LE(std::abs(off), std::abs(error) * static_cast<double>(t - 99) / 64 + 2) << ppb << " " << t;
            // And exactly where the rate puts it from the last edge followed.
            for (const uint32_t num : {0u, 1u, 6000u, 8191u, 11999u}) {
                ASSERT_EQ(utc_clock_tick(&b.clock, s, num, 12000), exact_tick(e, S0 + 99, rate64, s, num, 12000))
                    << ppb << " " << t << " " << num;
            }
            b.run_to(t * SECOND + SECOND / 2);
            ASSERT_EQ(b.second_at(t * SECOND + SECOND / 2), s);
        }
        // The edges come back: the last one is long gone, and the first new one is followed.
        const int64_t n = 99 + hours + 60;
        EXPECT_EQ(b.edge(n), UTC_EDGE_FIRST);
        EXPECT_EQ(b.label(n, S0 + static_cast<uint32_t>(n)), UTC_LABEL_FOLLOWED);
        EXPECT_EQ(utc_clock_confirmed(&b.clock), S0 + n);
    }
}

namespace {

// A clock with the rate rate64 exactly, from edges the source puts at floor(k rate64 / 64).
utc_clock clock_with_rate(uint32_t rate64, uint32_t start, uint32_t *last_edge)
{
    utc_clock clock;
    utc_clock_init(&clock, MHZ16);
    for (uint32_t k = 0; k <= 65; ++k) {
        const uint32_t edge = start + static_cast<uint32_t>(static_cast<uint64_t>(k) * rate64 / 64);
        utc_clock_run(&clock, edge);
        utc_clock_edge(&clock, edge);
        utc_clock_label(&clock, S0 + k, edge + 1000);
        *last_edge = edge;
    }
    return clock;
}
}  // namespace

// tick and second against exact arithmetic, for rates with every fraction of a tick, at
// random times of the following minute.
TEST(Clock, TickAndSecondAreExact)
{
    std::mt19937 random(20240615);
    for (int i = 0; i < 300; ++i) {
        const uint32_t rate64 = 64u * 15700000 + static_cast<uint32_t>(random() % (64u * 600000));
        const uint32_t start = static_cast<uint32_t>(random());
        uint32_t e = 0;
        utc_clock clock = clock_with_rate(rate64, start, &e);
        ASSERT_EQ(utc_clock_rate64(&clock), rate64);
        ASSERT_EQ(utc_clock_confirmed(&clock), S0 + 65);
        for (int j = 0; j < 40; ++j) {
            // A run a while after the edge, then ticks of seconds around it.
            const uint32_t now = e + static_cast<uint32_t>(random() % (58u * 16000000));
            utc_clock_run(&clock, now);
            const wide since = wide{static_cast<int64_t>(now - e)};
            const uint32_t second = S0 + 65 + static_cast<uint32_t>(floor_div(since * 64, wide{rate64}));
            ASSERT_EQ(utc_clock_second(&clock, now), second);
            const uint32_t s = second - 2 + static_cast<uint32_t>(random() % 5);
            const uint32_t den = j % 2 == 0 ? 12000 : 1 + static_cast<uint32_t>(random() % 0xFFFFFFFFu);
            const uint32_t num = j % 2 == 0 ? static_cast<uint32_t>(random() % 162) * 8192 % 12000
                                            : static_cast<uint32_t>(random()) % den;
            ASSERT_EQ(utc_clock_tick(&clock, s, num, den), exact_tick(e, S0 + 65, rate64, s, num, den))
                << rate64 << " " << num << "/" << den;
        }
        // Exactly at the boundaries of seconds: the first tick of each, and the one before.
        for (uint32_t k = 1; k < 60; ++k) {
            const uint32_t first = e + static_cast<uint32_t>((static_cast<uint64_t>(k) * rate64 + 63) / 64);
            if (k % 10 == 0)
                utc_clock_run(&clock, first);
            ASSERT_EQ(utc_clock_second(&clock, first), S0 + 65 + k);
            ASSERT_EQ(utc_clock_second(&clock, first - 1), S0 + 64 + k);
        }
    }
}

// The 162 symbols of a WSPR transmission, each 8192/12000 s after the one before from second
// 1 of the slot: where the timer has them, to the tick.
TEST(Clock, WsprSymbolsStartWhereTheTimerHasThem)
{
    beacon b(timer{MHZ16, -23456, 0xFFFFFFFFu - 100 * MHZ16}, MHZ16, S0);
    for (int n = 0; n < 80; ++n)
        b.tell(n);
    const double error = b.tm.error64(utc_clock_rate64(&b.clock));
    const uint32_t slot = utc_next_slot(S0 + 80, 2, 1);
    const int64_t slot_t = slot - S0;
    utc_clock_hold(&b.clock, 1);
    for (uint32_t k = 0; k < 162; ++k) {
        const uint32_t offset = k * 8192;
        const uint32_t second = slot + 1 + offset / 12000;
        b.run_to((slot_t + 1) * SECOND + int64_t{offset} * 1000000 / 12000);
        const uint32_t tick = utc_clock_tick(&b.clock, second, offset % 12000, 12000);
        const uint32_t truth = b.tm.at(wide(slot_t + 1) * 12000 + offset, wide(12000));
        const double elapsed = static_cast<double>(slot_t + 1 + offset / 12000 - 79);
        ASSERT_LE(std::abs(static_cast<int32_t>(tick - truth)), std::abs(error) * elapsed / 64 + 2) << k;
    }
}

TEST(Clock, FitsItsBudget)
{
    EXPECT_LE(sizeof(utc_clock), 64u);
}

