// Timer2 counting at F_CPU / 8, 32 and 64; its compare matches A and B in normal mode, OCR2A
// and OCR2B moved on in their handlers; INT1 on falling edges of D3, enabled and not, with its
// flag cleared by a write of 1.
#include "probe.h"

// For each prescaler: Timer1, TCNT2, Timer1, TCNT2 read about 1000 cycles apart.
uint32_t prescaled_cycles[3][2];
uint8_t prescaled_counts[3][2];
// The cycle of TCNT2's reading before OCR2A was set 100 ahead, and of each of 4 matches
// (OCR2A then moved on by 50); the same for B (30).
constexpr uint8_t MATCHES = 4;
uint32_t compare_read[2];
volatile uint32_t compare_at[2][MATCHES];
volatile uint8_t compare_count[2];
// INT1's handler's times; EIFR's INTF1 after an edge with INT1 off, and after a write of 1.
volatile uint32_t int1_at[4];
volatile uint8_t int1_count;
uint8_t int1_flag[2];
uint8_t int1_count_at[2];

ISR(TIMER2_COMPA_vect)
{
    const uint8_t n = compare_count[0];
    compare_at[0][n] = cycles_locked();
    OCR2A = static_cast<uint8_t>(OCR2A + 50);
    compare_count[0] = static_cast<uint8_t>(n + 1);
    if (n + 1 == MATCHES)
        TIMSK2 = 0;
}

ISR(TIMER2_COMPB_vect)
{
    const uint8_t n = compare_count[1];
    compare_at[1][n] = cycles_locked();
    OCR2B = static_cast<uint8_t>(OCR2B + 30);
    compare_count[1] = static_cast<uint8_t>(n + 1);
    if (n + 1 == MATCHES)
        TIMSK2 = 0;
}

ISR(INT1_vect)
{
    const uint8_t n = int1_count;
    if (n < 4)
        int1_at[n] = cycles_locked();
    int1_count = static_cast<uint8_t>(n + 1);
}

int main()
{
    cycles_start();
    set_sleep_mode(SLEEP_MODE_IDLE);
    static const uint8_t selects[] = {_BV(CS21), _BV(CS21) | _BV(CS20), _BV(CS22)};
    for (uint8_t i = 0; i < 3; ++i) {
        TCCR2B = selects[i];
        for (uint8_t j = 0; j < 2; ++j) {
            cli();
            prescaled_cycles[i][j] = cycles_locked();
            prescaled_counts[i][j] = TCNT2;
            sei();
            if (j == 0)
                wait_until(prescaled_cycles[i][0] + 1000);
        }
    }

    TCCR2A = 0;
    TCCR2B = _BV(CS21);
    for (uint8_t k = 0; k < 2; ++k) {
        cli();
        const uint8_t now = TCNT2;
        compare_read[k] = cycles_locked();
        if (k == 0) {
            OCR2A = static_cast<uint8_t>(now + 100);
            TIFR2 = _BV(OCF2A);
            TIMSK2 = _BV(OCIE2A);
        } else {
            OCR2B = static_cast<uint8_t>(now + 100);
            TIFR2 = _BV(OCF2B);
            TIMSK2 = _BV(OCIE2B);
        }
        sei();
        while (compare_count[k] < MATCHES)
            sleep_mode();
    }

    // The harness's edges on D3, at 16 MHz: falling at 5 ms and 7 ms, rising at 6 ms and 8 ms,
    // falling at 10 ms with INT1 off (the flag read at 11 ms, then INT1 on), rising at 12 ms,
    // falling at 13 ms with INT1 off (the flag cleared at 14 ms, then read, then INT1 on).
    DDRD &= static_cast<uint8_t>(~_BV(DDD3));
    PORTD |= _BV(PD3);
    EICRA = _BV(ISC11);
    EIFR = _BV(INTF1);
    EIMSK = _BV(INT1);
    while (int1_count < 2)
        sleep_mode();
    wait_until(9UL * 16000);
    EIMSK = 0;
    wait_until(11UL * 16000);
    int1_flag[0] = EIFR & _BV(INTF1);
    EIMSK = _BV(INT1);
    __asm__ volatile("nop\n\tnop");
    int1_count_at[0] = int1_count;
    EIMSK = 0;
    wait_until(14UL * 16000);
    EIFR = _BV(INTF1);
    int1_flag[1] = EIFR & _BV(INTF1);
    EIMSK = _BV(INT1);
    __asm__ volatile("nop\n\tnop");
    int1_count_at[1] = int1_count;
    finish();
}
