// Two falling edges on D8 (ICP1) captured, the first while the core sleeps, the second while it
// runs instructions of two and three cycles.
#include "probe.h"

volatile uint8_t captures;
volatile uint32_t captured_at[2];

ISR(TIMER1_CAPT_vect)
{
    const uint16_t icr = ICR1;
    uint16_t high = overflows;
    if ((TIFR1 & _BV(TOV1)) != 0 && icr < 0x8000)
        ++high;
    if (captures < 2)
        captured_at[captures] = static_cast<uint32_t>(high) << 16 | icr;
    captures = static_cast<uint8_t>(captures + 1);
}

int main()
{
    cycles_start();
    PORTB = _BV(PB0);
    TIFR1 = _BV(ICF1);
    TIMSK1 = _BV(TOIE1) | _BV(ICIE1);
    set_sleep_mode(SLEEP_MODE_IDLE);
    while (captures == 0)
        sleep_mode();
    while (captures < 2) {
        static volatile uint32_t spin;
        spin = spin + 1;
    }
    finish();
}
