#include "utc.h"

static_assert(sizeof(utc_clock) <= 64, "the clock keeps to 64 bytes");

// A second by the rate is rate_ticks + rate_fraction / 64 ticks, so that n seconds are n
// rate_ticks ticks and n rate_fraction sixty-fourths, both within 32 bits for any span below
// 2^31 ticks. The start of a second is kept to the 1/64 tick as well: anchor ticks and
// anchor_fraction sixty-fourths.

// clock->flags
enum {
    HAS_TIME = 1 << 0,
    HELD = 1 << 1,
    HAS_EDGE = 1 << 2,    // clock->edge is an edge taken, recent enough to measure from
    EDGE_NAMED = 1 << 3,  // and a label has named it
    // An edge was named and no FIRST edge was taken since: the latest edge's second is then
    // clock->next_second, by the edges.
    CHAIN = 1 << 4,
    ADJACENT = 1 << 5,    // and the latest edge came NEXT after the named one
    // clock->base is a confirmed edge of the time the clock has. It is used only while fewer
    // than 64 s of labels lie between, which span less than 2^32 ticks at any rate the clock
    // takes, so it never needs forgetting.
    HAS_BASE = 1 << 6
};

static const uint32_t HALF_RANGE = uint32_t{1} << 31;
// utc_clock_run runs at least this often.
static const uint32_t RUN_PERIOD = uint32_t{1} << 30;

// The rate is measured over spans of 2^j seconds, j = 0 to 6, whose ticks are then the rate
// times 64, shifted right by 6 - j, exactly.
static const uint8_t LONGEST_SPAN_LOG2 = 6;

// 2 % of ticks, rounded down so that a tolerance is never wider.
static uint32_t two_percent(uint32_t ticks)
{
    return ticks / 50;
}

// x / 64 rounded up, for either sign.
static int32_t ceil_div64(int32_t x)
{
    return x > 0 ? (x + 63) / 64 : -(-x / 64);
}

// The first tick at or after the start of the second k seconds after anchor_second, in ticks
// from the anchor; |k| rate_ticks must stay below 2^31.
static int32_t first_tick(const struct utc_clock *clock, int32_t k)
{
    return k * static_cast<int32_t>(clock->rate_ticks) + ceil_div64(clock->anchor_fraction + k * clock->rate_fraction);
}

// Ticks from the anchor to tick, which lies within 2^31 of it.
static int32_t since_anchor(const struct utc_clock *clock, uint32_t tick)
{
    return static_cast<int32_t>(tick - clock->anchor);
}

void utc_clock_init(struct utc_clock *clock, uint32_t nominal_hz)
{
    *clock = utc_clock();
    clock->rate_ticks = nominal_hz;
}

enum utc_edge utc_clock_edge(struct utc_clock *clock, uint32_t tick)
{
    const uint32_t q = clock->rate_ticks;
    const uint32_t since = tick - clock->edge;
    enum utc_edge kind = UTC_EDGE_FIRST;
    uint32_t seconds = 0;
    if ((clock->flags & HAS_EDGE) && since < HALF_RANGE) {
        if (since < q - two_percent(q))
            return UTC_EDGE_EXTRA;
        // The nearest whole number of seconds, 1 or more here, within 2 % of which the
        // interval must lie, in whole ticks of the rate: the sixty-fourths left out are less
        // than a tick a second.
        seconds = (since + q / 2) / q;
        const uint32_t span = seconds * q;
        const uint32_t off = since > span ? since - span : span - since;
        if (off <= two_percent(span))
            kind = seconds == 1 ? UTC_EDGE_NEXT : UTC_EDGE_GAP;
    }
    uint8_t flags = clock->flags;
    flags = static_cast<uint8_t>((flags & EDGE_NAMED) && kind == UTC_EDGE_NEXT ? flags | ADJACENT : flags & ~ADJACENT);
    if (kind == UTC_EDGE_FIRST)
        flags &= static_cast<uint8_t>(~CHAIN);
    clock->flags = static_cast<uint8_t>((flags | HAS_EDGE) & ~EDGE_NAMED);
    clock->edge = tick;
    clock->next_second += seconds;
    return kind;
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
    uint32_t rate64 = tick - clock->base;
    const uint8_t longest = 1 << LONGEST_SPAN_LOG2;
    if (!(clock->flags & HAS_BASE) || seconds - 1 >= longest || rate64 >= HALF_RANGE) {
        rebase(clock, tick, second);
        return;
    }
    // The span and its seconds doubled together until the seconds are 64, which they reach
    // exactly if they are 2^j: the span is then rate64. A span that would reach 2^32 on the
    // way is not taken.
    uint8_t doubled = static_cast<uint8_t>(seconds), span_log2 = LONGEST_SPAN_LOG2 + 1;
    while (doubled < longest && rate64 < HALF_RANGE) {
        doubled = static_cast<uint8_t>(doubled << 1);
        rate64 <<= 1;
        --span_log2;
    }
    if (doubled == longest && span_log2 >= clock->rate_span) {
        clock->rate_ticks = rate64 >> 6;
        clock->rate_fraction = rate64 & 63;
        clock->rate_span = span_log2;
    }
    if (seconds == longest)
        rebase(clock, tick, second);
}

// The clock runs from the edge at tick, which starts second; with a new time, the rate is
// measured from it anew.
static void confirm(struct utc_clock *clock, uint32_t tick, uint32_t second, bool new_time)
{
    clock->anchor = tick;
    clock->anchor_fraction = 0;
    clock->anchor_second = second;
    clock->confirmed = second;
    clock->flags |= HAS_TIME;
    if (new_time)
        rebase(clock, tick, second);
    else
        measure(clock, tick, second);
}

enum utc_label utc_clock_label(struct utc_clock *clock, uint32_t second, uint32_t now)
{
    const uint32_t edge = clock->edge;
    // Less than a second after the edge: now - edge < rate_ticks + rate_fraction / 64.
    const uint32_t late = now - edge;
    if ((clock->flags & (HAS_EDGE | EDGE_NAMED)) != HAS_EDGE || late > clock->rate_ticks
        || (late == clock->rate_ticks && clock->rate_fraction == 0))
        return UTC_LABEL_REFUSED;
    const uint8_t chain = clock->flags & (CHAIN | ADJACENT);
    const uint32_t expected = clock->next_second;
    clock->flags |= EDGE_NAMED | CHAIN;
    clock->next_second = second;

    // With the anchor at the second in progress at now, the edge lies less than a second
    // before it or after it: only that second or the ones next to it can start there.
    utc_clock_run(clock, now);
    const int32_t k = static_cast<int32_t>(second - clock->anchor_second);
    if ((clock->flags & HAS_TIME) && k >= -1 && k <= 1) {
        const int32_t off = since_anchor(clock, edge) - first_tick(clock, k);
        const int32_t tolerance = static_cast<int32_t>(two_percent(clock->rate_ticks));
        if (off <= tolerance && off >= -tolerance) {
            clock->run = 0;
            confirm(clock, edge, second, false);
            return UTC_LABEL_FOLLOWED;
        }
    }
    // Otherwise the labels count a run of consecutive seconds on consecutive edges, none of
    // them where the clock has it.
    uint8_t run = 1;
    if (chain && second != expected) {
        clock->run = run;
        return UTC_LABEL_REFUSED;
    }
    if (chain == (CHAIN | ADJACENT) && clock->run != 255)
        run = static_cast<uint8_t>(clock->run + 1);
    clock->run = run;
    const bool has_time = clock->flags & HAS_TIME;
    if (run < (has_time ? UTC_CLOCK_JUMP_SECONDS : 2) || (has_time && (clock->flags & HELD)))
        return UTC_LABEL_COUNTED;
    confirm(clock, edge, second, true);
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
    // Forgotten before its differences from later ticks could wrap.
    if (too_old(clock->edge, now))
        clock->flags &= static_cast<uint8_t>(~(HAS_EDGE | EDGE_NAMED));
    if (!(clock->flags & HAS_TIME))
        return;
    for (;;) {
        const int32_t since = since_anchor(clock, now);
        if (since < first_tick(clock, 1))
            return;
        // Whole seconds passed: each is less than rate_ticks + 2 ticks, with the sixty-fourths
        // carried, so this many have, and at least one.
        uint32_t seconds = static_cast<uint32_t>(since) / (clock->rate_ticks + 2);
        if (seconds == 0)
            seconds = 1;
        const uint32_t carried = clock->anchor_fraction + seconds * clock->rate_fraction;
        clock->anchor += seconds * clock->rate_ticks + carried / 64;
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
    confirm(clock, tick, second, true);
    clock->run = 0;
    // The rate is measured between edges only, and tick need not be one.
    clock->flags &= static_cast<uint8_t>(~HAS_BASE);
}

void utc_clock_forget(struct utc_clock *clock)
{
    const uint8_t rate_fraction = clock->rate_fraction, rate_span = clock->rate_span;
    const uint8_t held = clock->flags & HELD;
    utc_clock_init(clock, clock->rate_ticks);
    clock->rate_fraction = rate_fraction;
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
    // Seconds are at least rate_ticks long, so this is the second in progress or a little
    // past it.
    int32_t k = since / static_cast<int32_t>(clock->rate_ticks);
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
    const uint32_t rate64 = utc_clock_rate64(clock);
    const int32_t k = static_cast<int32_t>(second - clock->anchor_second);
    // In 1/64 tick from the anchor, modulo 2^64, plus a half for the nearest tick: the
    // whole seconds, the anchor's fraction and num / den of a second rounded down, whose
    // remainder, less than 1/64 tick, moves no nearest tick, since the halves between ticks
    // are whole sixty-fourths. Bits 6 to 37 are then the tick modulo 2^32, for a time before
    // the anchor too.
    const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(k) * rate64) + clock->anchor_fraction
                        + static_cast<uint64_t>(num) * rate64 / den + 32;
    return clock->anchor + static_cast<uint32_t>(at >> 6);
}

uint32_t utc_clock_rate64(const struct utc_clock *clock)
{
    return clock->rate_ticks << 6 | clock->rate_fraction;
}
