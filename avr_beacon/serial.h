// Text out of USART0 (TX on D1, the Uno's USB serial) at 9600 baud, 8N1, sent from a buffer by
// the data-register-empty interrupt so that the CPU can sleep meanwhile. A write to a full
// buffer waits, asleep, for room.
#ifndef AVR_BEACON_SERIAL_H
#define AVR_BEACON_SERIAL_H

#include <stdint.h>

void serial_init();
void serial_put(char c);
// A NUL-terminated text in RAM.
void serial_print(const char *text);
// A NUL-terminated text in program memory, as PSTR("...") makes.
void serial_print_P(const char *text);
void serial_print_uint(uint32_t value);
// value / 1000 with three decimals: millihertz as hertz.
void serial_print_milli(uint64_t value);

#endif
