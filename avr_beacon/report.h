// What the beacon says on the UART, in its own words: times, frequencies, reasons. Every line
// ends in CR LF.
#ifndef AVR_BEACON_REPORT_H
#define AVR_BEACON_REPORT_H

#include "utc/utc.h"

#include <stdint.h>

// Texts said in more than one room, once in program memory: ", " between the parts of a line,
// " s" after seconds.
extern const char report_comma[];
extern const char report_seconds[];

void print_line_end();

// A text in program memory, then the line's end.
void print_line_P(const char *text);

// "error: " and a reason in program memory, with the setting's name (in RAM) and ": " before
// it unless name is 0 or "", then the line's end.
void print_error(const char *name, const char *reason);
// "error: " and the name and ": ", for an error said in more pieces.
void print_error_name(const char *name);

// A band's name, such as "20m".
void print_band(uint8_t band);

// "2026-12-21 13:52:07".
void print_date_time(const utc_time &t);

// A UTC time, " UTC" after it: with its date when with_date, as from an RTC that a user sets
// and checks; else the time of day, as from a GPS receiver, whose date is not ours to doubt.
void print_time(uint32_t second, bool with_date);

// A slot by its minute: "13:52 UTC", or, on a clock without UTC, "minute 12" counted from
// its start.
void print_slot(uint32_t slot, bool utc);

// A frequency in mHz as hertz with three decimals: "14097097.803".
void print_millihertz(uint64_t millihz);

#endif
