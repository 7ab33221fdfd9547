// I2C master on the ATmega328P's TWI (SDA on A4, SCL on A5) at 400 kHz. Each step waits for
// the hardware at most 1 ms, so a missing chip or a bus held low never hangs the caller.
// Needs clock_start.
#ifndef AVR_BEACON_TWI_H
#define AVR_BEACON_TWI_H

#include <stdint.h>

enum twi_result : uint8_t {
    TWI_DONE,      // every byte acknowledged, the bus released with a stop
    TWI_NO_ACK,    // the address or a byte was not acknowledged; stop sent
    TWI_BUS_FAULT  // a step timed out or the bus misbehaved; the TWI was reset
};

void twi_init();

// Writes count bytes of data to registers reg, reg + 1, ... of the device at 7-bit address,
// in one transaction: start, address, reg, the data, stop.
twi_result twi_write(uint8_t address, uint8_t reg, const uint8_t *data, uint8_t count);

// Reads count (1 or more) bytes from registers reg, reg + 1, ... into data: start, address,
// reg, repeated start, address to read, the bytes (each acknowledged but the last), stop.
// data holds the bytes only when the result is TWI_DONE.
twi_result twi_read(uint8_t address, uint8_t reg, uint8_t *data, uint8_t count);

#endif
