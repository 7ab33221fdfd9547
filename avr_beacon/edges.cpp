/*
 * INT0's handler stamps falling edges with the tick count and ends clock_sleep; clock_take_edges
 * copies out the count and last two times together.
 */
#include "clock.h"

#include "clock_state.h"

#include <avr/interrupt.h>

namespace {

volatile uint16_t edge_count;
volatile uint32_t edge_latest;
volatile uint32_t edge_before;

}  // namespace

ISR(INT0_vect)
{
    edge_before = edge_latest;
    edge_latest = clock_now_locked();
    edge_count = edge_count + 1;
    clock_woken = true;
}

void clock_edge_init()
{
    PORTD |= _BV(PD2);
    // INT1 (D3) keeps its own sense and enable.
    EICRA = static_cast<uint8_t>((EICRA & ~(_BV(ISC01) | _BV(ISC00))) | _BV(ISC01));
    // Drops an edge flagged earlier, which would interrupt as soon as INT0 is enabled.
    EIFR = _BV(INTF0);
    EIMSK |= _BV(INT0);
}

void clock_edge_stop()
{
    EIMSK &= static_cast<uint8_t>(~_BV(INT0));
}

void clock_take_edges(clock_edges *edges)
{
    // An edge amid these multi-byte reads would mix old and new values.
    cli();
    edges->count = edge_count;
    edges->latest = edge_latest;
    edges->before = edge_before;
    sei();
}
