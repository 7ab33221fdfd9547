/*
 * Converts between civil times and seconds by walking whole years, then whole months, from 2000,
 * both ways with the same leap rule and month lengths, so that each undoes the other.
 */
#include "calendar.h"

namespace {

constexpr uint64_t SECONDS_PER_DAY = 86400;

bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

int days_in_month(int year, int month)
{
    // month indexes the table directly, so it must be 1 to 12.
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

uint64_t seconds_since_2000(const civil_time &t)
{
    uint64_t days = 0;
    for (int y = 2000; y < t.year; ++y)
        days += leap(y) ? 366 : 365;
    for (int m = 1; m < t.month; ++m)
        days += static_cast<uint64_t>(days_in_month(t.year, m));
    days += static_cast<uint64_t>(t.day - 1);
    return days * SECONDS_PER_DAY + static_cast<uint64_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

civil_time civil_from_seconds(uint64_t seconds)
{
    uint64_t days = seconds / SECONDS_PER_DAY;
    const auto in_day = static_cast<int>(seconds % SECONDS_PER_DAY);
    int year = 2000;
    while (days >= (leap(year) ? 366u : 365u))
        days -= leap(year++) ? 366 : 365;
    // days is now zero-based within year: 59 in 2000 loses January's 31, and the 28 left are fewer
    // than February's 29, which gives 29 February.
    int month = 1;
    while (days >= static_cast<uint64_t>(days_in_month(year, month)))
        days -= static_cast<uint64_t>(days_in_month(year, month++));
    return civil_time{year, month, static_cast<int>(days) + 1, in_day / 3600, in_day / 60 % 60,
                      in_day % 60};
}

// 2000-01-01 was a Saturday, ISO day 6.
int iso_weekday(uint64_t seconds)
{
    return static_cast<int>((seconds / SECONDS_PER_DAY + 5) % 7) + 1;
}
