/* A station's fields as people write them, with what the checks must answer: the one copy
   that the unit tests and the firmware runs both check against. Data only; reads as C11
   and as C++11 and later.

   On AVR the tables live in program memory, as the library's own do: copy an entry into
   RAM with avr-libc's memcpy_P before reading it. */
#ifndef WSPR_TESTS_FIELD_CASES_H
#define WSPR_TESTS_FIELD_CASES_H

#include "wspr/wspr.h"

#include <stdint.h>

#ifdef __AVR__
#define FIELD_CASES_PROGMEM __attribute__((__progmem__))
#else
#define FIELD_CASES_PROGMEM
#endif

/* The texts are held in place rather than pointed to, so that on AVR the whole entry stays
   out of RAM. */
typedef struct {
    char written[10];  /* the callsign as written, NUL-terminated */
    uint8_t refusal;   /* what wspr_align_call returns, an enum wspr_refusal */
    char aligned[7];   /* when accepted, the six positions it writes (and a terminator) */
} call_case;

static const call_case CALL_CASES[] FIELD_CASES_PROGMEM = {
    {"K1ABC", WSPR_ACCEPTED, " K1ABC"},
    {"DL3PB", WSPR_ACCEPTED, "DL3PB "},
    {"9A4GE", WSPR_ACCEPTED, "9A4GE "}, /* a digit may come first */
    {"2E0ABC", WSPR_ACCEPTED, "2E0ABC"},
    {"6O0O", WSPR_ACCEPTED, "6O0O  "},
    {"W1AW", WSPR_ACCEPTED, " W1AW "},
    {"g4abc", WSPR_ACCEPTED, " G4ABC"}, /* upper-cased */
    {"QA7XYZ", WSPR_ACCEPTED, "QA7XYZ"},
    {" K1AB ", WSPR_ACCEPTED, " K1AB "}, /* already aligned: stays */
    {" K1AB", WSPR_ACCEPTED, " K1AB "},
    {"K1AB    ", WSPR_ACCEPTED, " K1AB "}, /* trailing spaces ignored */
    {"K12AB", WSPR_ACCEPTED, "K12AB "},    /* the third character is the digit */
    {"K1", WSPR_ACCEPTED, " K1   "},
    {"", WSPR_CALL_EMPTY, ""},
    {"   ", WSPR_CALL_EMPTY, ""},
    {"PJ4/K1ABC", WSPR_CALL_COMPOUND, ""},
    {"K1ABC/P", WSPR_CALL_COMPOUND, ""},
    {"K1-AB", WSPR_CALL_CHARACTER, ""},
    {"K1\xC3\x84", WSPR_CALL_CHARACTER, ""},
    {"KABC", WSPR_CALL_NO_DIGIT, ""},
    {"1", WSPR_CALL_NO_DIGIT, ""},
    {"  K1AB", WSPR_CALL_NO_DIGIT, ""},
    {"K 1AB", WSPR_CALL_SPACE, ""},
    {"K1 AB", WSPR_CALL_SPACE, ""},
    {"K1AB2", WSPR_CALL_SUFFIX_DIGIT, ""},
    {"R1ZAAG", WSPR_CALL_SUFFIX_LENGTH, ""},
    {"K1ABCDE", WSPR_CALL_SUFFIX_LENGTH, ""},
};

typedef struct {
    char written[16];  /* the locator as written, NUL-terminated */
    uint8_t refusal;   /* what wspr_check_locator returns */
} locator_case;

static const locator_case LOCATOR_CASES[] FIELD_CASES_PROGMEM = {
    {"AA00", WSPR_ACCEPTED},
    {"RR99", WSPR_ACCEPTED},
    {"ar09", WSPR_ACCEPTED},
    {"JN39WE", WSPR_ACCEPTED},
    {"jn39we", WSPR_ACCEPTED},
    {"AA00AA", WSPR_ACCEPTED},
    {"RR99XX", WSPR_ACCEPTED},
    {"FN42ax", WSPR_ACCEPTED},
    {"FN42 ", WSPR_ACCEPTED}, /* trailing spaces ignored */
    {"FN42  ", WSPR_ACCEPTED},
    {"JN39WE   ", WSPR_ACCEPTED},
    {"", WSPR_LOCATOR_LENGTH},
    {"    ", WSPR_LOCATOR_LENGTH},
    {"FN4", WSPR_LOCATOR_LENGTH},
    {"FN4 ", WSPR_LOCATOR_LENGTH},
    {"FN42A", WSPR_LOCATOR_LENGTH},
    {"FN42A ", WSPR_LOCATOR_LENGTH},
    {"FN42AAX", WSPR_LOCATOR_LENGTH},
    {" FN42", WSPR_LOCATOR_LENGTH},
    {"JN39WE and more", WSPR_LOCATOR_LENGTH},
    {"SA00", WSPR_LOCATOR_FIELD},
    {"AS00", WSPR_LOCATOR_FIELD},
    {"ZZ99", WSPR_LOCATOR_FIELD},
    {"sa00", WSPR_LOCATOR_FIELD},
    {"FNA2", WSPR_LOCATOR_SQUARE},
    {"FN4A", WSPR_LOCATOR_SQUARE},
    {"FN 2", WSPR_LOCATOR_SQUARE},
    {"FN42YA", WSPR_LOCATOR_SUBSQUARE},
    {"FN42AY", WSPR_LOCATOR_SUBSQUARE},
    {"FN42y0", WSPR_LOCATOR_SUBSQUARE},
    {"FN42 A", WSPR_LOCATOR_SUBSQUARE},
};

/* The powers that a standard message carries, in dBm, as receivers list them: every other
   power from 0 to 60 is refused with WSPR_POWER_LEVEL, and every int outside that range
   with WSPR_POWER_RANGE. */
static const int8_t POWER_LEVELS[] FIELD_CASES_PROGMEM = {
    0, 3, 7, 10, 13, 17, 20, 23, 27, 30, 33, 37, 40, 43, 47, 50, 53, 57, 60,
};

#endif
