#include "clock.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

namespace {

// The upper 16 bits of the tick count, and the upper 24 bits of Timer0's.
volatile uint16_t ticks_high = CLOCK_HIGH_AT_RESET;
volatile uint32_t counter_high;

volatile bool woken;

constexpr uint8_t CAPTURES = 4;  // a power of 2, for the index arithmetic
static_assert((CAPTURES & (CAPTURES - 1)) == 0, "the queue's size must be a power of 2");
volatile clock_capture captures[CAPTURES];
volatile uint8_t capture_head;  // next capture written here by the interrupt
volatile uint8_t capture_tail;  // next capture taken from here
volatile uint8_t captures_lost;

volatile uint16_t edge_count;
volatile uint32_t edge_latest;
volatile uint32_t edge_before;

// The tick count, with interrupts off. An overflow that has happened but is not counted yet
// shows as TOV1 set; it came before the reading of TCNT1 if that reading is small.
uint32_t now_locked()
{
    const uint16_t low = TCNT1;
    uint16_t high = ticks_high;
    if ((TIFR1 & _BV(TOV1)) != 0 && low < 0x8000)
        ++high;
    return static_cast<uint32_t>(high) << 16 | low;
}

}  // namespace

ISR(TIMER1_OVF_vect)
{
    ticks_high = ticks_high + 1;
}

ISR(TIMER0_OVF_vect)
{
    counter_high = counter_high + 1;
}

// Armed by clock_sleep for one match; it only wakes the CPU.
ISR(TIMER1_COMPA_vect)
{
    TIMSK1 &= static_cast<uint8_t>(~_BV(OCIE1A));
}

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

    uint32_t count = counter_high << 8 | counted;
    // An overflow of Timer0 not yet counted came before its reading if that reading is small.
    if ((counter_flags & _BV(TOV0)) != 0 && counted < 0x80)
        count += 0x100;
    uint16_t high = ticks_high;
    if ((TIFR1 & _BV(TOV1)) != 0 && captured < 0x8000)
        ++high;

    const uint8_t head = capture_head;
    const uint8_t next = (head + 1) & (CAPTURES - 1);
    if (next == capture_tail) {
        captures_lost = captures_lost + 1;
    } else {
        captures[head].tick = static_cast<uint32_t>(high) << 16 | captured;
        captures[head].count = count;
        captures[head].late = static_cast<uint16_t>(timer - captured);
        capture_head = next;
    }
    woken = true;
}

ISR(INT0_vect)
{
    edge_before = edge_latest;
    edge_latest = now_locked();
    edge_count = edge_count + 1;
    woken = true;
}

void clock_init()
{
    TIMSK1 = _BV(TOIE1);
    set_sleep_mode(SLEEP_MODE_IDLE);
}

uint32_t clock_now()
{
    const uint8_t sreg = SREG;
    cli();
    const uint32_t now = now_locked();
    SREG = sreg;
    return now;
}

void clock_wake()
{
    woken = true;
}

void clock_sleep(uint32_t deadline)
{
    for (;;) {
        cli();
        if (woken) {
            woken = false;
            sei();
            return;
        }
        const int32_t left = static_cast<int32_t>(deadline - now_locked());
        if (left <= 0) {
            sei();
            return;
        }
        if (left < 0x10000) {
            // Within one turn of the 16-bit counter, the first match of the compare is the
            // deadline.
            OCR1A = static_cast<uint16_t>(deadline);
            TIFR1 = _BV(OCF1A);
            TIMSK1 |= _BV(OCIE1A);
            // The counter runs on while the compare is set: a deadline it has reached
            // meanwhile would match only a turn later.
            if (static_cast<int32_t>(deadline - now_locked()) <= 0) {
                TIMSK1 &= static_cast<uint8_t>(~_BV(OCIE1A));
                sei();
                return;
            }
        }
        // The instruction after sei runs before any interrupt, so one that is pending already
        // wakes the CPU from this sleep rather than being missed before it. An interrupt that
        // is no event (an overflow) only brings the loop round again.
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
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

void clock_counter_init()
{
    TCCR0A = 0;
    TIFR0 = _BV(TOV0);
    TIMSK0 = _BV(TOIE0);
    TCCR0B = _BV(CS02) | _BV(CS01) | _BV(CS00);
}

void clock_edge_init()
{
    PORTD |= _BV(PD2);
    EICRA = _BV(ISC01);
    EIFR = _BV(INTF0);
    EIMSK = _BV(INT0);
}

void clock_take_edges(clock_edges *edges)
{
    cli();
    edges->count = edge_count;
    edges->latest = edge_latest;
    edges->before = edge_before;
    sei();
}
