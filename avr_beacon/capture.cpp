#include "clock.h"

#include "clock_state.h"

#include <avr/interrupt.h>

// Timer0's upper 24 bits, kept by its overflow handler (counter.cpp) when it counts.
volatile uint32_t clock_counter_high;

namespace {

constexpr uint8_t CAPTURES = 4;  // a power of 2, for the index arithmetic
static_assert((CAPTURES & (CAPTURES - 1)) == 0, "the queue's size must be a power of 2");
volatile clock_capture captures[CAPTURES];
volatile uint8_t capture_head;  // next capture written here by the interrupt
volatile uint8_t capture_tail;  // next capture taken from here
volatile uint8_t captures_lost;

}  // namespace

// Timer0 is read first, and Timer1 right after it, at fixed places in the handler: the
// handler's own lateness after the edge (another handler running, a cli section, the
// instruction in progress) is then Timer1's reading less the captured tick, plus a constant
// that a gate between two edges cancels.
ISR(TIMER1_CAPT_vect)
{
    const uint8_t counted = TCNT0;
    const uint16_t timer = TCNT1;
    const uint8_t counter_flags = TIFR0;
    const uint16_t captured = ICR1;

    uint32_t count = clock_counter_high << 8 | counted;
    // An overflow of Timer0 not yet counted came before its reading if that reading is small.
    if ((counter_flags & _BV(TOV0)) != 0 && counted < 0x80)
        count += 0x100;
    uint16_t high = clock_ticks_high;
    if ((TIFR1 & _BV(TOV1)) != 0 && captured < 0x8000)
        ++high;

    const uint8_t head = capture_head;
    const uint8_t next = (head + 1) & (CAPTURES - 1);
    if (next == capture_tail) {
        captures_lost = captures_lost + 1;
    } else {
        volatile clock_capture &c = captures[head];
        c.tick = static_cast<uint32_t>(high) << 16 | captured;
        c.count = count;
        c.late = static_cast<uint16_t>(timer - captured);
        capture_head = next;
    }
    clock_woken = true;
}

void clock_capture_init(bool rising, bool pull_up)
{
    DDRB &= static_cast<uint8_t>(~_BV(DDB0));
    if (pull_up)
        PORTB |= _BV(PB0);
    if (rising)
        TCCR1B |= _BV(ICES1);
    else
        TCCR1B &= static_cast<uint8_t>(~_BV(ICES1));
    TIFR1 = _BV(ICF1);
    TIMSK1 |= _BV(ICIE1);
}

void clock_capture_stop()
{
    TIMSK1 &= static_cast<uint8_t>(~_BV(ICIE1));
    cli();
    capture_tail = capture_head;
    sei();
}

bool clock_take_capture(clock_capture *capture)
{
    cli();
    const uint8_t tail = capture_tail;
    const bool taken = tail != capture_head;
    if (taken) {
        capture->tick = captures[tail].tick;
        capture->count = captures[tail].count;
        capture->late = captures[tail].late;
        capture_tail = (tail + 1) & (CAPTURES - 1);
    }
    sei();
    return taken;
}

uint8_t clock_captures_lost()
{
    return captures_lost;
}
