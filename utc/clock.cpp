#include "utc.h"

// A second by the rate is rate64 / 64 ticks: Q = rate64 >> 6 whole ticks and F = rate64 & 63
// sixty-fourths, so that n seconds are n Q ticks and n F sixty-fourths, both within 32 bits
// for any span below 2^31 ticks. The start of a second is kept to the 1/64 tick as well:
// anchor ticks and anchor_fraction sixty-fourths.

// clock->flags
enum {
    HAS_TIME = 1 << 0,
    HELD = 1 << 1,
    HAS_EDGE = 1 << 2,    // clock->edge is an edge taken, recent enough to measure from
    EDGE_NAMED = 1 << 3,  // and a label has named it
    // An edge was named and no FIRST edge was taken since: the latest edge's second is then
    // named_second + edge_seconds.
    HAS_NAMED = 1 << 4,
    HAS_BASE = 1 << 5     // clock->base is a confirmed edge of the time the clock has
};

static const uint32_t HALF_RANGE = uint32_t{1} << 31;
// utc_clock_run runs at least this often.
static const uint32_t RUN_PERIOD = uint32_t{1} << 30;

// The rate is measured over spans of 2^j seconds, j = 0 to 6: the rate64 of such a span is
// then its ticks << (6 - j), exact.
static const uint8_t LONGEST_SPAN_LOG2 = 6;

static uint32_t whole_ticks(const struct utc_clock *clock)
{
    return clock->rate64 >> 6;
}

static uint32_t sixty_fourths(const struct utc_clock *clock)
{
    return clock->rate64 & 63;
}

// 2 % of a second of q ticks, rounded down so that a tolerance is never wider.
static uint32_t two_percent(uint32_t q)
{
    return q / 50;
}

// x / 64 rounded up, and rounded down, for either sign.
static int32_t ceil_div64(int32_t x)
{
    return x > 0 ? (x + 63) / 64 : -(-x / 64);
}

static int32_t floor_div64(int32_t x)
{
    return x >= 0 ? x / 64 : -((63 - x) / 64);
}

// The first tick at or after the start of the second k seconds after anchor_second, in ticks
// from the anchor; |k| Q must stay below 2^31.
static int32_t first_tick(const struct utc_clock *clock, int32_t k)
{
    const int32_t q = static_cast<int32_t>(whole_ticks(clock)), f = static_cast<int32_t>(sixty_fourths(clock));
    return k * q + ceil_div64(clock->anchor_fraction + k * f);
}

// Ticks from the anchor to tick, which lies within 2^31 of it.
static int32_t since_anchor(const struct utc_clock *clock, uint32_t tick)
{
    return static_cast<int32_t>(tick - clock->anchor);
}

void utc_clock_init(struct utc_clock *clock, uint32_t nominal_hz)
{
    *clock = utc_clock();
    clock->rate64 = nominal_hz << 6;
}

enum utc_edge utc_clock_edge(struct utc_clock *clock, uint32_t tick)
{
    const uint32_t q = whole_ticks(clock);
    const uint32_t since = tick - clock->edge;
    enum utc_edge kind = UTC_EDGE_FIRST;
    uint32_t seconds = 0;
    if ((clock->flags & HAS_EDGE) && since < HALF_RANGE) {
        if (since < q - two_percent(q))
            return UTC_EDGE_EXTRA;
        // The nearest whole number of seconds, 1 or more here, and those seconds in whole
        // ticks (rounded down), within 2 % of which the span must lie.
        const uint32_t n = (since + q / 2) / q;
        const uint32_t span = n * q + ((n * sixty_fourths(clock)) >> 6);
        const uint32_t off = since > span ? since - span : span - since;
        if (off <= two_percent(span)) {
            kind = n == 1 ? UTC_EDGE_NEXT : UTC_EDGE_GAP;
            seconds = n;
        }
    }
    clock->edge = tick;
    clock->flags = static_cast<uint8_t>((clock->flags | HAS_EDGE) & ~EDGE_NAMED);
    if (kind == UTC_EDGE_FIRST)
        clock->flags &= static_cast<uint8_t>(~HAS_NAMED);
    else
        clock->edge_seconds += seconds;
    return kind;
}

// Whether the edge at tick lies within 2 % of a second of where the clock puts the start of
// second.
static bool follows(const struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    const uint32_t q = whole_ticks(clock);
    const int32_t k = static_cast<int32_t>(second - clock->anchor_second);
    // Further off, the second starts 2^31 ticks or more from the anchor.
    const int32_t far = static_cast<int32_t>(0x7FFFFFFF / q) - 1;
    if (k > far || k < -far)
        return false;
    const int32_t off = static_cast<int32_t>(static_cast<uint32_t>(since_anchor(clock, tick))
                                             - static_cast<uint32_t>(first_tick(clock, k)));
    const int32_t tolerance = static_cast<int32_t>(two_percent(q));
    return off <= tolerance && off >= -tolerance;
}

static void set_anchor(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    clock->anchor = tick;
    clock->anchor_fraction = 0;
    clock->anchor_second = second;
    clock->confirmed = second;
    clock->flags |= HAS_TIME;
}

static void rebase(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    clock->base = tick;
    clock->base_second = second;
    clock->flags |= HAS_BASE;
}

// The rate from a confirmed edge 2^j seconds after the baseline, over a span no shorter than
// the current rate's.
static void measure(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    const uint32_t seconds = second - clock->base_second;
    const uint32_t span = tick - clock->base;
    const uint32_t longest = uint32_t{1} << LONGEST_SPAN_LOG2;
    if (!(clock->flags & HAS_BASE) || seconds == 0 || seconds > longest || span >= HALF_RANGE) {
        rebase(clock, tick, second);
        return;
    }
    uint8_t j = 0;
    while ((uint32_t{1} << j) < seconds)
        ++j;
    if ((uint32_t{1} << j) != seconds)
        return;
    if (j + 1 >= clock->rate_span && span <= 0xFFFFFFFF >> (LONGEST_SPAN_LOG2 - j)) {
        clock->rate64 = span << (LONGEST_SPAN_LOG2 - j);
        clock->rate_span = static_cast<uint8_t>(j + 1);
    }
    if (seconds == longest)
        rebase(clock, tick, second);
}

enum utc_label utc_clock_label(struct utc_clock *clock, uint32_t second, uint32_t now)
{
    const uint32_t edge = clock->edge;
    // Less than a second after the edge: (now - edge) * 64 < rate64.
    const uint32_t a_second = whole_ticks(clock) + (sixty_fourths(clock) != 0 ? 1 : 0);
    if ((clock->flags & (HAS_EDGE | EDGE_NAMED)) != HAS_EDGE || now - edge >= a_second)
        return UTC_LABEL_REFUSED;
    const bool had_named = clock->flags & HAS_NAMED;
    const uint32_t expected = clock->named_second + clock->edge_seconds;
    const bool adjacent = clock->edge_seconds == 1;
    clock->flags |= EDGE_NAMED | HAS_NAMED;
    clock->named_second = second;
    clock->edge_seconds = 0;

    if ((clock->flags & HAS_TIME) && follows(clock, edge, second)) {
        set_anchor(clock, edge, second);
        clock->run = 0;
        measure(clock, edge, second);
        return UTC_LABEL_FOLLOWED;
    }
    // Otherwise the labels count a run of consecutive seconds on consecutive edges, none of
    // them where the clock has it.
    if (had_named && second != expected) {
        clock->run = 1;
        return UTC_LABEL_REFUSED;
    }
    clock->run = !had_named || !adjacent ? 1 : clock->run == 255 ? 255 : static_cast<uint8_t>(clock->run + 1);
    const bool has_time = clock->flags & HAS_TIME;
    if (clock->run < (has_time ? UTC_CLOCK_JUMP_SECONDS : 2) || (has_time && (clock->flags & HELD)))
        return UTC_LABEL_COUNTED;
    set_anchor(clock, edge, second);
    rebase(clock, edge, second);
    return UTC_LABEL_SET;
}

// Whether tick is 2^31 ticks or more before now, which a run at least every 2^30 ticks sees
// before it is 2^31 + 2^30; a tick a little after now is not.
static bool too_old(uint32_t tick, uint32_t now)
{
    return now - tick - HALF_RANGE < RUN_PERIOD;
}

void utc_clock_run(struct utc_clock *clock, uint32_t now)
{
    // Forgotten before their differences from later ticks could wrap.
    if (too_old(clock->edge, now))
        clock->flags &= static_cast<uint8_t>(~(HAS_EDGE | EDGE_NAMED));
    if (too_old(clock->base, now))
        clock->flags &= static_cast<uint8_t>(~HAS_BASE);
    if (!(clock->flags & HAS_TIME))
        return;
    const uint32_t q = whole_ticks(clock);
    for (;;) {
        const int32_t since = since_anchor(clock, now);
        if (since < first_tick(clock, 1))
            return;
        // Whole seconds passed: each is less than q + 2 ticks, with the sixty-fourths carried,
        // so this many have, and at least one.
        uint32_t seconds = static_cast<uint32_t>(since) / (q + 2);
        if (seconds == 0)
            seconds = 1;
        const uint32_t carried = clock->anchor_fraction + seconds * sixty_fourths(clock);
        clock->anchor += seconds * q + carried / 64;
        clock->anchor_fraction = static_cast<uint8_t>(carried % 64);
        clock->anchor_second += seconds;
    }
}

void utc_clock_hold(struct utc_clock *clock, uint8_t hold)
{
    if (hold)
        clock->flags |= HELD;
    else
        clock->flags &= static_cast<uint8_t>(~HELD);
}

void utc_clock_set(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    set_anchor(clock, tick, second);
    clock->run = 0;
    // The rate is measured between edges only, and tick need not be one.
    clock->flags &= static_cast<uint8_t>(~HAS_BASE);
}

void utc_clock_forget(struct utc_clock *clock)
{
    const uint32_t rate64 = clock->rate64;
    const uint8_t rate_span = clock->rate_span, held = clock->flags & HELD;
    *clock = utc_clock();
    clock->rate64 = rate64;
    clock->rate_span = rate_span;
    clock->flags = held;
}

uint8_t utc_clock_has_time(const struct utc_clock *clock)
{
    return clock->flags & HAS_TIME;
}

uint32_t utc_clock_second(const struct utc_clock *clock, uint32_t now)
{
    const int32_t since = since_anchor(clock, now);
    // Seconds are at least q ticks long, so since / q is the second in progress or a little
    // past it.
    int32_t k = since / static_cast<int32_t>(whole_ticks(clock));
    while (first_tick(clock, k) > since)
        --k;
    while (first_tick(clock, k + 1) <= since)
        ++k;
    return clock->anchor_second + static_cast<uint32_t>(k);
}

uint32_t utc_clock_confirmed(const struct utc_clock *clock)
{
    return clock->confirmed;
}

uint32_t utc_clock_tick(const struct utc_clock *clock, uint32_t second, uint32_t num,
                        uint32_t den)
{
    if (den == 0)
        num = 0, den = 1;
    const int32_t k = static_cast<int32_t>(second - clock->anchor_second);
    // num / den of a second in 1/64 tick, rounded down: the remainder dropped, less than
    // 1/64 tick, moves no nearest tick, since the halves between ticks are whole sixty-fourths.
    const uint32_t part = static_cast<uint32_t>(static_cast<uint64_t>(num) * clock->rate64 / den);
    const int32_t f = static_cast<int32_t>(sixty_fourths(clock));
    // The nearest tick to the anchor plus (anchor_fraction + k rate64 + part) / 64, halves up.
    const int32_t rest = clock->anchor_fraction + k * f + static_cast<int32_t>(part & 63) + 32;
    const int32_t ticks = k * static_cast<int32_t>(whole_ticks(clock)) + floor_div64(rest);
    return clock->anchor + static_cast<uint32_t>(ticks) + (part >> 6);
}

uint32_t utc_clock_rate64(const struct utc_clock *clock)
{
    return clock->rate64;
}
