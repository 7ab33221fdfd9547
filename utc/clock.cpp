#include "utc.h"

#include "arithmetic.h"

static_assert(sizeof(utc_clock) <= 64, "the clock keeps to 64 bytes");

// A second by the rate is rate64 / 64 ticks: rate_ticks whole ticks and rate64 % 64
// sixty-fourths, so that k seconds are k rate_ticks ticks and k (rate64 % 64) sixty-fourths,
// both within 32 bits for any span below 2^31 ticks. The start of a second is kept to the 1/64
// tick as well: anchor ticks and anchor_fraction sixty-fourths.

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

static void set_rate(struct utc_clock *clock, uint32_t rate64)
{
    clock->rate64 = rate64;
    clock->rate_ticks = rate64 >> 6;
}

void utc_clock_init(struct utc_clock *clock, uint32_t nominal_hz)
{
    *clock = utc_clock();
    // As set_rate would, without shifting the rate back, which an 8-bit core pays for.
    clock->rate64 = nominal_hz << 6;
    clock->rate_ticks = nominal_hz;
}

enum utc_edge utc_clock_edge(struct utc_clock *clock, uint32_t tick)
{
    const uint32_t since = tick - clock->edge;
    const uint8_t flags = clock->flags;
    enum utc_edge kind = UTC_EDGE_FIRST;
    // Taken and not yet named; the first of a new count unless it comes a whole number of
    // seconds after the last.
    uint8_t next = static_cast<uint8_t>((flags | HAS_EDGE) & ~(EDGE_NAMED | ADJACENT | CHAIN));
    if ((flags & HAS_EDGE) && since < HALF_RANGE) {
        // The nearest whole number of seconds, in whole ticks of the rate (the sixty-fourths
        // left out are less than a tick a second): the interval must lie within 2 % of it,
        // rounded down so that a tolerance is never wider, and one that falls short of a
        // second so is an extra edge.
        const uint32_t q = clock->rate_ticks;
        const uint32_t n = (since + q / 2) / q;
        if (n == 0)
            return UTC_EDGE_EXTRA;
        const uint32_t span = n * q;
        const bool early = since < span;
        const uint32_t off = early ? span - since : since - span;
        if (off * 50 > span) {
            if (early && n == 1)
                return UTC_EDGE_EXTRA;
        } else {
            clock->next_second += n;
            next |= flags & CHAIN;
            kind = UTC_EDGE_GAP;
            if (n == 1) {
                kind = UTC_EDGE_NEXT;
                if (flags & EDGE_NAMED)
                    next |= ADJACENT;
            }
        }
    }
    clock->flags = next;
    clock->edge = tick;
    return kind;
}

// The rate from a confirmed edge 2^j seconds after the baseline, over a span no shorter than
// the current rate's. True when the edge is to be the baseline: there is none to measure
// from, or it is 64 s old.
static bool measure(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    const uint32_t seconds = second - clock->base_second;
    uint32_t rate64 = tick - clock->base;
    const uint8_t longest = 1 << LONGEST_SPAN_LOG2;
    if (!(clock->flags & HAS_BASE) || seconds - 1 >= longest || rate64 >= HALF_RANGE)
        return true;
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
        set_rate(clock, rate64);
        clock->rate_span = span_log2;
    }
    return static_cast<uint8_t>(seconds) == longest;
}

// The clock runs from tick, which starts second.
static void confirm(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    clock->anchor = tick;
    clock->anchor_fraction = 0;
    clock->anchor_second = second;
    clock->confirmed = second;
    clock->flags |= HAS_TIME;
}

enum utc_label utc_clock_label(struct utc_clock *clock, uint32_t second, uint32_t now)
{
    // Less than a second after the edge: now - edge < rate64 / 64, the first tick a second
    // after it.
    if ((clock->flags & (HAS_EDGE | EDGE_NAMED)) != HAS_EDGE || now - clock->edge >= (clock->rate64 + 63) >> 6)
        return UTC_LABEL_REFUSED;

    // Unless the clock follows the edge, the labels count a run of consecutive seconds on
    // consecutive edges, none of them where the clock has it; a second that the edges since
    // the last one named do not make it starts the count again, refused.
    const uint8_t flags = clock->flags;
    const bool contradicts = (flags & CHAIN) && second != clock->next_second;
    uint8_t run = 1;
    if (!contradicts && (flags & ADJACENT) && clock->run != 255)
        run = static_cast<uint8_t>(clock->run + 1);
    clock->flags = flags | EDGE_NAMED | CHAIN;
    clock->next_second = second;

    // The clock follows the edge if second starts within the tolerance of it: in progress at
    // the tolerance after it and not yet at the tick before the tolerance before it. (The
    // window is shorter than a second.)
    const uint32_t edge = clock->edge;
    bool follows = false;
    if (flags & HAS_TIME) {
        const uint32_t tolerance = clock->rate_ticks / 50;
        follows = utc_clock_second(clock, edge + tolerance) == second && utc_clock_second(clock, edge - tolerance - 1) != second;
    }
    // A followed edge measures the rate; a new time is measured from anew.
    enum utc_label label = UTC_LABEL_FOLLOWED;
    bool baseline = true;
    if (follows) {
        clock->run = 0;
        baseline = measure(clock, edge, second);
    } else {
        clock->run = run;
        if (contradicts)
            return UTC_LABEL_REFUSED;
        if ((flags & HAS_TIME) ? run < UTC_CLOCK_JUMP_SECONDS || (flags & HELD) : run < 2)
            return UTC_LABEL_COUNTED;
        label = UTC_LABEL_SET;
    }
    if (baseline) {
        clock->base = edge;
        clock->base_second = second;
        clock->flags |= HAS_BASE;
    }
    confirm(clock, edge, second);
    return label;
}

void utc_clock_run(struct utc_clock *clock, uint32_t now)
{
    // The edge is forgotten before its differences from later ticks could wrap: when it is
    // 2^31 ticks or more before now, which a run at least every 2^30 ticks sees before it is
    // 2^31 + 2^30.
    if (now - clock->edge - HALF_RANGE < RUN_PERIOD)
        clock->flags &= static_cast<uint8_t>(~(HAS_EDGE | EDGE_NAMED));
    if (!(clock->flags & HAS_TIME))
        return;
    const uint32_t seconds = utc_clock_second(clock, now) - clock->anchor_second;
    if (static_cast<int32_t>(seconds) <= 0)
        return;
    // The start of that second: anchor_fraction + seconds rate64 sixty-fourths on, whose
    // remainder by 64 takes only the last six bits of each (unsigned, for a 16-bit int).
    const uint8_t fraction = clock->anchor_fraction;
    const uint32_t rate64 = clock->rate64;
    clock->anchor_second += seconds;
    clock->anchor_fraction = static_cast<uint8_t>((fraction + static_cast<uint16_t>(static_cast<uint8_t>(seconds)) * static_cast<uint8_t>(rate64)) & 63);
    clock->anchor += static_cast<uint32_t>(utc_mul_div(seconds, rate64, fraction, 64));
}

void utc_clock_hold(struct utc_clock *clock, uint8_t hold)
{
    const uint8_t flags = clock->flags & static_cast<uint8_t>(~HELD);
    clock->flags = hold ? flags | HELD : flags;
}

void utc_clock_set(struct utc_clock *clock, uint32_t tick, uint32_t second)
{
    confirm(clock, tick, second);
    clock->run = 0;
    // The rate is measured between edges only, and tick need not be one.
    clock->flags &= static_cast<uint8_t>(~HAS_BASE);
}

void utc_clock_forget(struct utc_clock *clock)
{
    // What the flags cleared leave unused is set anew before it is used again.
    clock->flags &= HELD;
    clock->confirmed = 0;
    clock->run = 0;
}

uint8_t utc_clock_has_time(const struct utc_clock *clock)
{
    return clock->flags & HAS_TIME;
}

uint32_t utc_clock_second(const struct utc_clock *clock, uint32_t now)
{
    // The last k whose first tick, ceil((anchor_fraction + k rate64) / 64) ticks from the
    // anchor, is at or before now: anchor_fraction + k rate64 <= 64 (now - anchor). Counted
    // from 64 s before the anchor, rate64 ticks exactly, that is the floor of
    // (64 (now - anchor + rate64) - anchor_fraction) / rate64, less 64, both sides positive
    // for a now less than 64 s before the anchor; and within 32 bits for one less than
    // 2^30 + 2^26 ticks after it (a run's) at any rate below 2^31 + 2^30, a timer of
    // 1.5 * 2^25 Hz.
    const uint32_t rate64 = clock->rate64;
    const uint32_t k = static_cast<uint32_t>(utc_mul_div(now - clock->anchor + rate64 - 1, 64, static_cast<uint8_t>(64 - clock->anchor_fraction), rate64));
    return clock->anchor_second - 64 + k;
}

uint32_t utc_clock_confirmed(const struct utc_clock *clock)
{
    return clock->confirmed;
}

uint32_t utc_clock_tick(const struct utc_clock *clock, uint32_t second, uint32_t num,
                        uint32_t den)
{
    const uint32_t rate64 = clock->rate64;
    // Within a minute of the anchor, the second in progress at the last run: |k| <= 64.
    const int16_t k = static_cast<int16_t>(second - clock->anchor_second);
    // num / den of a second in 1/64 tick, rounded down: less than rate64, as num < den. Its
    // remainder, less than 1/64 tick, moves no nearest tick, since the halves between ticks
    // are whole sixty-fourths.
    const uint32_t part = den != 0 ? static_cast<uint32_t>(utc_mul_div(num, rate64, 0, den)) : 0;
    // The tick is the anchor and k rate64 + anchor_fraction + part + 32 sixty-fourths, the
    // 32 a half for the nearest tick: k rate_ticks whole ticks, and the floor of
    // k (rate64 % 64) + anchor_fraction + 32 + part sixty-fourths, taken from 64 ticks more,
    // 4096 sixty-fourths, that it be positive: 16 bits, unsigned for a 16-bit int, hold it.
    // The rest is below 2^13, and part below rate64.
    const uint16_t rest = static_cast<uint16_t>(static_cast<uint16_t>(k) * static_cast<uint16_t>(rate64 & 63) + clock->anchor_fraction + 32 + 4096);
    return clock->anchor + static_cast<uint32_t>(static_cast<int32_t>(k) * static_cast<int32_t>(clock->rate_ticks)) + ((part + rest) >> 6) - 64;
}

uint32_t utc_clock_rate64(const struct utc_clock *clock)
{
    return clock->rate64;
}
