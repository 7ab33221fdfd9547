/* WSPR beacon encoder: packs a standard message (callsign, four-character Maidenhead
   locator, power in dBm) into the 50-bit WSPR message and codes it into the 162
   channel symbols, each the tone number 0 to 3 of the four-tone signal.

     uint8_t coded[WSPR_SYMBOL_COUNT], symbols[WSPR_SYMBOL_COUNT];
     wspr_fec(wspr_message("QA7XYZ", "JN39WE", 27), coded);
     wspr_interleave(coded, symbols);
     wspr_add_sync(symbols);

   Every function keeps no state, allocates nothing, cannot fail and writes only the
   caller's buffers, so all of them are re-entrant. The header reads as C11 and as C++11
   and later; the functions have C linkage.

   On AVR the two byte tables, wspr_bitrev_lut and WSPR_SYNC, live in program memory:
   read an entry there with avr-libc's pgm_read_byte(&WSPR_SYNC[i]), not WSPR_SYNC[i]. */
#ifndef WSPR_WSPR_H
#define WSPR_WSPR_H

#include <stdint.h>

#ifdef __AVR__
#define WSPR_PROGMEM __attribute__((__progmem__))
#else
#define WSPR_PROGMEM
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Bits in a WSPR message: a 28-bit callsign number above a 22-bit locator-and-power
       number. */
    WSPR_MESSAGE_BITS = 50,
    /* Coded bits per message, which is also the number of channel symbols. */
    WSPR_SYMBOL_COUNT = 162
};

/* Callsign character code of c: '0'-'9' give 0-9, 'A'-'Z' and 'a'-'z' give 10-35,
   every other byte (the space included) gives 36. */
uint8_t wspr_call_char(char c);

/* Locator character code of c: '0'-'9' give 0-9, 'A'-'R' and 'a'-'r' give 0-17,
   every other byte gives 9. */
uint8_t wspr_loc_char(char c);

/* dbm limited to at most 60; lower values pass unchanged, without rounding to the
   protocol's listed levels. */
uint8_t wspr_power(uint8_t dbm);

/* The WSPR message for callsign call (exactly six characters read: a space-padded
   callsign with its digit in position 3, such as " K1AB "), locator (its first four
   characters read: two letters A-R, two digits) and power dbm (above 60 counts as 60).
   Bits 49-22 hold the callsign number and bits 21-0 the locator-and-power number;
   bits 63-50 are 0 when every character is within its position's class. */
uint64_t wspr_message(const char *call, const char *locator, uint8_t dbm);

/* Parity of x: the exclusive OR of its 32 bits, 0 or 1. */
uint8_t wspr_parity32(uint32_t x);

/* Writes the WSPR_SYMBOL_COUNT convolutionally coded bits (each 0 or 1) of message to
   coded, in code order. Message bit 49 is coded first; bits 63-50 are ignored. */
void wspr_fec(uint64_t message, uint8_t *coded);

/* b with its bit order reversed: bit k moves to bit 7 - k. */
uint8_t wspr_reverse_bits(uint8_t b);

/* Copies the WSPR_SYMBOL_COUNT entries of coded into channel in transmission order,
   writing every entry of channel once. The two buffers must not overlap. */
void wspr_interleave(const uint8_t *coded, uint8_t *channel);

/* Turns the WSPR_SYMBOL_COUNT coded bits in channel, in place, into channel symbols:
   entry i becomes 2 * bit + WSPR_SYNC[i], so 0 to 3 when every entry held 0 or 1. */
void wspr_add_sync(uint8_t *channel);

/* Taps of the code's two generator polynomials over the 32-bit shift register, whose
   bit 0 holds the newest message bit: coded bit 2i is the parity of the register
   masked with WSPR_FEC_TAPS1 after step i, coded bit 2i + 1 that with WSPR_FEC_TAPS2. */
extern const uint32_t WSPR_FEC_TAPS1;
extern const uint32_t WSPR_FEC_TAPS2;

/* Entry i is wspr_reverse_bits(i). In program memory on AVR. */
extern const uint8_t wspr_bitrev_lut[256] WSPR_PROGMEM;

/* The protocol's synchronisation vector, one bit (0 or 1) per symbol in transmission
   order. In program memory on AVR. */
extern const uint8_t WSPR_SYNC[WSPR_SYMBOL_COUNT] WSPR_PROGMEM;

#ifdef __cplusplus
}
#endif

#endif
