/* Compiled by header_check.cmake as C11 and as C++11, C++14, C++17 and C++20, with
   warnings as errors: the public header must read cleanly in each. */
#include "beacon/beacon.h"

int main(void)
{
    static const char line[] = "set band 40m\r\n";
    struct beacon_settings settings = {"QA7XYZ", "JN39WE", 0, 27,
                                       {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                       BEACON_HOPPING_LIST, 0, 1500, 0, 10, BEACON_SOURCE_GPS,
                                       10, 1, 25000000, 0, 8, BEACON_FILTERS_ONEHOT, 50};
    struct beacon_line_reader reader;
    struct beacon_answer answer;
    enum beacon_line ended = BEACON_LINE_NONE;
    uint8_t record[BEACON_RECORD_SIZE];
    uint16_t sequence = 0;
    unsigned i;
    beacon_line_init(&reader);
    for (i = 0; i + 1 < sizeof line; ++i)
        ended = beacon_line_feed(&reader, (uint8_t)line[i]);
    if (ended != BEACON_LINE_READY
        || beacon_console_line(&settings, reader.text, reader.length, &answer) != BEACON_COMMAND_SET
        || beacon_entry_band(settings.bands[0]) != 6 || settings.bands[1] != BEACON_LIST_END
        || beacon_check(&settings).reason != 0)
        return 1;
    beacon_record_write(&settings, 1, record);
    return beacon_record_read(record, &settings, &sequence) == BEACON_RECORD_VALID ? 0 : 1;
}
