// The low-pass filter pins D5 D6 D7 D9 D10 D11 (PD5 PD6 PD7 PB1 PB2 PB3), to a relay board that
// switches a band's filter in between the Si5351's CLK0 and the antenna.
#ifndef AVR_BEACON_FILTER_PINS_H
#define AVR_BEACON_FILTER_PINS_H

#include <stdint.h>

// Makes the six pins outputs, all low.
void filter_pins_init();

// Drives pin k of D5 D6 D7 D9 D10 D11 to bit k of levels, as beacon_filter_pins gives them;
// both ports are written at once each, with interrupts on, as no interrupt writes them.
void filter_pins_set(uint8_t levels);

#endif
