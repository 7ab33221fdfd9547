// A beacon's settings for the beacon library's tests and fuzzer, and their comparison.
#ifndef TESTS_BEACON_FIXTURE_H
#define TESTS_BEACON_FIXTURE_H

#include "beacon/beacon.h"

#include <cstring>
#include <string>

// Every setting other than the built-in one of its kind (as beacon_show_line writes it):
// set call QA7XYZ, locator JN39WE, power 27, bands 20m, hopping list, percent 0, offset
// 1500, every 10, source gps, holdover 10, calibrate on, xtal 25000000, correction 0,
// drive 8, filters onehot, settle 50.
inline beacon_settings beacon_example()
{
    beacon_settings s{};
    std::memcpy(s.call, "QA7XYZ", 7);
    std::memcpy(s.locator, "JN39WE", 7);
    s.locator_gps = 0;
    s.power = 27;
    std::memset(s.bands, BEACON_LIST_END, sizeof s.bands);
    s.bands[0] = 8;
    s.hopping = BEACON_HOPPING_LIST;
    s.percent = 0;
    s.offset = 1500;
    s.offset_random = 0;
    s.every = 10;
    s.source = BEACON_SOURCE_GPS;
    s.holdover = 10;
    s.calibrate = 1;
    s.xtal_hz = 25000000;
    s.correction_ppb = 0;
    s.drive_ma = 8;
    s.filters = BEACON_FILTERS_ONEHOT;
    s.settle_ms = 50;
    return s;
}

// Field by field, the strings up to their NUL; the locator is left out when both ask for the
// GPS square, since show gives "gps" for it then, and the offset when both are drawn.
inline bool beacon_same(const beacon_settings &a, const beacon_settings &b)
{
    return std::strncmp(a.call, b.call, 7) == 0
           && ((a.locator_gps == 1 && b.locator_gps == 1)
               || std::strncmp(a.locator, b.locator, 7) == 0)
           && a.locator_gps == b.locator_gps && a.power == b.power
           && std::memcmp(a.bands, b.bands, sizeof a.bands) == 0 && a.hopping == b.hopping
           && a.percent == b.percent && a.offset_random == b.offset_random
           && (a.offset_random == 1 || a.offset == b.offset)
           && a.every == b.every && a.source == b.source
           && a.holdover == b.holdover && a.calibrate == b.calibrate && a.xtal_hz == b.xtal_hz
           && a.correction_ppb == b.correction_ppb && a.drive_ma == b.drive_ma
           && a.filters == b.filters && a.settle_ms == b.settle_ms;
}

// beacon_show_line's lines, each ended by '\n'.
inline std::string beacon_shown(const beacon_settings &s)
{
    std::string all;
    char text[BEACON_SHOW_LINE_SIZE];
    for (uint8_t i = 0; uint8_t n = beacon_show_line(&s, i, text); ++i)
        all.append(text, n).push_back('\n');
    return all;
}

#endif
