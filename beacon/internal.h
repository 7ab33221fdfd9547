// What the library's sources share and its users do not: reads of its tables, which sit in
// program memory on AVR, the finding of a name in them, and the reading of a number.
#ifndef BEACON_INTERNAL_H
#define BEACON_INTERNAL_H

#include "beacon.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

// A byte of a table or a string in BEACON_PROGMEM.
static inline uint8_t beacon_flash_byte(const void *p)
{
#ifdef __AVR__
    return pgm_read_byte(p);
#else
    return *static_cast<const uint8_t *>(p);
#endif
}

// Where byte i of a number, counted from the least significant, sits in a field of size
// bytes as this machine holds it; a number is at most 4 bytes, and a longer field (a text,
// the band list) is in order.
static inline uint8_t beacon_byte_at(uint8_t size, uint8_t i)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<uint8_t>(size <= 4 ? size - 1 - i : i);
#else
    (void)size;
    return i;
#endif
}

// Names, such as the settings' or a list's choices, stand in a flash string of words, each
// after one space, to the string's end: " off on". A word holds no space and no NUL.

// The names of the bands, of the settings and of the commands, in their indexes' order: each
// list stands once, as the end of the reason that gives them all.
const char *beacon_band_words();
const char *beacon_setting_words();
const char *beacon_command_words();

// " off on", indexed by a switch's byte.
extern const char beacon_switch_words[] BEACON_PROGMEM;

// The index of the word of words that text[0..length) is exactly; or 0xFF.
uint8_t beacon_find_word(const char *text, uint8_t length, const char *words);

// The first character of word index of words, which ends at a space or the NUL; or 0 past
// the last word.
const char *beacon_word(const char *words, uint8_t index);

// Reads text[0..length), one or more digits and nothing else (after a '+' or '-' if sign),
// into *value, which stops at 10^9 rather than wrap, so that a huge number meets its
// range's refusal; a negative number as the bits of its int32_t. Returns false, with
// *value untouched, for any other text.
bool beacon_parse_number(const char *text, uint8_t length, bool sign, uint32_t *value);

// The CRC-16/CCITT-FALSE of bytes[0..count) that the EEPROM record ends in; "123456789"
// gives 0x29B1.
uint16_t beacon_crc16(const uint8_t *bytes, uint8_t count);

#endif
