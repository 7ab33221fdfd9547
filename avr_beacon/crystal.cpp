#include "crystal.h"

#include "utc/utc.h"

namespace {

struct gate_edge {
    uint32_t second;
    uint32_t count;
    uint16_t late;
};

// The measurement's state in one struct, whose fields the code reaches from one pointer rather
// than each by its address (measured: 64 bytes).
struct crystal_state {
    gate_edge last, first;
    uint32_t counted_hz;
    uint16_t shortest, longest;
    bool clk2_on;
    bool open;       // a gate runs from first to last
    bool extra;      // and had an extra edge since first
    uint16_t seconds_measured;
};
crystal_state cs;

// The seconds from the gate's first edge to its last. Inlined: smaller than the calls (measured:
// 6 bytes).
inline __attribute__((always_inline)) uint16_t gate_seconds()
{
    return static_cast<uint16_t>(cs.last.second - cs.first.second);
}

// A gate ends at its last edge, spoiled as spoiled says, or else measured.
crystal_result end_gate(crystal_result spoiled, uint32_t cpu_hz64, int32_t *ppb)
{
    cs.seconds_measured = gate_seconds();
    if (spoiled != CRYSTAL_NOTHING)
        return spoiled;
    const uint64_t cycles = utc_gate_cycles(cs.first.count, cs.first.late, cs.last.count,
                                            cs.last.late, cs.counted_hz, cpu_hz64 / 64);
    switch (utc_crystal_ppb(cycles, cs.seconds_measured, cs.counted_hz, ppb)) {
    case UTC_ACCEPTED:
        return CRYSTAL_MEASURED;
    case UTC_CRYSTAL_NO_EDGES:
        return CRYSTAL_NO_EDGES;
    default:
        return CRYSTAL_TOO_FAST;
    }
}

// A gate starts at its last edge.
void start()
{
    cs.open = true;
    cs.extra = false;
    cs.first = cs.last;
}

}  // namespace

void crystal_init(uint32_t clk2_hz, uint16_t min_seconds, uint16_t max_seconds)
{
    cs.counted_hz = clk2_hz;
    cs.shortest = min_seconds;
    cs.longest = max_seconds;
    cs.open = false;
}

void crystal_clk2(bool on)
{
    cs.clk2_on = on;
    cs.open = false;
}

void crystal_extra_edge()
{
    cs.extra = true;
}

crystal_result crystal_edge(uint32_t second, uint32_t count, uint16_t late, uint32_t cpu_hz64,
                            int32_t *ppb)
{
    if (!cs.clk2_on)
        return CRYSTAL_NOTHING;
    // A gate is whole seconds, each begun by one edge: an edge between two, or a second with
    // no confirmed edge, spoils the count between them, and a gate starts again at this edge.
    crystal_result spoiled = CRYSTAL_NOTHING;
    if (cs.open && (cs.extra || second != cs.last.second + 1))
        spoiled = cs.extra ? CRYSTAL_EXTRA_EDGE : CRYSTAL_MISSED;
    // The edge goes straight into the gate's last, with no copy of it (measured: 38 bytes).
    cs.last.second = second;
    cs.last.count = count;
    cs.last.late = late;
    crystal_result result = CRYSTAL_NOTHING;
    if (spoiled != CRYSTAL_NOTHING || (cs.open && gate_seconds() >= cs.longest))
        result = end_gate(spoiled, cpu_hz64, ppb);
    else if (cs.open)
        return CRYSTAL_NOTHING;
    start();
    return result;
}

crystal_result crystal_close(uint32_t cpu_hz64, int32_t *ppb)
{
    if (!cs.open)
        return CRYSTAL_NOTHING;
    cs.open = false;
    if (!cs.extra && gate_seconds() < cs.shortest)
        return CRYSTAL_NOTHING;
    return end_gate(cs.extra ? CRYSTAL_EXTRA_EDGE : CRYSTAL_NOTHING, cpu_hz64, ppb);
}

uint16_t crystal_gate_seconds()
{
    return cs.seconds_measured;
}
