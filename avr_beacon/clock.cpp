#include "clock.h"

#include "clock_state.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

volatile uint16_t clock_ticks_high = CLOCK_HIGH_AT_RESET;
volatile bool clock_woken;

// An overflow that has happened but is not counted yet shows as TOV1 set; it came before the
// reading of TCNT1 if that reading is small.
uint32_t clock_now_locked()
{
    const uint16_t low = TCNT1;
    uint16_t high = clock_ticks_high;
    if ((TIFR1 & _BV(TOV1)) != 0 && low < 0x8000)
        ++high;
    return static_cast<uint32_t>(high) << 16 | low;
}

ISR(TIMER1_OVF_vect)
{
    clock_ticks_high = clock_ticks_high + 1;
}

// Armed by clock_sleep for one match; it only wakes the CPU.
ISR(TIMER1_COMPA_vect)
{
    TIMSK1 &= static_cast<uint8_t>(~_BV(OCIE1A));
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
    const uint32_t now = clock_now_locked();
    SREG = sreg;
    return now;
}

void clock_wake()
{
    clock_woken = true;
}

void clock_sleep(uint32_t deadline)
{
    for (;;) {
        cli();
        if (clock_woken) {
            clock_woken = false;
            sei();
            return;
        }
        const int32_t left = static_cast<int32_t>(deadline - clock_now_locked());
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
            if (static_cast<int32_t>(deadline - clock_now_locked()) <= 0) {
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
