// USART0 at 9600 baud, 8N1. Text goes out on TX (D1, the Uno's USB serial) from a buffer
// sent by the data-register-empty interrupt, so that the CPU can sleep meanwhile; a write to
// a full buffer waits, asleep, for room. Bytes that come in on RX (D0) are taken by the
// receive interrupt into a buffer of their own, to be read at leisure.
#ifndef AVR_BEACON_SERIAL_H
#define AVR_BEACON_SERIAL_H

#include <stdint.h>

void serial_init();
void serial_put(char c);
// Bytes that fit in the transmit buffer now without waiting.
uint8_t serial_room();
// A NUL-terminated text in RAM.
void serial_print(const char *text);
// count characters in RAM, NULs included.
void serial_write(const char *text, uint8_t count);
// A NUL-terminated text in program memory, as PSTR("...") makes.
void serial_print_P(const char *text);
void serial_print_uint(uint32_t value);
// value with its sign, "+12" or "-12" ("+0" for 0).
void serial_print_signed(int32_t value);
// value as two digits, with a leading 0 below 10.
void serial_print_2(uint8_t value);

// Turns the receiver on.
void serial_listen();
// Takes the oldest byte received into *byte; false if none is waiting. A byte received with a
// framing or overrun error comes as 0. Bytes that found the buffer full are dropped. A line
// feed, or a buffer half full, ends clock_sleep.
bool serial_get(uint8_t *byte);

#endif
