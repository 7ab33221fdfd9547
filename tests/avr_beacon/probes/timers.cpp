// The timer flag registers cleared flag by flag, and Timer0 on T0 held by clock select 0 and
// keeping its count through changes of clock select and mode.
#include "probe.h"

// TIFR1 after a write of OCF1A, after SBI of TOV1, after CBI of TOV1; TIFR2 after a write of
// TOV2; TIFR0 after a write of TOV0: the bits TOV and OCFA of each.
uint8_t flags[5];
// TCNT0 after 5 rising edges on T0, then 3 more with the clock stopped, then after the change
// to falling edges, then 2 more, then after the change to CTC mode.
uint8_t counts[5];

namespace {

void pulses(uint8_t n)
{
    for (uint8_t i = 0; i < n; ++i) {
        PIND = _BV(PD4);
        __asm__ volatile("nop\n\tnop\n\tnop\n\tnop");
        PIND = _BV(PD4);
        __asm__ volatile("nop\n\tnop\n\tnop\n\tnop");
    }
}

}  // namespace

int main()
{
    TCCR1B = _BV(CS10);
    OCR1A = 1000;
    constexpr uint8_t both1 = _BV(TOV1) | _BV(OCF1A);
    while ((TIFR1 & both1) != both1) {
    }
    TIFR1 = _BV(OCF1A);
    flags[0] = TIFR1 & both1;
    while ((TIFR1 & both1) != both1) {
    }
    TIFR1 |= _BV(TOV1);
    flags[1] = TIFR1 & both1;
    TIFR1 &= static_cast<uint8_t>(~_BV(TOV1));
    flags[2] = TIFR1 & both1;
    TCCR1B = 0;

    TCCR2B = _BV(CS20);
    OCR2A = 100;
    constexpr uint8_t both2 = _BV(TOV2) | _BV(OCF2A);
    while ((TIFR2 & both2) != both2) {
    }
    TIFR2 = _BV(TOV2);
    flags[3] = TIFR2 & both2;
    TCCR2B = 0;

    TCCR0B = _BV(CS00);
    OCR0A = 100;
    constexpr uint8_t both0 = _BV(TOV0) | _BV(OCF0A);
    while ((TIFR0 & both0) != both0) {
    }
    TIFR0 = _BV(TOV0);
    flags[4] = TIFR0 & both0;

    TCCR0B = 0;
    TCNT0 = 0;
    DDRD |= _BV(PD4);
    TCCR0B = _BV(CS02) | _BV(CS01) | _BV(CS00);
    pulses(5);
    counts[0] = TCNT0;
    TCCR0B = 0;
    pulses(3);
    counts[1] = TCNT0;
    TCCR0B = _BV(CS02) | _BV(CS01);
    counts[2] = TCNT0;
    pulses(2);
    counts[3] = TCNT0;
    OCR0A = 200;
    TCCR0A = _BV(WGM01);
    counts[4] = TCNT0;
    finish();
}
