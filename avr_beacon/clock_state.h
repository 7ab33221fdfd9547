// What Timer1's interrupt handlers share with the modules that read the clock at an edge: the
// upper half of the tick count, the event mark that ends clock_sleep, and Timer0's upper 24 bits.
#ifndef AVR_BEACON_CLOCK_STATE_H
#define AVR_BEACON_CLOCK_STATE_H

#include <stdint.h>

extern volatile uint16_t clock_ticks_high;
extern volatile bool clock_woken;
extern volatile uint32_t clock_counter_high;

// The tick count, with interrupts off.
uint32_t clock_now_locked();

#endif
