/* A C11 program of someone else's that uses the beacon library alone, built against its
   installed package (which brings the libraries it links), through pkg-config, and from the
   libraries' folders: a console session sets a station, its record is written and read
   back. Exit status 0 when every answer agrees. */
#include <beacon/beacon.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    static const char *const lines[] = {"set call k1abc", "set locator fn42", "set band 2200m",
                                        "set correction -1500", "set power 28"};
    struct beacon_settings settings = {"QA7XYZ", "JN39WE", 0, 27,
                                       {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                       BEACON_HOPPING_LIST, 0, 1500, 0, 10, BEACON_SOURCE_GPS,
                                       10, 1, 25000000, 0, 8, BEACON_FILTERS_ONEHOT, 50};
    struct beacon_settings back;
    struct beacon_answer answer;
    enum beacon_command command = BEACON_COMMAND_NONE;
    uint8_t record[BEACON_RECORD_SIZE];
    uint16_t sequence = 0;
    size_t i;
    for (i = 0; i < 4; ++i) {
        command = beacon_console_line(&settings, lines[i], (uint8_t)strlen(lines[i]), &answer);
        if (command != BEACON_COMMAND_SET) {
            fprintf(stderr, "\"%s\" refused: %s\n", lines[i], answer.refused.reason);
            return 1;
        }
    }
    command = beacon_console_line(&settings, lines[4], (uint8_t)strlen(lines[4]), &answer);
    if (command != BEACON_COMMAND_REFUSED || answer.refused.setting != 2
        || strcmp(answer.refused.reason,
                  "power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)") != 0) {
        fprintf(stderr, "power 28 was not refused as it should be\n");
        return 1;
    }
    beacon_record_write(&settings, 1, record);
    if (beacon_record_read(record, &back, &sequence) != BEACON_RECORD_VALID
        || strcmp(back.call, "K1ABC") != 0 || strcmp(back.locator, "FN42") != 0
        || beacon_band_dial(beacon_entry_band(back.bands[0])) != 136000 || back.correction_ppb != -1500) {
        fprintf(stderr, "the record reads wrongly\n");
        return 1;
    }
    printf("beacon consumer: the console and the record agree\n");
    return 0;
}
