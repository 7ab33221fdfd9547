// The beacon's time base. Timer1 counts CPU cycles, 62.5 ns at 16 MHz, and its overflow
// interrupt extends the count to 32 bits, which wrap every 268 s: compare two times only by
// their difference, as int32_t(later - earlier), over spans below 134 s.
//
// Edges that start a second come to D8 (ICP1), where Timer1's input capture latches their
// time with no interrupt latency in it. Each capture also reads Timer0, which counts the
// clock on its T0 input (D4), extended to 32 bits, and notes how many CPU cycles after the
// edge it read it, so that the count can be taken back to the edge itself. A falling edge
// on INT0 (D2) marks an even minute in the beacon's other mode.
#ifndef AVR_BEACON_CLOCK_H
#define AVR_BEACON_CLOCK_H

#include <avr/io.h>
#include <stdint.h>

// Ticks a second at the nominal CPU clock; the true rate is measured against the edges.
constexpr uint32_t TICKS_PER_SECOND = F_CPU;

// The count when Timer1 starts: a minute short of the 32-bit wrap, so that the wrap, which
// would otherwise first come 268 s after reset, falls in the first transmission, where a
// fault in the arithmetic around it shows at once (Linux starts its jiffies short of their
// wrap for the same reason).
constexpr uint16_t CLOCK_HIGH_AT_RESET = static_cast<uint16_t>(0x10000 - 60 * (F_CPU >> 16));
constexpr uint32_t CLOCK_AT_RESET = uint32_t{CLOCK_HIGH_AT_RESET} << 16;

// Starts Timer1 counting CPU cycles from 0; safe before the C run-time's start-up code has
// run, so that the clock's zero can be put at the reset itself.
inline void clock_start()
{
    TCCR1B = _BV(CS10);
}

// Enables Timer1's overflow interrupt and idle sleep.
void clock_init();

// The tick count now.
uint32_t clock_now();

// Sleeps (idle mode, the timers run) until deadline or an event: an edge captured on D8, a
// falling edge on D2, a byte received (clock_wake); returns at once if deadline has come or
// an event came since the last return. Needs interrupts enabled.
void clock_sleep(uint32_t deadline);

// Marks an event that ends clock_sleep; for interrupt handlers.
void clock_wake();

// Captures on D8: rising edges (a GPS receiver's 1PPS) or falling ones (a DS3231's 1 Hz
// square wave, open-drain, with D8's pull-up on).
void clock_capture_init(bool rising, bool pull_up);
// No more captures on D8; those not taken are dropped.
void clock_capture_stop();

struct clock_capture {
    uint32_t tick;   // Timer1 at the edge
    uint32_t count;  // Timer0's extended count, read late CPU cycles after the edge
    uint16_t late;
};

// Takes the oldest capture not yet taken; false if there is none. Captures that found the
// queue full are lost and counted.
bool clock_take_capture(clock_capture *capture);
uint8_t clock_captures_lost();

// Timer0 counts rising edges on T0 (D4), for good: the clock select is set once.
void clock_counter_init();

// Falling edges on INT0 (D2), with D2's pull-up on; clock_edge_stop ends them.
void clock_edge_init();
void clock_edge_stop();

// The edges on D2 so far: how many (wrapping), the latest's time and the one's before it.
struct clock_edges {
    uint16_t count;
    uint32_t latest;
    uint32_t before;
};
void clock_take_edges(clock_edges *edges);

#endif
