// The Si5351's crystal measured against UTC seconds: CLK2, made from the crystal through PLL B
// and multisynth 2, is counted by Timer0 on T0 (D4), and the counts that the input capture
// takes at a GPS receiver's pulses give its frequency over gates of consecutive seconds that
// the clock has confirmed.
#ifndef AVR_BEACON_CRYSTAL_H
#define AVR_BEACON_CRYSTAL_H

#include <stdint.h>

enum crystal_result : uint8_t {
    CRYSTAL_NOTHING,    // no gate ended
    CRYSTAL_MEASURED,   // a gate gave the crystal's error
    CRYSTAL_TOO_FAST,   // a gate's count is more than 100 ppm off
    CRYSTAL_NO_EDGES,   // a gate counted no CLK2 edges: CLK2 is not wired to D4
    CRYSTAL_MISSED,     // a gate lost a pulse, or a second's time
    CRYSTAL_EXTRA_EDGE  // a gate had an edge inside a second (a glitch, a bounce)
};

// Starts with no gate, for CLK2 at clk2_hz, gates of min_seconds to max_seconds (at most
// 1024).
void crystal_init(uint32_t clk2_hz, uint16_t min_seconds, uint16_t max_seconds);

// CLK2 is switched on or off. Off ends the gate in progress unmeasured: close it first.
void crystal_clk2(bool on);

// An edge that the clock took as none of its seconds (UTC_EDGE_EXTRA).
void crystal_extra_edge();

// An edge that the clock confirmed as the start of second, at which the capture read count, late
// CPU cycles after it (clock_capture's), with the CPU's cycles a second, times 64, at cpu_hz64
// (utc_clock_rate64's). A gate that reaches its longest ends here and a new one starts.
crystal_result crystal_edge(uint32_t second, uint32_t count, uint16_t late, uint32_t cpu_hz64,
                            int32_t *ppb);

// Ends the gate in progress at its last edge: CRYSTAL_NOTHING if it is shorter than the
// shortest gate.
crystal_result crystal_close(uint32_t cpu_hz64, int32_t *ppb);

// The seconds of the last gate that ended.
uint16_t crystal_gate_seconds();

#endif
