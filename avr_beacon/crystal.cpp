/*
 * Measures CLK2 over gates, runs of consecutive confirmed seconds whose first and last edges carry
 * Timer0 counts. crystal_edge opens a gate and extends it; a full or spoiled gate restarts from
 * the newest edge, and crystal_close ends one early. No gate opens until crystal_clk2 has switched
 * measuring on.
 */
#include "crystal.h"

#include "utc/utc.h"

namespace {

struct gate_edge {
    uint32_t second;
    uint32_t count;
    uint16_t late;
};

uint32_t counted_hz;
uint16_t shortest, longest;
bool clk2_on;
bool open;       // a gate runs from first to last
bool extra;      // and had an extra edge since first
gate_edge first, last;
uint16_t seconds_measured;

crystal_result measure(uint32_t cpu_hz, int32_t *ppb)
{
    seconds_measured = static_cast<uint16_t>(last.second - first.second);
    const uint64_t cycles = utc_gate_cycles(first.count, first.late, last.count, last.late,
                                            counted_hz, cpu_hz);
    switch (utc_crystal_ppb(cycles, seconds_measured, counted_hz, ppb)) {
    case UTC_ACCEPTED:
        return CRYSTAL_MEASURED;
    case UTC_CRYSTAL_NO_EDGES:
        return CRYSTAL_NO_EDGES;
    default:
        return CRYSTAL_TOO_FAST;
    }
}

void start(const gate_edge &edge)
{
    open = true;
    extra = false;
    first = last = edge;
}

}  // namespace

void crystal_init(uint32_t clk2_hz, uint16_t min_seconds, uint16_t max_seconds)
{
    counted_hz = clk2_hz;
    shortest = min_seconds;
    longest = max_seconds;
    open = false;
}

void crystal_clk2(bool on)
{
    clk2_on = on;
    open = false;
}

// With no gate open the mark has no effect, since start clears it.
void crystal_extra_edge()
{
    extra = true;
}

crystal_result crystal_edge(uint32_t second, const clock_capture &capture, uint32_t cpu_hz,
                            int32_t *ppb)
{
    if (!clk2_on)
        return CRYSTAL_NOTHING;
    const gate_edge edge{second, capture.count, capture.late};
    if (!open) {
        start(edge);
        return CRYSTAL_NOTHING;
    }
    // A gate is whole seconds, each begun by one edge: an edge between two, or a second with
    // no confirmed edge, spoils the count between them.
    if (extra || second != last.second + 1) {
        // An extra edge is reported ahead of a missed second when both hold.
        const crystal_result spoiled = extra ? CRYSTAL_EXTRA_EDGE : CRYSTAL_MISSED;
        // Must come before start, which overwrites first.
        seconds_measured = static_cast<uint16_t>(second - first.second);
        start(edge);
        return spoiled;
    }
    last = edge;
    // With longest at 128, a gate opened at second 1000 ends at second 1128.
    if (last.second - first.second < longest)
        return CRYSTAL_NOTHING;
    const crystal_result result = measure(cpu_hz, ppb);
    // The closing edge also opens the next gate, so back-to-back gates leave no second out.
    start(edge);
    return result;
}

crystal_result crystal_close(uint32_t cpu_hz, int32_t *ppb)
{
    if (!open)
        return CRYSTAL_NOTHING;
    open = false;
    if (extra) {
        seconds_measured = static_cast<uint16_t>(last.second - first.second);
        return CRYSTAL_EXTRA_EDGE;
    }
    // A gate this short is dropped, and crystal_gate_seconds keeps the earlier gate's length.
    if (last.second - first.second < shortest)
        return CRYSTAL_NOTHING;
    return measure(cpu_hz, ppb);
}

uint16_t crystal_gate_seconds()
{
    return seconds_measured;
}
