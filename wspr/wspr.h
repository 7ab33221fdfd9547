/* WSPR beacon encoder: packs a standard message (callsign, four-character Maidenhead
   locator, power in dBm) into the 50-bit WSPR message and codes it into the 162
   channel symbols, each the tone number 0 to 3 of the four-tone signal.

     uint8_t coded[WSPR_SYMBOL_COUNT], symbols[WSPR_SYMBOL_COUNT];
     wspr_fec(wspr_message("QA7XYZ", "JN39WE", 27), coded);
     wspr_interleave(coded, symbols);
     wspr_add_sync(symbols);

   A beacon's own fields, written as people write them, are checked first, and the
   callsign aligned into its six positions, by wspr_align_call, wspr_check_locator and
   wspr_check_power; each refusal has a reason, wspr_reason.

   Every function keeps no state, allocates nothing and writes only the caller's buffers,
   so all of them are re-entrant; the encoding functions cannot fail. The header reads as
   C11 and as C++11 and later; the functions have C linkage.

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
    WSPR_SYMBOL_COUNT = 162,
    /* Tones of the signal, 0 to 3, evenly spaced upwards from tone 0. */
    WSPR_TONE_COUNT = 4,
    /* The tone spacing, 12000 / 8192 = 375 / 256 Hz = 1.46484375 Hz. */
    WSPR_TONE_SPACING_NUM = 375,
    WSPR_TONE_SPACING_DEN = 256,
    /* The symbol period, 8192 / 12000 s (about 683 ms), the inverse of the spacing: a
       transmission of WSPR_SYMBOL_COUNT symbols lasts 110.592 s. */
    WSPR_SYMBOL_PERIOD_NUM = 8192,
    WSPR_SYMBOL_PERIOD_DEN = 12000
};

/* Callsign character code of c: '0'-'9' give 0-9, 'A'-'Z' and 'a'-'z' give 10-35,
   every other byte (the space included) gives 36, in any locale. */
uint8_t wspr_call_char(char c);

/* Locator character code of c: '0'-'9' give 0-9, 'A'-'R' and 'a'-'r' give 0-17,
   every other byte gives 9, in any locale. */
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

/* Why a beacon's own field cannot go into a standard message: each refusal's code and its
   reason, which names the field. The checks below return WSPR_ACCEPTED (0) or one of
   these codes, numbered from 1 in this order. */
#define WSPR_REFUSALS(X)                                                                   \
    X(WSPR_CALL_EMPTY, "callsign: is empty")                                               \
    X(WSPR_CALL_COMPOUND, "callsign: a compound callsign (with /) needs another message type") \
    X(WSPR_CALL_CHARACTER, "callsign: may hold only letters A to Z, digits and spaces")    \
    X(WSPR_CALL_NO_DIGIT, "callsign: its second or third character must be a digit")       \
    X(WSPR_CALL_SPACE, "callsign: may not hold a space between its characters")            \
    X(WSPR_CALL_SUFFIX_DIGIT, "callsign: only letters may follow its digit")               \
    X(WSPR_CALL_SUFFIX_LENGTH, "callsign: at most three letters may follow its digit")     \
    X(WSPR_LOCATOR_LENGTH, "locator: must have four characters, or six")                   \
    X(WSPR_LOCATOR_FIELD, "locator: its first two characters must be letters A to R")      \
    X(WSPR_LOCATOR_SQUARE, "locator: its third and fourth characters must be digits")      \
    X(WSPR_LOCATOR_SUBSQUARE, "locator: its fifth and sixth characters must be letters A to X") \
    X(WSPR_POWER_RANGE, "power: must be 0 to 60 dBm")                                      \
    X(WSPR_POWER_LEVEL, "power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)") \
    X(WSPR_AUDIO_OFFSET_RANGE, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window")

#define WSPR_REFUSAL_CODE(code, reason) code,
enum wspr_refusal { WSPR_ACCEPTED = 0, WSPR_REFUSALS(WSPR_REFUSAL_CODE) };
#undef WSPR_REFUSAL_CODE

/* Aligns callsign call, written as people write it (NUL-terminated, any case, trailing
   spaces ignored), into the six positions that wspr_message reads: its digit goes to
   position 3, so "K1ABC" gives " K1ABC" and "DL3PB" gives "DL3PB ", in upper case.
   Writes those six characters (no terminator) to aligned and returns WSPR_ACCEPTED, or
   returns the refusal and writes nothing. Reads nothing past call's NUL; aligned may be
   call's own buffer. */
enum wspr_refusal wspr_align_call(const char *call, char *aligned);

/* WSPR_ACCEPTED for a NUL-terminated locator of two letters A-R and two digits,
   optionally followed by two letters A-X, in any case (trailing spaces ignored);
   otherwise the refusal. Reads nothing past the NUL. */
enum wspr_refusal wspr_check_locator(const char *locator);

/* WSPR_ACCEPTED for a power of 0 to 60 dBm whose last digit is 0, 3 or 7, the levels
   that receivers decode as a standard message; otherwise the refusal. */
enum wspr_refusal wspr_check_power(int dbm);

/* WSPR_ACCEPTED for an audio offset of 1400 to 1600 Hz: the signal's centre above the dial
   frequency, within the 200 Hz window where receivers look for it; otherwise the refusal. */
enum wspr_refusal wspr_check_audio_offset(int hz);

/* The frequency of tone 0 in mHz for dial frequency dial_hz and audio offset offset_hz:
   the centre, dial_hz + offset_hz, less 1.5 tone spacings, rounded to the nearest mHz
   (14097097803 for 14095600 Hz and 1500 Hz); 0 if that is not above 0. */
uint64_t wspr_tone0_millihz(uint32_t dial_hz, uint16_t offset_hz);

/* The reason for refusal, such as "callsign: is empty", or "" for WSPR_ACCEPTED and for
   any value that is no refusal. A static string; on AVR it is in program memory, to be
   read with pgm_read_byte or printed with printf_P's "%S". */
const char *wspr_reason(enum wspr_refusal refusal);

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
