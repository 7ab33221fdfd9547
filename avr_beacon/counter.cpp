/*
 * Extends Timer0 past 8 bits: each overflow stands for 256 edges in clock_counter_high.
 */
#include "clock.h"

#include "clock_state.h"

#include <avr/interrupt.h>

ISR(TIMER0_OVF_vect)
{
    clock_counter_high = clock_counter_high + 1;
}

void clock_counter_init()
{
    TCCR0A = 0;
    TIFR0 = _BV(TOV0);
    TIMSK0 = _BV(TOIE0);
    TCCR0B = _BV(CS02) | _BV(CS01) | _BV(CS00);
}
