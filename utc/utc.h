/* UTC and position for a beacon, from a GPS receiver or a DS3231 real-time clock, kept by a
   microcontroller's timer.

   - utc_nmea_feed reads a receiver's NMEA 0183 sentences a byte at a time and gives what
     each RMC sentence whose checksum holds says: the fix, the UTC second, the position.
   - utc_square gives the four-character Maidenhead square of a position, exactly.
   - utc_ds3231_decode and utc_ds3231_encode read and write a DS3231's time registers.
   - utc_parse_time reads "YYYY-MM-DD HH:MM:SS"; utc_seconds and utc_time_of convert a time
     to and from seconds since 2000-01-01 00:00:00 UTC, the time scale of the rest.
   - struct utc_clock keeps UTC in a timer's ticks from a source's once-a-second edges (a GPS
     receiver's 1PPS, a DS3231's 1 Hz output) and the second the source names for each: it
     trusts a source only after two consecutive seconds, measures the timer's rate against
     the edges, follows them, and runs on at the measured rate when they stop.
   - utc_gate_cycles and utc_crystal_ppb give a crystal's error from a count of a clock made
     from it over whole seconds of UTC.
   - utc_next_slot finds the minute at which the next transmission of a schedule starts.

     struct utc_nmea_reader reader;
     struct utc_rmc rmc;
     utc_nmea_init(&reader);
     ... for each byte the UART receives:
     if (utc_nmea_feed(&reader, byte, &rmc) == UTC_NMEA_RMC && rmc.valid && rmc.has_time)
         utc_clock_label(&clock, rmc.second, timer_now());

   Every function works only on the caller's structs and buffers and keeps no other state;
   none allocates or uses floating point, and none needs the C library. The header reads as
   C11 and as C++11 and later; the functions have C linkage. A struct's fields belong to the
   functions that take it: read them only through those functions. */
#ifndef UTC_UTC_H
#define UTC_UTC_H

#include <stdint.h>

#ifdef __AVR__
#define UTC_PROGMEM __attribute__((__progmem__))
#else
#define UTC_PROGMEM
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Why a time, a register set or a measurement is refused: each refusal's code and its
   reason, which names what is refused first. The functions return UTC_ACCEPTED (0) or one
   of these codes, numbered from 1 in this order. */
#define UTC_REFUSALS(X)                                                                     \
    X(UTC_TIME_SYNTAX, "time: must be written YYYY-MM-DD HH:MM:SS")                         \
    X(UTC_TIME_YEAR, "time: the year must be 2000 to 2099")                                 \
    X(UTC_TIME_DATE, "time: no such day")                                                   \
    X(UTC_TIME_CLOCK, "time: the hour must be 0 to 23, the minutes and seconds 0 to 59")    \
    X(UTC_RTC_REGISTERS, "RTC: its time registers hold no valid time")                      \
    X(UTC_CRYSTAL_NO_EDGES, "crystal: no edges of its clock were counted")                  \
    X(UTC_CRYSTAL_RANGE, "crystal: more than 100 ppm off its nominal frequency")

#define UTC_REFUSAL_CODE(code, reason) code,
enum utc_refusal { UTC_ACCEPTED = 0, UTC_REFUSALS(UTC_REFUSAL_CODE) };
#undef UTC_REFUSAL_CODE

/* The reason for refusal, such as "time: no such day", or "" for UTC_ACCEPTED and for any
   value that is no refusal. A static string; on AVR it is in program memory, to be read with
   pgm_read_byte or printed with printf_P's "%S". */
const char *utc_reason(enum utc_refusal refusal);

/* A UTC time of the years 2000 to 2099; leap seconds (second 60) are not represented. */
struct utc_time {
    uint16_t year;   /* 2000 to 2099 */
    uint8_t month;   /* 1 to 12 */
    uint8_t day;     /* 1 to the month's last */
    uint8_t hour;    /* 0 to 23 */
    uint8_t minute;  /* 0 to 59 */
    uint8_t second;  /* 0 to 59 */
};

/* UTC_ACCEPTED if *t is a time of 2000 to 2099 as above, or the first refusal that applies:
   UTC_TIME_YEAR, UTC_TIME_DATE (month or day), UTC_TIME_CLOCK. */
enum utc_refusal utc_check_time(const struct utc_time *t);

/* Seconds since 2000-01-01 00:00:00 UTC of *t, which utc_check_time accepts. */
uint32_t utc_seconds(const struct utc_time *t);

/* The time of seconds since 2000-01-01 00:00:00 UTC, for any value up to the end of 2099
   (3155759999); later values give a time of 2100 or after, which utc_check_time refuses. */
void utc_time_of(uint32_t seconds, struct utc_time *t);

/* Reads text[0..length), which must be exactly "YYYY-MM-DD HH:MM:SS" (19 characters, digits
   where the pattern has letters), into *t: UTC_ACCEPTED, UTC_TIME_SYNTAX for any other
   text, or utc_check_time's refusal, and *t is then untouched. text need not end in '\0'. */
enum utc_refusal utc_parse_time(const char *text, uint8_t length, struct utc_time *t);

/* Writes *t as "YYYY-MM-DD HH:MM:SS" to text[0..19), without a terminator. */
void utc_format_time(const struct utc_time *t, char text[19]);

/* NMEA 0183: the most characters a sentence has, from its '$' to its line feed. */
enum { UTC_NMEA_MAX_LENGTH = 82 };

/* What an RMC sentence says. */
struct utc_rmc {
    uint8_t valid;         /* 1 for status A (a fix); receivers send V without one */
    uint8_t has_time;      /* 1 if the time is a whole second and the date a day of 2000-2099 */
    uint8_t has_position;  /* 1 if both latitude and longitude are given */
    uint32_t second;       /* the time, in seconds since 2000-01-01 00:00:00 UTC */
    /* The position in units of 1/100000 arc-minute, north and east positive. Digits past the
       fifth decimal of the minutes are dropped, rounding down (south, west) if any is not 0,
       so that a position stays in its square: a border belongs to the square north or east
       of it. */
    int32_t latitude;
    int32_t longitude;
};

/* A reader's state between bytes; start it with utc_nmea_init. The fields are the
   functions' own. */
struct utc_nmea_reader {
    int32_t position[2];   /* the latitude and longitude the fields have given, */
    struct utc_time time;  /* and the time and date */
    uint8_t found;         /* which of them, and what else the fields have shown */
    uint32_t fraction;     /* the field being read: its first five decimals, */
    uint8_t pairs[3];      /* its digits before the point, two by two */
    uint8_t letter;        /* its last character */
    uint8_t place;         /* where its next digit before the point goes, or its characters */
    uint8_t decimals;      /* its digits after the point */
    uint8_t scan;          /* what else its characters showed */
    uint8_t field;         /* the field's index, 0 for the address */
    uint8_t length;        /* the sentence's characters so far, '$' included; 0 outside one */
    uint8_t sum;           /* the XOR of its characters after the '$' up to the '*' */
    uint8_t stage;         /* before or after the '*', its hex digits, a carriage return */
    uint8_t given;         /* the checksum after the '*' */
};

enum utc_nmea {
    UTC_NMEA_NONE,      /* no sentence ended with this byte */
    UTC_NMEA_RMC,       /* an RMC sentence (of any talker) with a correct checksum ended */
    UTC_NMEA_OTHER,     /* another sentence with a correct checksum ended */
    UTC_NMEA_CHECKSUM,  /* a sentence ended whose checksum is wrong or missing */
    UTC_NMEA_GARBLED    /* a sentence was cut off or ran past UTC_NMEA_MAX_LENGTH */
};

void utc_nmea_init(struct utc_nmea_reader *reader);

/* Takes the next byte from the receiver; pass a byte the UART received with an error
   (framing, overrun) as 0. A sentence runs from '$' to a line feed, which may follow a
   carriage return, and its checksum is two hex digits after '*'. It is cut off by another
   '$', by a byte that no sentence holds (outside ' ' to '~'), or by a line feed where the
   sentence cannot end; what it held is dropped. Returns UTC_NMEA_RMC and fills *rmc only
   when an RMC sentence ends with a correct checksum; a field it cannot read leaves its flag
   0. Any sequence of bytes is safe. */
enum utc_nmea utc_nmea_feed(struct utc_nmea_reader *reader, uint8_t byte, struct utc_rmc *rmc);

/* Writes the Maidenhead square of a position (units as in struct utc_rmc) to square[0..4),
   two letters A to R and two digits, without a terminator. A position on a border belongs to
   the square north or east of it; latitude 90 degrees N to the squares below the pole, and
   longitude 180 degrees E to those of 180 degrees W. Values beyond 90 and 180 degrees are
   taken as 90 and 180. */
void utc_square(int32_t latitude, int32_t longitude, char square[4]);

/* The DS3231 real-time clock: its I2C address, registers and the values the beacon uses. */
enum {
    UTC_DS3231_ADDRESS = 0x68,
    UTC_DS3231_TIME = 0x00,       /* seconds, minutes, hours, day, date, month, year */
    UTC_DS3231_TIME_REGISTERS = 7,
    UTC_DS3231_CONTROL = 0x0E,
    UTC_DS3231_STATUS = 0x0F,
    UTC_DS3231_STATUS_OSF = 0x80,  /* the oscillator stopped: the time was lost */
    /* Control: oscillator on, a 1 Hz square wave on SQW (INTCN and RS2:RS1 clear), alarm
       interrupts off. */
    UTC_DS3231_CONTROL_1HZ = 0x00
};

/* The time in the seven registers from UTC_DS3231_TIME, BCD, in 24- or 12-hour mode (bit 6
   of the hours, with bit 5 for PM); UTC_ACCEPTED, or UTC_RTC_REGISTERS for a digit or a field
   out of range, and *t is then untouched. The day of the week and the century bit are not
   read. */
enum utc_refusal utc_ds3231_decode(const uint8_t registers[7], struct utc_time *t);

/* The seven registers for *t, which utc_check_time accepts, in 24-hour mode, with the day of
   the week 1 (Monday) to 7 (Sunday) and the century bit clear. */
void utc_ds3231_encode(const struct utc_time *t, uint8_t registers[7]);

/* A clock kept in ticks of a free-running timer: a 32-bit count that wraps, which the clock
   compares only by differences, so that no span it measures may reach 2^31 ticks. It takes
   every edge of its source, the second the source names for the latest edge, and calls of
   utc_clock_run at least once every 2^30 ticks. The fields are the functions' own. */
struct utc_clock {
    uint32_t rate64;         /* a second of the timer, as measured, in 1/64 ticks */
    uint32_t rate_ticks;     /* and in whole ticks, rate64 / 64 */
    uint32_t anchor;         /* the tick at which anchor_second starts */
    uint32_t anchor_second;
    uint32_t confirmed;      /* the last second confirmed */
    uint32_t edge;           /* the latest edge taken */
    uint32_t next_second;    /* its second, by the edges since the last one named */
    uint32_t base;           /* the confirmed edge that the rate is measured from */
    uint32_t base_second;
    uint8_t rate_span;       /* 1 + log2 of the seconds it was measured over; 0: nominal */
    uint8_t anchor_fraction; /* 1/64 ticks past the anchor to the start */
    uint8_t run;             /* consecutive seconds named that the clock did not follow */
    uint8_t flags;
};

/* Starts a clock with no time, whose timer runs nominal_hz ticks a second (1000 to 2^25)
   until it is measured. */
void utc_clock_init(struct utc_clock *clock, uint32_t nominal_hz);

enum utc_edge {
    UTC_EDGE_NEXT,   /* a second, within 2 %, after the last edge taken */
    UTC_EDGE_GAP,    /* a whole number of seconds after it, the edges in between missed */
    UTC_EDGE_FIRST,  /* the first edge, or one at no whole number of seconds after the last:
                        the edges are counted from it anew */
    UTC_EDGE_EXTRA   /* within 0.98 s of the last edge taken (a glitch, a bounce): ignored */
};

/* An edge of the source at tick: the start of a second by the source's clock. Seconds are
   measured with the timer's rate, the nominal one until it is measured. */
enum utc_edge utc_clock_edge(struct utc_clock *clock, uint32_t tick);

enum utc_label {
    UTC_LABEL_FOLLOWED,  /* the edge starts that second as the clock reckons it, within 2 %
                            of a second: the clock runs from the edge */
    UTC_LABEL_SET,       /* the clock took its time from the edges: it had no time, or the
                            source has named another time consistently for
                            UTC_CLOCK_JUMP_SECONDS */
    UTC_LABEL_COUNTED,   /* consistent with the edges before, not yet enough to set the clock */
    UTC_LABEL_REFUSED    /* no edge to name: the latest is already named or more than a
                            second old; or a second that the edges since the last one named
                            do not make it (the count starts again from this edge) */
};

/* A clock with a time moves to another only after this many consecutive seconds of it. */
enum { UTC_CLOCK_JUMP_SECONDS = 10 };

/* The source names second (seconds since 2000-01-01 00:00:00 UTC) as the start of its
   latest edge; now is the tick at which the name was received. A clock without a time sets
   it once two consecutive edges, a second apart within 2 %, have been named with
   consecutive seconds. */
enum utc_label utc_clock_label(struct utc_clock *clock, uint32_t second, uint32_t now);

/* Keeps the clock's reckoning current at tick now: with no edges it counts on in seconds of
   the measured rate. */
void utc_clock_run(struct utc_clock *clock, uint32_t now);

/* While hold is 1, the clock does not move to another time (UTC_LABEL_SET waits, counted,
   until hold is 0); it still follows edges that agree with it. For a transmission. */
void utc_clock_hold(struct utc_clock *clock, uint8_t hold);

/* Sets the clock: second starts at tick. It then has a time, as if the source had set it. */
void utc_clock_set(struct utc_clock *clock, uint32_t tick, uint32_t second);

/* Forgets the time, the edges and their count; the measured rate stays. */
void utc_clock_forget(struct utc_clock *clock);

/* 1 if the clock has a time. */
uint8_t utc_clock_has_time(const struct utc_clock *clock);

/* The second in progress at tick now, by the clock's reckoning; meaningless without a time.
   now must be within a minute of the clock's last utc_clock_run. */
uint32_t utc_clock_second(const struct utc_clock *clock, uint32_t now);

/* The last second the source confirmed (UTC_LABEL_FOLLOWED or UTC_LABEL_SET, or
   utc_clock_set's), by which a caller judges how long the clock has run on by itself. */
uint32_t utc_clock_confirmed(const struct utc_clock *clock);

/* The tick at which the time second + num / den s begins (num < den), by the last edge
   followed and the measured rate, rounded to the nearest tick. second must lie within a
   minute of the clock's reckoning at its last utc_clock_run; meaningless without a time. */
uint32_t utc_clock_tick(const struct utc_clock *clock, uint32_t second, uint32_t num,
                        uint32_t den);

/* The timer's ticks per second as measured against the edges, times 64 (the nominal rate
   times 64 until a measurement). */
uint32_t utc_clock_rate64(const struct utc_clock *clock);

/* The start, in seconds since 2000-01-01 00:00:00 UTC, of the first slot at or after second:
   a minute whose count of minutes (from 00:00 UTC of its day when by_day is 1, from second 0
   when it is 0) is a multiple of every_minutes (1 to 255). */
uint32_t utc_next_slot(uint32_t second, uint8_t every_minutes, uint8_t by_day);

/* The cycles of a counted clock between two edges, in 1/256 cycle: its count was read at
   count_start, late_start CPU cycles after the first edge, and at count_end, late_end CPU
   cycles after the second (counts and lateness taken modulo 2^32 and 2^16); the lateness is
   taken back out at counted_hz cycles per cpu_hz CPU cycles. */
uint64_t utc_gate_cycles(uint32_t count_start, uint16_t late_start, uint32_t count_end,
                         uint16_t late_end, uint32_t counted_hz, uint32_t cpu_hz);

/* The error in parts per billion, rounded to the nearest, of a clock whose nominal frequency
   is nominal_hz and which made cycles_q8 / 256 cycles in seconds whole seconds (1 to 1024;
   nominal_hz up to 2^24): UTC_ACCEPTED and *ppb, UTC_CRYSTAL_NO_EDGES for fewer than half
   the nominal cycles, or UTC_CRYSTAL_RANGE beyond 100 ppm; *ppb is then untouched. */
enum utc_refusal utc_crystal_ppb(uint64_t cycles_q8, uint32_t seconds, uint32_t nominal_hz,
                                 int32_t *ppb);

#ifdef __cplusplus
}
#endif

#endif
