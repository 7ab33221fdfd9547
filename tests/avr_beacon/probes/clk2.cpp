// The Si5351's CLK2 set to 25 MHz * (32 + 3/7) / (300 + 2/5) / 2 from PLL B and counted on T0
// over 16,000,000 cycles; then PLL B set to a VCO above 900 MHz.
#include "probe.h"

uint32_t window_start, window_end;
uint32_t count_start, count_end;

namespace {

// Each overflow stands for 256 edges on T0.
volatile uint16_t t0_overflows;
constexpr uint8_t SI5351 = 0x60;

uint32_t count_locked()
{
    const uint8_t low = TCNT0;
    uint16_t high = t0_overflows;
    // Needs interrupts off. A pending overflow counts only if low was read after the wrap: with
    // high 2, low 0x05 gives 0x305, but 0xFE stays 0x2FE.
    if ((TIFR0 & _BV(TOV0)) != 0 && low < 0x80)
        ++high;
    return static_cast<uint32_t>(high) << 8 | low;
}

}  // namespace

ISR(TIMER0_OVF_vect)
{
    t0_overflows = t0_overflows + 1;
}

int main()
{
    cycles_start();
    TWSR = 0;
    // With prescaler 1, SCL is 16 MHz / (16 + 2 * 12) = 400 kHz.
    TWBR = 12;
    TWCR = _BV(TWEN);
    static const uint8_t off[] = {0xFF};
    static const uint8_t pll_b[] = {0x00, 0x07, 0x00, 0x0E, 0x36, 0x00, 0x00, 0x06};
    static const uint8_t multisynth_2[] = {0x00, 0x05, 0x10, 0x94, 0x33, 0x00, 0x00, 0x01};
    static const uint8_t clk2_control[] = {0x2F};
    static const uint8_t reset_b[] = {0x80};
    static const uint8_t clk2_on[] = {0xFB};
    twi_write(SI5351, 3, off, 1);
    twi_write(SI5351, 34, pll_b, 8);
    twi_write(SI5351, 58, multisynth_2, 8);
    twi_write(SI5351, 18, clk2_control, 1);
    twi_write(SI5351, 177, reset_b, 1);
    twi_write(SI5351, 3, clk2_on, 1);

    TCCR0B = _BV(CS02) | _BV(CS01) | _BV(CS00);
    TIMSK0 = _BV(TOIE0);
    wait_until(cycles_now() + 1000);
    cli();
    // Both ends of the window read cycles and then edges with no interrupt between, so the small
    // offset between the two reads is alike.
    window_start = cycles_locked();
    count_start = count_locked();
    sei();
    // The wait may end slightly late, so window_end is read rather than assumed.
    wait_until(window_start + 16000000);
    cli();
    window_end = cycles_locked();
    count_end = count_locked();
    sei();

    // 40 + 0/1: 1 GHz from 25 MHz.
    static const uint8_t too_fast[] = {0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00};
    // Written after count_end is taken, so it cannot alter the count.
    twi_write(SI5351, 34, too_fast, 8);
    finish();
}
