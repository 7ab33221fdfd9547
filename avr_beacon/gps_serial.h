// A GPS receiver's NMEA on D3, received in software: 8N1 at 9600 or 4800 baud, idle high.
//
// INT1 finds a start bit by its falling edge; its handler turns INT1 off and sets Timer2's
// compare A to the start bit's middle, where the compare handler checks that the line is still
// low (a glitch shorter than half a bit is ignored, and INT1 is armed again), then takes each
// data bit, LSB first, and the stop bit in its middle, and arms INT1 again at once, so that a
// frame that follows with no idle time is found. Timer2 runs all the time, in idle sleep too,
// at F_CPU / 8 (9600 baud) or F_CPU / 32 (4800 baud), a bit being 208 or 104 of its ticks.
//
// Timing budget. The start bit is checked at least half a bit after its edge (a half bit of
// the sender's being up to 1 % more CPU cycles, and the check can only come later), so that a
// glitch shorter than half a bit is ignored; the check must also come before the bit's end.
// Data bit and stop bit k (1 to 9) are sampled at
//   (k + 1/2) T (1 + e) - A + L + S
// after the edge, T the bit time, e the CPU clock's error, L how late other handlers made
// INT1's handler, S how late they made this sample's, and A = 20 us. The delays are only ever
// late, so the samples are aimed A ahead of the middle: for L and S each from 0 to 20 us they
// spread about it. With |e| up to 1 %, the drift over 9.5 bits is 9.9 us at 9600 baud (19.8 us
// at 4800); a frame comes in whole while L + S stays below 50 us at 9600 baud (the start bit's
// check the tightest) and 100 us at 4800, and early samples keep 22 us (64 us) from their bit's
// start. The handlers' own fixed cycles, from the edge or the compare's flag to their reads of
// Timer2 and of the pin, are taken off, and a bit is a whole number of Timer2 ticks (the
// rounding moves the stop bit's sample by under 2 us at 9600 baud and 4 us at 4800).
//
// Frames back to back: INTF1, which notes the data bits' falling edges while INT1 is off, is
// cleared at the last data bit's sample, so that a start bit that comes before the stop bit's
// handler has armed INT1 is still found; after a low stop bit it is cleared again, the edge into
// that stop bit being no start bit.
//
// The handlers, with the interrupt's response and the return: INT1 49 cycles; a sample about
// 85 cycles, the stop bit's with the byte stored about 115: a few us each at 16 MHz, about 10
// samples a byte.
#ifndef AVR_BEACON_GPS_SERIAL_H
#define AVR_BEACON_GPS_SERIAL_H

#include <stdbool.h>
#include <stdint.h>

// Starts receiving on D3 (an input with its pull-up) at baud, 9600 or 4800, from the next
// falling edge. Takes INT1 and Timer2; leaves INT0's sense and enable as they are. Interrupts
// are to be enabled by the caller.
void gps_serial_init(uint32_t baud);

// Takes the oldest byte received into *byte; false if none is waiting. A byte with a low stop
// bit comes as 0; bytes that found the 64-byte buffer full are dropped. A line feed, or a
// buffer half full, ends clock_sleep.
bool gps_serial_get(uint8_t *byte);

// Frames received (all of them, framing errors and dropped bytes included), those with a low
// stop bit, and those dropped for a full buffer; each count wraps at 65536.
struct gps_serial_counts {
    uint16_t bytes;
    uint16_t framing_errors;
    uint16_t dropped;
};
void gps_serial_counts(struct gps_serial_counts *out);

#endif
