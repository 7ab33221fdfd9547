#include "utc.h"

#include <stddef.h>

#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

// Days of each month of a common year, January first.
static const uint8_t MONTH_DAYS[12] UTC_PROGMEM = {
    31, 28, 31, 30, 31, 30,
    31, 31, 30, 31, 30, 31,
};

// Of the years 2000 to 2199, which are all this calendar meets: 2000 is a leap year, 2100 is
// not.
static bool is_leap(uint16_t year)
{
    return year % 4 == 0 && year != 2100;
}

// month is 1 to 12.
static uint8_t days_in_month(uint16_t year, uint8_t month)
{
    if (month == 2 && is_leap(year))
        return 29;
#ifdef __AVR__
    return pgm_read_byte(&MONTH_DAYS[month - 1]);
#else
    return MONTH_DAYS[month - 1];
#endif
}

enum utc_refusal utc_check_time(const struct utc_time *t)
{
    if (static_cast<uint16_t>(t->year - 2000) > 99)
        return UTC_TIME_YEAR;
    // Day 0 is 255 less one.
    if (static_cast<uint8_t>(t->month - 1) > 11 || static_cast<uint8_t>(t->day - 1) >= days_in_month(t->year, t->month))
        return UTC_TIME_DATE;
    if (t->hour > 23 || t->minute > 59 || t->second > 59)
        return UTC_TIME_CLOCK;
    return UTC_ACCEPTED;
}

// Days from 2000-01-01 to the date of *t.
static uint16_t days_of(const struct utc_time *t)
{
    const uint16_t years = static_cast<uint16_t>(t->year - 2000);
    // The leap years before this one: 2000, 2004, ...
    uint16_t days = static_cast<uint16_t>(years * 365 + (years + 3) / 4 + t->day - 1);
    for (uint8_t m = 1; m < t->month; ++m)
        days = static_cast<uint16_t>(days + days_in_month(t->year, m));
    return days;
}

uint32_t utc_seconds(const struct utc_time *t)
{
    // The minutes of the day fit 16 bits: two 32-bit products, not three.
    const uint16_t minutes = static_cast<uint16_t>(t->hour * 60 + t->minute);
    return (days_of(t) * uint32_t{1440} + minutes) * 60 + t->second;
}

void utc_time_of(uint32_t seconds, struct utc_time *t)
{
    // Fewer than 2^16 days in 32 bits of seconds, and 1440 minutes in a day.
    uint16_t days = static_cast<uint16_t>(seconds / 86400);
    const uint32_t of_day = seconds % 86400;
    const uint16_t minutes = static_cast<uint16_t>(of_day / 60);
    t->second = static_cast<uint8_t>(of_day % 60);
    t->minute = static_cast<uint8_t>(minutes % 60);
    t->hour = static_cast<uint8_t>(minutes / 60);
    uint16_t year = 2000;
    for (;;) {
        const uint16_t length = is_leap(year) ? 366 : 365;
        if (days < length)
            break;
        days = static_cast<uint16_t>(days - length);
        ++year;
    }
    uint8_t month = 1;
    for (;;) {
        const uint8_t length = days_in_month(year, month);
        if (days < length)
            break;
        days = static_cast<uint16_t>(days - length);
        ++month;
    }
    t->year = year;
    t->month = month;
    t->day = static_cast<uint8_t>(days + 1);
}

// The number written by count digits at text, or NOT_DIGITS if a character there is not a
// digit: four digits are at most 9999.
static const uint16_t NOT_DIGITS = 0xFFFF;
static uint16_t number_at(const char *text, uint8_t count)
{
    uint16_t value = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t digit = static_cast<uint8_t>(text[i] - '0');
        if (digit > 9)
            return NOT_DIGITS;
        value = static_cast<uint16_t>(value * 10 + digit);
    }
    return value;
}

// The separator before part i (0 to 4) of the month, day, hour, minute and second in
// "YYYY-MM-DD HH:MM:SS".
static char separator_before(uint8_t i)
{
    return i < 2 ? '-' : i == 2 ? ' ' : ':';
}

static_assert(offsetof(struct utc_time, second) == offsetof(struct utc_time, month) + 4, "the parts after the year are adjacent bytes");

enum utc_refusal utc_parse_time(const char *text, uint8_t length, struct utc_time *t)
{
    if (length != 19)
        return UTC_TIME_SYNTAX;
    struct utc_time read;
    read.year = number_at(text, 4);
    if (read.year == NOT_DIGITS)
        return UTC_TIME_SYNTAX;
    // The month, day, hour, minute and second, the bytes that follow the year in the struct,
    // each after its separator: one loop, as utc_format_time writes them.
    uint8_t *part = reinterpret_cast<uint8_t *>(&read) + offsetof(struct utc_time, month);
    for (uint8_t i = 0; i < 5; ++i) {
        const char *at = text + 4 + 3 * i;
        const uint16_t value = number_at(at + 1, 2);
        if (at[0] != separator_before(i) || value == NOT_DIGITS)
            return UTC_TIME_SYNTAX;
        part[i] = static_cast<uint8_t>(value);
    }
    const enum utc_refusal refusal = utc_check_time(&read);
    if (refusal == UTC_ACCEPTED)
        *t = read;
    return refusal;
}

// Writes the last two decimal digits of value to text[0..2).
static void two_digits(char *text, uint16_t value)
{
    text[0] = static_cast<char>('0' + value / 10 % 10);
    text[1] = static_cast<char>('0' + value % 10);
}

void utc_format_time(const struct utc_time *t, char text[19])
{
    const uint16_t year = t->year;
    two_digits(text, static_cast<uint16_t>(year / 100));
    two_digits(text + 2, year);
    // Then the month, day, hour, minute and second, bytes that follow the year in the struct
    // in that order, each after its separator: one loop over them, which an 8-bit core does
    // in far less code than field by field.
    const uint8_t *part = reinterpret_cast<const uint8_t *>(t) + offsetof(struct utc_time, month);
    for (uint8_t i = 0; i < 5; ++i) {
        char *at = text + 4 + 3 * i;
        at[0] = separator_before(i);
        two_digits(at + 1, part[i]);
    }
}

// The value of a BCD byte, or 255 for a nibble above 9.
static uint8_t from_bcd(uint8_t bcd)
{
    const uint8_t high = bcd >> 4, low = bcd & 0x0F;
    return high > 9 || low > 9 ? 255 : static_cast<uint8_t>(high * 10 + low);
}

static uint8_t to_bcd(uint8_t value)
{
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

// DS3231 hours register: bit 6 set selects 12-hour mode, where bit 5 is PM and bits 4-0 the
// hour 1 to 12; in 24-hour mode bits 5-0 are the hour 0 to 23. Bit 7 reads as 0.
static const uint8_t HOURS_12 = 0x40, HOURS_PM = 0x20;
// Month register: bit 7 is the century bit, which the beacon does not use.
static const uint8_t MONTH_CENTURY = 0x80;

enum utc_refusal utc_ds3231_decode(const uint8_t registers[7], struct utc_time *t)
{
    // A register bit that the chip reads as 0 makes the digit above 9 or the field out of
    // range, so a garbled read is refused along with a time never set. A digit above 9 reads
    // as 255, beyond every field, the year 2255 too, so the time's check refuses it.
    struct utc_time read;
    read.second = from_bcd(registers[0]);
    read.minute = from_bcd(registers[1]);
    const uint8_t hours = registers[2];
    if (hours & HOURS_12) {
        const uint8_t hour = from_bcd(hours & static_cast<uint8_t>(~(HOURS_12 | HOURS_PM)));
        if (hour < 1 || hour > 12)
            return UTC_RTC_REGISTERS;
        // 12 AM is midnight, 12 PM noon.
        read.hour = static_cast<uint8_t>(hour % 12 + ((hours & HOURS_PM) ? 12 : 0));
    } else {
        read.hour = from_bcd(hours);
    }
    read.day = from_bcd(registers[4]);
    read.month = from_bcd(registers[5] & static_cast<uint8_t>(~MONTH_CENTURY));
    read.year = static_cast<uint16_t>(2000 + from_bcd(registers[6]));
    if (utc_check_time(&read) != UTC_ACCEPTED)
        return UTC_RTC_REGISTERS;
    *t = read;
    return UTC_ACCEPTED;
}

static_assert(offsetof(struct utc_time, month) == 2 && offsetof(struct utc_time, second) == 6, "the year's two bytes, then the month to the second");

void utc_ds3231_encode(const struct utc_time *t, uint8_t registers[7])
{
    // 2000-01-01 was a Saturday, day 6 of the ISO week that starts on Monday; 1 to 7 read
    // the same in BCD.
    const uint8_t weekday = static_cast<uint8_t>((days_of(t) + 5u) % 7 + 1);
    // Registers 0 to 2 are the second, minute and hour, bytes 6 to 4 of the struct, and 4
    // and 5 the day and month, bytes 3 and 2: one loop, which an 8-bit core does in far less
    // code than register by register.
    const uint8_t *part = reinterpret_cast<const uint8_t *>(t);
    for (uint8_t i = 0; i < 7; ++i) {
        const uint8_t value = i == 3 ? weekday : i == 6 ? static_cast<uint8_t>(t->year - 2000) : part[6 - i + (i > 3)];
        registers[i] = to_bcd(value);
    }
}

uint32_t utc_next_slot(uint32_t second, uint8_t every_minutes, uint8_t by_day)
{
    const uint16_t every = every_minutes != 0 ? every_minutes : 1;
    const uint16_t day_minutes = 1440;
    // The first whole minute at or after second, and its count of minutes: since second 0,
    // or in its day.
    uint32_t minute = second / 60;
    if (second % 60 != 0)
        ++minute;
    const uint16_t of_day = static_cast<uint16_t>(minute % day_minutes);
    const uint16_t late = by_day ? of_day % every : static_cast<uint16_t>(minute % every);
    // Up to the next multiple of every; past the day's last slot, the next is the next day's
    // 00:00.
    uint16_t up = late != 0 ? static_cast<uint16_t>(every - late) : 0;
    if (by_day && of_day + up > day_minutes)
        up = static_cast<uint16_t>(day_minutes - of_day);
    return (minute + up) * 60;
}

// Each reason is an array of its own, and so is the table of them, so that on AVR all of
// it sits in program memory: a string literal, or a switch turned into a jump table,
// would be copied into RAM at start-up there.
#define UTC_REASON_ARRAY(code, reason) static const char code##_REASON[] UTC_PROGMEM = reason;
UTC_REFUSALS(UTC_REASON_ARRAY)
#undef UTC_REASON_ARRAY
static const char NO_REASON[] UTC_PROGMEM = "";

// Entry i is the reason of code i, UTC_ACCEPTED's being empty.
#define UTC_REASON_ENTRY(code, reason) code##_REASON,
static const char *const REASONS[] UTC_PROGMEM = {NO_REASON, UTC_REFUSALS(UTC_REASON_ENTRY)};
#undef UTC_REASON_ENTRY

const char *utc_reason(enum utc_refusal refusal)
{
    const unsigned i = static_cast<unsigned>(refusal);
    if (i >= sizeof REASONS / sizeof REASONS[0])
        return NO_REASON;
#ifdef __AVR__
    return static_cast<const char *>(pgm_read_ptr(&REASONS[i]));
#else
    return REASONS[i];
#endif
}
