// UTC dates and times as seconds since 2000-01-01 00:00:00, the epoch of the DS3231's two-digit
// year and a convenient one for a GPS receiver's UTC, on the Gregorian calendar; no leap
// seconds.
#ifndef AVR_BEACON_CALENDAR_H
#define AVR_BEACON_CALENDAR_H

#include <cstdint>

struct civil_time {
    int year;    // 2000 on
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 59
    bool operator==(const civil_time &) const = default;
};

// Seconds since 2000-01-01 00:00:00 of t, which must be on or after that.
uint64_t seconds_since_2000(const civil_time &t);
civil_time civil_from_seconds(uint64_t seconds);
// The ISO weekday of the day holding seconds: 1 for Monday to 7 for Sunday.
int iso_weekday(uint64_t seconds);
int days_in_month(int year, int month);

#endif
