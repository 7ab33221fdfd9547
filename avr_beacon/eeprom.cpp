#include "eeprom.h"

#include "clock.h"

#include <avr/interrupt.h>
#include <avr/io.h>

bool eeprom_busy()
{
    return (EECR & _BV(EEPE)) != 0;
}

void eeprom_read(uint16_t address, uint8_t *data, uint8_t count)
{
    for (uint8_t i = 0; i < count; ++i) {
        EEAR = address + i;
        EECR = _BV(EERE);
        data[i] = EEDR;
    }
}

// EEPE must follow EEMPE within four cycles, so no interrupt may come between them. EEPM 00:
// erase and write in one operation. EERIE asks for the ready interrupt, which ends the loop's
// sleep as the byte is done.
void eeprom_write(uint16_t address, uint8_t value)
{
    EEAR = address;
    EEDR = value;
    const uint8_t sreg = SREG;
    cli();
    EECR = _BV(EERIE) | _BV(EEMPE);
    EECR = _BV(EERIE) | _BV(EEMPE) | _BV(EEPE);
    SREG = sreg;
}

// Pending while EEPE is clear and EERIE set: it clears EERIE, once.
ISR(EE_READY_vect)
{
    EECR &= static_cast<uint8_t>(~_BV(EERIE));
    clock_wake();
}
