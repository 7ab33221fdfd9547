/* Known answers of the encoder, the one copy that the unit tests, the consumer of the
   installed package and the firmware runs all check against. Data only; reads as C11 and
   as C++11 and later.

   On AVR the table lives in program memory, as the library's own tables do: copy an
   entry into RAM with avr-libc's memcpy_P before reading it. */
#ifndef WSPR_TESTS_KNOWN_ANSWERS_H
#define WSPR_TESTS_KNOWN_ANSWERS_H

#include <stdint.h>

#ifdef __AVR__
#define KNOWN_ANSWERS_PROGMEM __attribute__((__progmem__))
#else
#define KNOWN_ANSWERS_PROGMEM
#endif

/* The fields are held in place rather than pointed to, so that on AVR the whole entry,
   text included, stays out of RAM. */
typedef struct {
    char call[7];          /* six callsign characters, digit third, and a terminator */
    char locator[7];       /* four or six characters and a terminator */
    uint8_t dbm;
    uint64_t message;      /* what wspr_message makes of the three fields */
    uint8_t symbols[162];  /* the channel symbols, tones 0 to 3, in transmission order */
} known_answer;

static const known_answer KNOWN_ANSWERS[] KNOWN_ANSWERS_PROGMEM = {
    /* Message and symbols from an independent reference encoder that agrees with
       published symbol sets. */
    {" Q7AB ", "AA00", 0, 0x3e12535beee40,
     {
         3, 1, 2, 0, 2, 2, 2, 0, 1, 2, 2, 0, 3, 1, 3, 0, 2, 2,  /*   0- 17 */
         3, 0, 2, 3, 0, 3, 3, 1, 1, 0, 2, 0, 0, 0, 0, 0, 1, 0,  /*  18- 35 */
         0, 1, 2, 3, 0, 0, 2, 0, 2, 2, 3, 0, 3, 1, 0, 2, 3, 1,  /*  36- 53 */
         0, 1, 0, 2, 0, 1, 3, 2, 1, 0, 2, 2, 2, 3, 3, 0, 3, 2,  /*  54- 71 */
         1, 0, 1, 2, 1, 2, 2, 1, 0, 0, 1, 0, 1, 1, 0, 2, 0, 3,  /*  72- 89 */
         3, 0, 3, 2, 3, 0, 2, 2, 1, 0, 0, 0, 2, 2, 3, 0, 0, 1,  /*  90-107 */
         0, 0, 3, 1, 3, 0, 1, 3, 0, 0, 3, 1, 2, 1, 0, 0, 2, 1,  /* 108-125 */
         1, 1, 2, 2, 0, 0, 0, 3, 2, 3, 0, 2, 3, 3, 2, 2, 0, 0,  /* 126-143 */
         2, 0, 0, 1, 3, 0, 1, 2, 3, 3, 0, 2, 2, 3, 3, 0, 2, 0,  /* 144-161 */
     }},
    /* Message and symbols from the same reference encoder. */
    {"9Z9ZZZ", "RR99", 60, 0x10e4d4e8059fc,
     {
         1, 3, 0, 2, 2, 0, 0, 0, 1, 2, 2, 2, 1, 1, 3, 2, 0, 2,  /*   0- 17 */
         3, 0, 0, 1, 0, 1, 3, 1, 1, 2, 0, 2, 0, 2, 2, 2, 3, 0,  /*  18- 35 */
         0, 1, 2, 1, 0, 0, 0, 2, 2, 2, 1, 0, 1, 1, 0, 2, 3, 3,  /*  36- 53 */
         0, 1, 0, 2, 2, 1, 3, 0, 1, 0, 2, 2, 0, 1, 1, 2, 3, 2,  /*  54- 71 */
         3, 2, 1, 0, 3, 2, 0, 1, 0, 0, 3, 0, 3, 3, 2, 2, 2, 1,  /*  72- 89 */
         1, 2, 1, 2, 1, 0, 2, 0, 1, 0, 2, 2, 0, 0, 3, 0, 2, 3,  /*  90-107 */
         0, 0, 3, 3, 3, 2, 3, 3, 2, 0, 1, 3, 0, 3, 0, 0, 0, 3,  /* 108-125 */
         1, 1, 0, 2, 0, 0, 0, 3, 0, 3, 2, 2, 1, 1, 0, 0, 2, 2,  /* 126-143 */
         2, 0, 0, 1, 3, 0, 3, 0, 3, 1, 0, 2, 0, 3, 3, 0, 0, 0,  /* 144-161 */
     }},
    /* The built-in beacon message. Its message value is from the same reference encoder
       (its callsign number is also worked by hand in message_test.cpp). Its symbols are
       from an independent model of the encoder, written from the protocol description,
       which reproduces both entries above and agrees with the published first 16 and
       last 8 symbols of this message. */
    {"QA7XYZ", "JN39WE", 27, 0x2c6e4ac5e81db,
     {
         3, 3, 2, 2, 2, 0, 0, 0, 3, 2, 0, 2, 3, 3, 1, 2, 2, 2,  /*   0- 17 */
         3, 0, 2, 1, 2, 1, 3, 3, 3, 0, 2, 2, 2, 0, 2, 2, 1, 2,  /*  18- 35 */
         0, 3, 2, 1, 0, 0, 0, 2, 2, 2, 3, 0, 1, 3, 0, 0, 1, 3,  /*  36- 53 */
         0, 1, 2, 2, 0, 1, 1, 0, 1, 2, 0, 2, 0, 3, 3, 2, 3, 0,  /*  54- 71 */
         3, 2, 1, 0, 1, 0, 2, 3, 2, 2, 1, 0, 1, 1, 2, 2, 0, 3,  /*  72- 89 */
         1, 0, 1, 0, 1, 0, 0, 2, 1, 2, 2, 2, 2, 0, 3, 0, 2, 1,  /*  90-107 */
         2, 2, 1, 1, 1, 2, 1, 3, 0, 0, 1, 3, 0, 3, 0, 2, 2, 1,  /* 108-125 */
         3, 3, 2, 0, 2, 0, 0, 3, 2, 1, 0, 0, 3, 3, 2, 0, 2, 0,  /* 126-143 */
         0, 0, 2, 3, 1, 2, 3, 0, 3, 1, 2, 2, 2, 3, 1, 0, 2, 2,  /* 144-161 */
     }},
};

#endif
