#include "filter_pins.h"

#include <avr/io.h>

namespace {

constexpr uint8_t ON_D = _BV(PD5) | _BV(PD6) | _BV(PD7);
constexpr uint8_t ON_B = _BV(PB1) | _BV(PB2) | _BV(PB3);

}  // namespace

void filter_pins_init()
{
    filter_pins_set(0);
    DDRD |= ON_D;
    DDRB |= ON_B;
}

void filter_pins_set(uint8_t levels)
{
    // Bits 0 to 2 onto PD5 to PD7, shifted in 8 bits, out of which the higher bits fall.
    PORTD = static_cast<uint8_t>((PORTD & ~ON_D) | static_cast<uint8_t>(levels << PD5));
    PORTB = static_cast<uint8_t>((PORTB & ~ON_B) | (levels >> 3 & 7) << PB1);
}
