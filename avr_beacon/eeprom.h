// The ATmega328P's EEPROM, a byte at a time, without waiting: a write takes about 3.4 ms, in
// which the CPU goes on; a read or a new write must wait until eeprom_busy() is false.
#ifndef AVR_BEACON_EEPROM_H
#define AVR_BEACON_EEPROM_H

#include <stdint.h>

// Whether a write is still being programmed.
bool eeprom_busy();

// Reads count bytes from address on into data; the EEPROM must not be busy.
void eeprom_read(uint16_t address, uint8_t *data, uint8_t count);

// Starts the erase and write of value at address, and ends clock_sleep when it is done; the
// EEPROM must not be busy.
void eeprom_write(uint16_t address, uint8_t value);

#endif
