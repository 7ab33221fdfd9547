#include "report.h"

#include "serial.h"

#include "beacon/beacon.h"

#include <avr/pgmspace.h>

namespace {

const char UTC_NAME[] PROGMEM = " UTC";

}  // namespace

const char report_comma[] PROGMEM = ", ";
const char report_seconds[] PROGMEM = " s";

void print_line_end()
{
    serial_print_P(PSTR("\r\n"));
}

void print_line_P(const char *text)
{
    serial_print_P(text);
    print_line_end();
}

void print_error_name(const char *name)
{
    serial_print_P(PSTR("error: "));
    if (name != nullptr && name[0] != '\0') {
        serial_print(name);
        serial_print_P(PSTR(": "));
    }
}

void print_error(const char *name, const char *reason)
{
    print_error_name(name);
    print_line_P(reason);
}

void print_band(uint8_t band)
{
    char name[BEACON_BAND_NAME_SIZE];
    beacon_band_name(band, name);
    serial_print(name);
}

namespace {

// Characters from to from + count of the time's text "2026-12-21 13:52:07": the date and the
// time, the time of day, or its hours and minutes.
void print_part(const utc_time &t, uint8_t from, uint8_t count)
{
    char text[19];
    utc_format_time(&t, text);
    serial_write(text + from, count);
}

// The same characters of second's time, then " UTC".
void print_utc(uint32_t second, uint8_t from, uint8_t count)
{
    utc_time t;
    utc_time_of(second, &t);
    print_part(t, from, count);
    serial_print_P(UTC_NAME);
}

}  // namespace

void print_date_time(const utc_time &t)
{
    print_part(t, 0, 19);
}

void print_time(uint32_t second, bool with_date)
{
    if (with_date)
        print_utc(second, 0, 19);
    else
        print_utc(second, 11, 8);
}

// Not inlined: its callers are smaller with the call (measured).
__attribute__((noinline)) void print_slot(uint32_t slot, bool utc)
{
    if (utc) {
        print_utc(slot, 11, 5);
    } else {
        serial_print_P(PSTR("minute "));
        serial_print_uint(slot / 60);
    }
}

// Split by 32-bit steps: every frequency the chip makes is below 2^32 Hz, so the quotient by
// 1000 fits, and one 64-bit division does it.
void print_millihertz(uint64_t millihz)
{
    const uint32_t hz = static_cast<uint32_t>(millihz / 1000);
    const uint16_t fraction = static_cast<uint16_t>(millihz - uint64_t{hz} * 1000);
    serial_print_uint(hz);
    serial_put('.');
    serial_put(static_cast<char>('0' + fraction / 100));
    serial_print_2(static_cast<uint8_t>(fraction % 100));
}
