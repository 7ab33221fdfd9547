/* The portable part of a WSPR beacon: its settings and their rules, the band table, the
   settings' EEPROM record, and the console's grammar. A firmware wires these to its pins,
   timers and EEPROM; a host program runs them as they are.

     struct beacon_settings s = built_in;
     struct beacon_answer answer;
     ... for each line that beacon_line_feed assembles:
     switch (beacon_console_line(&s, reader.text, reader.length, &answer)) { ... }

   Every function works only on the caller's structs and buffers and keeps no other state;
   none allocates or uses floating point, and none needs the C library. The settings' rules
   are those of wspr/ and si5351/ for the fields they know, and this library's own for the
   rest, each refusal with its reason from one table. The header reads as C11 and as C++11
   and later; the functions have C linkage. On AVR the tables and the reasons live in
   program memory: read them with pgm_read_byte, print them as flash strings. */
#ifndef BEACON_BEACON_H
#define BEACON_BEACON_H

#include "utc/utc.h"

#include <stdint.h>

#ifdef __AVR__
#define BEACON_PROGMEM __attribute__((__progmem__))
#else
#define BEACON_PROGMEM
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The WSPR bands: a name as the console and the build settings write it, and its dial
   frequency in Hz, the one receivers report. */
enum { BEACON_BAND_COUNT = 16, BEACON_BAND_NAME_SIZE = 7 };
struct beacon_band {
    char name[BEACON_BAND_NAME_SIZE]; /* NUL-terminated, such as "20m" or "60m-eu" */
    uint32_t dial_hz;
};
extern const struct beacon_band beacon_bands[BEACON_BAND_COUNT] BEACON_PROGMEM;

/* The index in beacon_bands of the band named name[0..length) (exactly, lower case), or
   -1. */
int8_t beacon_band_find(const char *name, uint8_t length);

/* The dial frequency of band index band, or 0 for an index past the table. */
uint32_t beacon_band_dial(uint8_t band);

/* Where the beacon's time comes from. */
enum beacon_source {
    BEACON_SOURCE_GPS = 0,  /* a GPS receiver: NMEA and its 1PPS */
    BEACON_SOURCE_RTC = 1,  /* a DS3231 and its 1 Hz */
    BEACON_SOURCE_EDGE = 2  /* falling edges at even minutes */
};

/* A beacon's settings, each as the console names it. */
struct beacon_settings {
    char call[7];           /* the callsign as written, upper case, NUL-terminated */
    char locator[7];        /* 4 or 6 characters, upper case, NUL-terminated */
    uint8_t locator_gps;    /* 1: send the square of the GPS fix instead of locator */
    uint8_t power;          /* dBm */
    uint8_t band;           /* index in beacon_bands */
    uint16_t offset;        /* Hz above the dial */
    uint8_t every;          /* minutes from one transmission to the next */
    uint8_t source;         /* enum beacon_source */
    uint8_t holdover;       /* minutes */
    uint8_t calibrate;      /* 1: measure the crystal against the GPS pulse (source GPS only) */
    uint32_t xtal_hz;
    int32_t correction_ppb;
    uint8_t drive_ma;
};

/* The refusals of this library's own rules: each one's code and its reason, which names the
   setting or the part of the line it is about first. Numbered from 1 in this order. */
#define BEACON_REFUSALS(X)                                                                   \
    X(BEACON_BAND, "band: not a WSPR band; bands: 2200m 630m 160m 80m 60m 60m-eu 40m 30m "   \
                   "20m 17m 15m 12m 10m 6m 4m 2m")                                           \
    X(BEACON_EVERY, "every: must be an even number of minutes from 2 to 60")                 \
    X(BEACON_SOURCE_NAME, "source: must be gps, rtc or edge")                                \
    X(BEACON_HOLDOVER, "holdover: must be 0 to 60 minutes")                                  \
    X(BEACON_SWITCH, "must be on or off")                                                    \
    X(BEACON_NUMBER, "must be a whole number, in digits")                                    \
    X(BEACON_VALUE_MISSING, "needs a value: set NAME VALUE")                                 \
    X(BEACON_SETTING, "no such setting; settings: call locator power band offset every "     \
                      "source holdover calibrate xtal correction drive")                     \
    X(BEACON_COMMAND, "unknown command; commands: show set save defaults time carrier "       \
                      "status")                                                              \
    X(BEACON_LINE_LENGTH, "line: longer than 64 characters")                                 \
    X(BEACON_CARRIER, "carrier: give carrier N, N from 1 to 120 seconds, or carrier off")

#define BEACON_REFUSAL_CODE(code, reason) code,
enum beacon_refusal { BEACON_ACCEPTED = 0, BEACON_REFUSALS(BEACON_REFUSAL_CODE) };
#undef BEACON_REFUSAL_CODE

/* The reason for refusal, or "" for BEACON_ACCEPTED and any value that is no refusal. A
   static string; in program memory on AVR. */
const char *beacon_reason(enum beacon_refusal refusal);

/* The settings' names in show's order, "call" to "drive", and how many there are. */
enum { BEACON_SETTING_COUNT = 12 };
extern const char beacon_setting_names[BEACON_SETTING_COUNT][11] BEACON_PROGMEM;

/* Why a setting, or a whole set of them, is refused: the setting's index in
   beacon_setting_names (or 0xFF when the refusal is about no one setting) and the reason, a
   static string from wspr_reason, si5351_reason, utc_reason or beacon_reason (in program
   memory on AVR). reason is 0 when nothing is refused. */
struct beacon_refused {
    uint8_t setting;
    const char *reason;
};

/* Sets the setting named name[0..name_length) to the text value[0..value_length) (spaces
   around it already taken off), by the rules of that setting: returns a refused with
   reason 0 and *settings changed, or the refusal with *settings untouched. */
struct beacon_refused beacon_set(struct beacon_settings *settings, const char *name,
                                 uint8_t name_length, const char *value, uint8_t value_length);

/* The first refusal of a whole set of settings, in show's order, with reason 0 when every
   setting is accepted. Settings that these rules accept always plan their tones on the
   chip, so no plan is checked. */
struct beacon_refused beacon_check(const struct beacon_settings *settings);

/* show's lines: line index (0, 1, ...) of the settings, "set NAME VALUE" or a "# ..."
   comment, written to text without a terminator; returns its length, or 0 past the last
   line. Sent back as commands, the lines give the same settings. */
enum { BEACON_SHOW_LINE_SIZE = 64 };
uint8_t beacon_show_line(const struct beacon_settings *settings, uint8_t index,
                         char text[BEACON_SHOW_LINE_SIZE]);

/* The console's lines, assembled a byte at a time: a line ends at '\n', with a '\r' before
   it dropped; at most BEACON_LINE_MAX characters, and a longer one is refused whole. */
enum { BEACON_LINE_MAX = 64 };
struct beacon_line_reader {
    char text[BEACON_LINE_MAX];
    uint8_t length;
    uint8_t overflow;
};
void beacon_line_init(struct beacon_line_reader *reader);

enum beacon_line {
    BEACON_LINE_NONE,     /* no line ended with this byte */
    BEACON_LINE_READY,    /* reader->text[0..reader->length) holds a line */
    BEACON_LINE_TOO_LONG  /* a line longer than BEACON_LINE_MAX ended: refused */
};
/* Takes the next byte; any sequence of bytes is safe. After READY or TOO_LONG the next byte
   starts a new line. */
enum beacon_line beacon_line_feed(struct beacon_line_reader *reader, uint8_t byte);

/* What a console line asks. */
enum beacon_command {
    BEACON_COMMAND_NONE,         /* an empty or all-space line, or a comment (its first
                                    other character '#', as show's notes): nothing to
                                    answer */
    BEACON_COMMAND_SHOW,         /* answer with beacon_show_line's lines, then "ok" */
    BEACON_COMMAND_SET,          /* the setting was changed: answer "ok" */
    BEACON_COMMAND_SAVE,         /* write the settings to EEPROM: answer "saved" */
    BEACON_COMMAND_DEFAULTS,     /* the caller puts the built-in settings back: "ok" */
    BEACON_COMMAND_TIME,         /* set the clock to answer->time */
    BEACON_COMMAND_CARRIER,      /* tone 0 for answer->seconds (1 to 120) */
    BEACON_COMMAND_STATUS,       /* answer with a line for each part of the beacon, then "ok" */
    BEACON_COMMAND_CARRIER_OFF,
    BEACON_COMMAND_REFUSED       /* answer "error: " and answer->refused's setting name and
                                    ": " if it has one, then its reason */
};

struct beacon_answer {
    struct beacon_refused refused;
    struct utc_time time;
    uint8_t seconds;
};

/* Reads one console line, line[0..length) without its line end (any bytes): the command
   words and setting names in lower case, words apart by one or more spaces. "set NAME VALUE"
   is applied to *settings here, and nothing else changes them; the other commands are the
   caller's to carry out. Fills *answer as the command says. */
enum beacon_command beacon_console_line(struct beacon_settings *settings, const char *line,
                                        uint8_t length, struct beacon_answer *answer);

/* The settings' EEPROM record, one of two copies: the layout version (byte 0), a
   sequence number (bytes 1-2, little-endian), the settings (little-endian), and a
   CRC-16/CCITT-FALSE of all the bytes before it (the last two, big-endian). Erased EEPROM
   reads 0xFF, which is no layout version. */
enum { BEACON_RECORD_SIZE = 37, BEACON_RECORD_VERSION = 1, BEACON_RECORD_ERASED = 0xFF };

/* The record of settings with sequence number sequence. */
void beacon_record_write(const struct beacon_settings *settings, uint16_t sequence,
                         uint8_t record[BEACON_RECORD_SIZE]);

enum beacon_record {
    BEACON_RECORD_VALID,   /* the settings and the sequence were read */
    BEACON_RECORD_EMPTY,   /* all bytes erased (0xFF): nothing was ever saved there */
    BEACON_RECORD_DAMAGED  /* anything else: another layout, a bad CRC, a refused setting */
};
/* Reads a copy; *settings and *sequence are written only for BEACON_RECORD_VALID. */
enum beacon_record beacon_record_read(const uint8_t record[BEACON_RECORD_SIZE],
                                      struct beacon_settings *settings, uint16_t *sequence);

/* Which of two copies a start uses: the newest valid one by sequence number (the one
   ahead of the other, modulo 2^16), with what each copy held. */
struct beacon_loaded {
    uint8_t copy;  /* 1 or 2, or 0 when neither is valid */
    enum beacon_record state[2];
};
struct beacon_loaded beacon_record_load(const uint8_t copy1[BEACON_RECORD_SIZE],
                                        const uint8_t copy2[BEACON_RECORD_SIZE],
                                        struct beacon_settings *settings);

/* A save writes the copy that the next start would not use (the older, or one that is not
   valid) with the sequence number after the newest's, one byte at a time so that a power
   cut at any byte leaves the old settings or the new ones whole: the version byte is erased
   first, the bytes that differ written, the version byte last. beacon_save_target gives the
   copy (1 or 2) and fills record with what it is to hold; beacon_save_step, from what that
   copy holds now, gives the next byte to write (its offset and value) and returns 1, or
   returns 0 when the copy holds the record. */
uint8_t beacon_save_target(const uint8_t copy1[BEACON_RECORD_SIZE],
                           const uint8_t copy2[BEACON_RECORD_SIZE],
                           const struct beacon_settings *settings,
                           uint8_t record[BEACON_RECORD_SIZE]);
uint8_t beacon_save_step(const uint8_t copy[BEACON_RECORD_SIZE],
                         const uint8_t record[BEACON_RECORD_SIZE], uint8_t *offset,
                         uint8_t *value);

#ifdef __cplusplus
}
#endif

#endif
