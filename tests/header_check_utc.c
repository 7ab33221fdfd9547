/* Compiled by header_check.cmake as C11 and as C++11, C++14, C++17 and C++20, with
   warnings as errors: the public header must read cleanly in each. */
#include "utc/utc.h"

int main(void)
{
    static const char text[] = "$GPRMC,,V,,,,,,,,,,N*53\r\n";
    struct utc_nmea_reader reader;
    struct utc_rmc rmc;
    struct utc_clock clock;
    struct utc_time t;
    enum utc_nmea result = UTC_NMEA_NONE;
    unsigned i;
    utc_nmea_init(&reader);
    for (i = 0; i + 1 < sizeof text; ++i)
        result = utc_nmea_feed(&reader, (uint8_t)text[i], &rmc);
    utc_clock_init(&clock, 16000000);
    if (result != UTC_NMEA_RMC || rmc.valid || utc_clock_has_time(&clock))
        return 1;
    return utc_parse_time("2024-06-15 02:14:37", 19, &t) == UTC_ACCEPTED ? 0 : 1;
}
