// The beacon's time: Timer1 counts ticks of 64 CPU clocks (4 us at 16 MHz), and its overflow
// interrupt extends the count to 32 bits, which wrap every 4.8 hours. Compare two times only by
// their difference, as int32_t(later - earlier). A falling edge on INT0 (D2) is recorded with
// its time for the caller to act on.
#ifndef AVR_BEACON_CLOCK_H
#define AVR_BEACON_CLOCK_H

#include <avr/io.h>
#include <stdint.h>

constexpr uint32_t TICKS_PER_SECOND = F_CPU / 64;
static_assert(TICKS_PER_SECOND * 64 == F_CPU, "the clock needs F_CPU to be a multiple of 64 Hz");

// The count when Timer1 starts: 229 overflows (60 s) short of the wrap, so that the wrap, which
// would otherwise first come 4.8 hours after reset, falls in the first transmission, where a
// fault in the arithmetic around it shows at once (Linux starts its jiffies short of their wrap
// for the same reason).
constexpr uint32_t CLOCK_AT_RESET = uint32_t{0x10000 - 229} << 16;

// Starts Timer1 counting from 0; safe before the C run-time's start-up code has run, so that
// the clock's zero can be put at the reset itself.
inline void clock_start()
{
    TCCR1B = _BV(CS11) | _BV(CS10);  // normal mode, F_CPU / 64
}

// Enables the overflow and INT0 interrupts, INT0 on a falling edge with D2's pull-up on.
void clock_init();

// The tick count now.
uint32_t clock_now();

// Sleeps (idle mode, the timers run) until deadline or the next interrupt, whichever comes
// first; returns at once if deadline has come. Needs interrupts enabled.
void clock_sleep(uint32_t deadline);

// If an edge has come on INT0 since the last call, writes its time to *at and returns true.
// Of several edges, the latest is kept.
bool clock_take_edge(uint32_t *at);

#endif
