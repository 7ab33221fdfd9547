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

/* The WSPR bands, each its name as the console and the build settings write it and its dial
   frequency in Hz, the one receivers report, in the order of their indexes. */
#define BEACON_BANDS(X)      \
    X("2200m", 136000)       \
    X("630m", 474200)        \
    X("160m", 1836600)       \
    X("80m", 3568600)        \
    X("60m", 5287200)        \
    X("60m-eu", 5364700)     \
    X("40m", 7038600)        \
    X("30m", 10138700)       \
    X("20m", 14095600)       \
    X("17m", 18104600)       \
    X("15m", 21094600)       \
    X("12m", 24924600)       \
    X("10m", 28124600)       \
    X("6m", 50293000)        \
    X("4m", 70091000)        \
    X("2m", 144489000)
enum { BEACON_BAND_COUNT = 16, BEACON_BAND_NAME_SIZE = 7 };

/* Writes the name of band index band into name, NUL-terminated ("20m", "60m-eu"), and
   returns its length; for an index past the table, "" and 0. */
uint8_t beacon_band_name(uint8_t band, char name[BEACON_BAND_NAME_SIZE]);

/* The index of the band named name[0..length) (exactly, lower case), or -1. */
int8_t beacon_band_find(const char *name, uint8_t length);

/* The dial frequency of band index band, or 0 for an index past the table. */
uint32_t beacon_band_dial(uint8_t band);

/* Where the beacon's time comes from. */
enum beacon_source {
    BEACON_SOURCE_GPS = 0,  /* a GPS receiver: NMEA and its 1PPS */
    BEACON_SOURCE_RTC = 1,  /* a DS3231 and its 1 Hz */
    BEACON_SOURCE_EDGE = 2  /* falling edges at even minutes */
};

/* The band list: at most BEACON_LIST_MOST entries, each a band's index (in BEACON_BANDS) in
   its low four bits and the low-pass filter switched in for it, 0 (none) to
   BEACON_FILTER_MOST, in bits 4 to 6; BEACON_LIST_END after the last. The offsets a random
   offset is drawn from keep the four tones, 4.4 Hz wide, inside 1400 to 1600 Hz. */
enum {
    BEACON_LIST_MOST = 8,
    BEACON_FILTER_MOST = 6,
    BEACON_LIST_END = 0xFF,
    BEACON_OFFSET_RANDOM_LOW = 1403,
    BEACON_OFFSET_RANDOM_HIGH = 1597
};
static inline uint8_t beacon_entry_band(uint8_t entry) { return (uint8_t)(entry & 0x0F); }
/* The mask changes no byte's value; with it avr-gcc shifts in 8 bits, not in an int's 16. */
static inline uint8_t beacon_entry_filter(uint8_t entry) { return (uint8_t)((entry >> 4) & 0x0F); }

/* How the band changes from one transmission to the next. */
enum beacon_hopping {
    BEACON_HOPPING_LIST = 0,        /* each transmission on the next band of the list */
    BEACON_HOPPING_COORDINATED = 1  /* the band the 20-minute cycle gives a slot's minute */
};

/* How a filter is put on the filter pins, D5 D6 D7 D9 D10 D11 (bits 0 to 5 of
   beacon_filter_pins). */
enum beacon_filters {
    BEACON_FILTERS_ONEHOT = 0,  /* filter F drives the F-th pin high, the others low */
    BEACON_FILTERS_BINARY = 1   /* F in binary on D5 (bit 0), D6 (bit 1), D7 (bit 2) */
};

/* A beacon's settings, each as the console names it. */
struct beacon_settings {
    char call[7];           /* the callsign as written, upper case, NUL-terminated */
    char locator[7];        /* 4 or 6 characters, upper case, NUL-terminated */
    uint8_t locator_gps;    /* 1: send the square of the GPS fix instead of locator */
    uint8_t power;          /* dBm */
    uint8_t bands[BEACON_LIST_MOST]; /* the band list, as above: 1 to 8 bands, each once */
    uint8_t hopping;        /* enum beacon_hopping */
    uint8_t percent;        /* 0: every holds; 1 to 100: that share of slots, drawn */
    uint16_t offset;        /* Hz above the dial */
    uint8_t offset_random;  /* 1: each transmission at an offset drawn from 1403 to 1597 */
    uint8_t every;          /* minutes from one transmission to the next */
    uint8_t source;         /* enum beacon_source */
    uint8_t holdover;       /* minutes */
    uint8_t calibrate;      /* 1: measure the crystal against the GPS pulse (source GPS only) */
    uint32_t xtal_hz;
    int32_t correction_ppb;
    uint8_t drive_ma;
    uint8_t filters;        /* enum beacon_filters */
    uint16_t settle_ms;     /* the filter pins in place this long before a slot's second 1 */
};

/* The console's command words, in enum beacon_command's order from BEACON_COMMAND_SHOW. */
#define BEACON_COMMAND_WORDS(X) X("show") X("set") X("save") X("defaults") X("time") X("carrier") X("status")

/* A name as a word of a reason that lists them all, after a space. */
#define BEACON_NAME_WORD(name) " " name
#define BEACON_BAND_WORD(name, dial_hz) " " name

/* How the reasons that list the bands, the settings and the commands begin; the names
   follow, each after a space, up to the reason's end. */
#define BEACON_BANDS_HEAD "band: not a WSPR band; bands:"
#define BEACON_SETTINGS_HEAD "no such setting; settings:"
#define BEACON_COMMANDS_HEAD "unknown command; commands:"

/* The refusals of this library's own rules: each one's code and its reason, which names the
   setting or the part of the line it is about first. Numbered from 1 in this order. */
#define BEACON_REFUSALS(X)                                                                   \
    X(BEACON_BAND, BEACON_BANDS_HEAD BEACON_BANDS(BEACON_BAND_WORD))                          \
    X(BEACON_EVERY, "every: must be an even number of minutes from 2 to 60")                 \
    X(BEACON_SOURCE_NAME, "source: must be gps, rtc or edge")                                \
    X(BEACON_HOLDOVER, "holdover: must be 0 to 60 minutes")                                  \
    X(BEACON_SWITCH, "must be on or off")                                                    \
    X(BEACON_NUMBER, "must be a whole number, in digits")                                    \
    X(BEACON_VALUE_MISSING, "needs a value: set NAME VALUE")                                 \
    X(BEACON_SETTING, BEACON_SETTINGS_HEAD BEACON_SETTING_NAMES(BEACON_NAME_WORD))            \
    X(BEACON_COMMAND, BEACON_COMMANDS_HEAD BEACON_COMMAND_WORDS(BEACON_NAME_WORD))            \
    X(BEACON_LINE_LENGTH, "line: longer than 64 characters")                                 \
    X(BEACON_CARRIER, "carrier: give carrier N, N from 1 to 120 seconds, or carrier off")    \
    X(BEACON_LIST_LENGTH, "bands: give 1 to 8 bands, apart by spaces")                      \
    X(BEACON_LIST_TWICE, "bands: a band may be listed only once")                           \
    X(BEACON_FILTER, "filter: write band:F with F from 0 (none) to 6")                      \
    X(BEACON_HOPPING_NAME, "hopping: must be list or coordinated")                          \
    X(BEACON_PERCENT, "percent: must be 0 (off) to 100")                                    \
    X(BEACON_FILTERS_NAME, "filters: must be onehot or binary")                             \
    X(BEACON_SETTLE, "settle: must be 0 to 1000 ms")

#define BEACON_REFUSAL_CODE(code, reason) code,
enum beacon_refusal { BEACON_ACCEPTED = 0, BEACON_REFUSALS(BEACON_REFUSAL_CODE) };
#undef BEACON_REFUSAL_CODE

/* The reason for refusal, or "" for BEACON_ACCEPTED and any value that is no refusal. A
   static string; in program memory on AVR. */
const char *beacon_reason(enum beacon_refusal refusal);

/* The settings' names in show's order, "call" to "settle", and how many there are; "band"
   is also taken by beacon_set, as "bands" with one band. */
#define BEACON_SETTING_NAMES(X)                                                              \
    X("call") X("locator") X("power") X("bands") X("hopping") X("percent") X("offset")       \
    X("every") X("source") X("holdover") X("calibrate") X("xtal") X("correction") X("drive") \
    X("filters") X("settle")
enum { BEACON_SETTING_COUNT = 16, BEACON_SETTING_NAME_SIZE = 11 };
/* The index of "bands" among them. */
enum { BEACON_SETTING_BANDS = 3 };

/* Writes the name of setting index setting into name, NUL-terminated, and returns its
   length; for an index past the last, "" and 0. */
uint8_t beacon_setting_name(uint8_t setting, char name[BEACON_SETTING_NAME_SIZE]);

/* Why a setting, or a whole set of them, is refused: the setting's index in
   show's order (or 0xFF when the refusal is about no one setting) and the reason, a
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

/* The filter pins for filter (0 to BEACON_FILTER_MOST) by enum beacon_filters: bit k is the
   level of D5 D6 D7 D9 D10 D11's k-th pin. Filter 0 sets them all low. */
uint8_t beacon_filter_pins(uint8_t filters, uint8_t filter);

/* The band of the 20-minute coordinated cycle (repeated from :00, :20 and :40) for a slot
   starting at UTC second second of a day or of any count of seconds from midnight: a band's
   index, or BEACON_LIST_END for an odd minute. */
uint8_t beacon_coordinated_band(uint32_t second);

/* The schedule's own state: the seed of its draws, the turn of list hopping, and how every's
   minutes are counted. The draws are a function of the seed and the window or slot drawn
   for, so asking again for a slot gives the same answer until beacon_schedule_sent moves the
   turn on. */
struct beacon_schedule {
    uint32_t seed;
    uint8_t turn;   /* the index in the band list of the next transmission's band */
    uint8_t by_day; /* every's minutes counted from 00:00 (1, UTC time) or second 0 (0) */
};

/* A seed from the callsign (NUL-terminated, at most 7 bytes read) and the low bits of a
   timer at the time source's first edge, which draws two beacons of the same settings
   apart. */
uint32_t beacon_seed(const char *call, uint16_t timer);

/* A schedule that starts at the list's first band, with seed, by_day as above. */
void beacon_schedule_init(struct beacon_schedule *schedule, uint32_t seed, uint8_t by_day);

/* Whether a slot is sent, or why not. */
enum beacon_slot_state {
    BEACON_SLOT_SENT = 0,
    BEACON_SLOT_EVERY,  /* percent 0: its minute is not one of every's */
    BEACON_SLOT_BAND,   /* coordinated: the cycle's band for its minute is not in the list */
    BEACON_SLOT_WINDOW  /* percent: another slot of its window is drawn, or none is allowed */
};

/* A slot: its start (an even minute, in the clock's seconds), and when sent its band (its
   index), filter, and the offset in Hz of its tone 0 above the dial. */
struct beacon_slot {
    uint32_t start;
    uint8_t band;
    uint8_t filter;
    uint16_t offset;
};

/* What the schedule does with the slot that starts at second start (an even minute; seconds
   counted from 00:00 UTC of a day, or from any midnight): fills *slot with it (band, filter
   and offset also when not sent, where it has them) and returns whether it is sent. The
   settings are accepted ones; nothing is changed. */
enum beacon_slot_state beacon_schedule_slot(const struct beacon_settings *settings,
                                            const struct beacon_schedule *schedule,
                                            uint32_t start, struct beacon_slot *slot);

/* The first sent slot that starts at or after second from: fills *slot, and returns 1; or
   returns 0 when none is sent within a day and a window of it (a coordinated list of bands
   the cycle never gives). */
uint8_t beacon_schedule_next(const struct beacon_settings *settings,
                             const struct beacon_schedule *schedule, uint32_t from,
                             struct beacon_slot *slot);

/* After a slot has been sent: list hopping's next transmission takes the next band. */
void beacon_schedule_sent(const struct beacon_settings *settings,
                          struct beacon_schedule *schedule);

/* The band of the first entry of the band list without a filter (0), as the band's
   index, when another entry has one; or BEACON_LIST_END when every band has a filter
   or none has. Such a band's square wave, rich in harmonics, reaches the antenna as it is,
   which the console says once as the list is set: "# " and the band's name, then
   beacon_unfiltered_note (in program memory on AVR). */
uint8_t beacon_list_unfiltered(const struct beacon_settings *settings);
extern const char beacon_unfiltered_note[] BEACON_PROGMEM;

/* The console's lines, assembled a byte at a time: a line ends at '\n', with a '\r' before
   it dropped; at most BEACON_LINE_MAX characters, and a longer one is refused whole. */
enum { BEACON_LINE_MAX = 64 };
struct beacon_line_reader {
    char text[BEACON_LINE_MAX];
    uint8_t length;
    uint8_t overflow;
};
/* Readies reader for its first line by setting all its bytes to 0: a reader in static
   storage, zeroed at start-up, is ready without the call. */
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
enum { BEACON_RECORD_SIZE = 50, BEACON_RECORD_VERSION = 2, BEACON_RECORD_ERASED = 0xFF };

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
   copy (1 or 2) and fills record with what it is to hold (record may be either copy's
   buffer: both are read before it is written); beacon_save_step, from what that copy holds
   now, gives the next byte to write (its offset and value) and returns 1, or returns 0 when
   the copy holds the record. */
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
