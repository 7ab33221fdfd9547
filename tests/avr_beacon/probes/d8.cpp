// D8 (ICP1) under writes to PORTB: its falling edges captured and its level sampled every ms
// while the LED on PB5 is toggled, first with D8's pull-up on, then with it off.
#include "probe.h"

constexpr uint16_t SAMPLES = 2000;
// D8's level each ms, a bit a sample, with the pull-up on and then off.
uint8_t levels[2][SAMPLES / 8];
uint32_t sampled_at[2];
volatile uint8_t captures[2];
volatile uint32_t captured_at[2][4];
volatile uint8_t phase;

ISR(TIMER1_CAPT_vect)
{
    const uint16_t icr = ICR1;
    uint16_t high = overflows;
    if ((TIFR1 & _BV(TOV1)) != 0 && icr < 0x8000)
        ++high;
    const uint8_t n = captures[phase];
    if (n < 4)
        captured_at[phase][n] = static_cast<uint32_t>(high) << 16 | icr;
    captures[phase] = static_cast<uint8_t>(n + 1);
}

int main()
{
    cycles_start();
    DDRB = _BV(PB5);
    PORTB = _BV(PB0);
    TIFR1 = _BV(ICF1);
    TIMSK1 = _BV(TOIE1) | _BV(ICIE1);
    for (uint8_t p = 0; p < 2; ++p) {
        phase = p;
        if (p == 1)
            PORTB &= static_cast<uint8_t>(~_BV(PB0));
        sampled_at[p] = cycles_now();
        for (uint16_t i = 0; i < SAMPLES; ++i) {
            wait_until(sampled_at[p] + 16000ul * (i + 1u));
            PORTB |= _BV(PB5);
            PORTB &= static_cast<uint8_t>(~_BV(PB5));
            PORTB = static_cast<uint8_t>(PORTB ^ _BV(PB5));
            if ((PINB & _BV(PB0)) != 0)
                levels[p][i / 8] = static_cast<uint8_t>(levels[p][i / 8] | 1 << (i % 8));
        }
    }
    finish();
}
