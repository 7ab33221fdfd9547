// Prints what a beacon with the given settings will do from a UTC time on: for each of the
// next slots its start, band, dial, offset, tone 0 as the chip puts it and filter, or why it
// is not sent. The settings are the console's own set lines, read from a file or standard
// input, and the schedule is the beacon firmware's own code, with the seed given.
#include "beacon/beacon.h"
#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The settings before any line: the beacon firmware's built-in ones as it ships.
static beacon_settings shipped()
{
    beacon_settings s{};
    std::memcpy(s.call, "QA7XYZ", 7);
    std::memcpy(s.locator, "JN39WE", 7);
    s.power = 27;
    std::memset(s.bands, BEACON_LIST_END, sizeof s.bands);
    s.bands[0] = 8;  // 20m
    s.hopping = BEACON_HOPPING_LIST;
    s.offset = 1500;
    s.every = 10;
    s.source = BEACON_SOURCE_GPS;
    s.holdover = 10;
    s.calibrate = 1;
    s.xtal_hz = 25000000;
    s.drive_ma = 8;
    s.filters = BEACON_FILTERS_ONEHOT;
    s.settle_ms = 50;
    return s;
}

static int usage()
{
    fputs("usage: beacon_plan [--from \"YYYY-MM-DD HH:MM:SS\"] [--slots N] [--seed N] [FILE]\n"
          "Reads the beacon's settings as the console's set lines from FILE, or standard input\n"
          "(blank lines, # comments and ok are skipped), and prints each of the next N slots\n"
          "(30 by default) from the UTC time given (now by default): its start, band, dial,\n"
          "offset, tone 0 as the Si5351 puts it and the filter, or why it is not sent. The\n"
          "random draws take the seed given, by default the callsign's with the timer at 0.\n"
          "Exits 1 at a refused line, with its error: as the console gives it.\n",
          stderr);
    return 2;
}

static bool read_number(const char *text, uint32_t *value)
{
    char *end;
    errno = 0;
    const unsigned long long n = strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || n > UINT32_MAX || text[0] == '-')
        return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

// Reads the set lines of in into *s, each as the console takes it; false, with the error
// printed, at the first that the console would refuse or that is no set line.
static bool read_settings(FILE *in, const char *name, beacon_settings *s)
{
    beacon_line_reader reader;
    beacon_line_init(&reader);
    unsigned number = 0;
    for (int c = 0; c != EOF;) {
        c = getc(in);
        // The last line may lack its end.
        const beacon_line line = beacon_line_feed(&reader, c == EOF ? '\n' : static_cast<uint8_t>(c));
        if (line == BEACON_LINE_NONE)
            continue;
        ++number;
        if (line == BEACON_LINE_TOO_LONG) {
            fprintf(stderr, "%s:%u: error: %s\n", name, number, beacon_reason(BEACON_LINE_LENGTH));
            return false;
        }
        if (c == EOF && reader.length == 0)
            break;
        if (reader.length == 2 && std::memcmp(reader.text, "ok", 2) == 0)
            continue;
        beacon_answer answer;
        const beacon_command command = beacon_console_line(s, reader.text, reader.length, &answer);
        if (command == BEACON_COMMAND_NONE || command == BEACON_COMMAND_SET)
            continue;
        fprintf(stderr, "%s:%u: error: ", name, number);
        if (command != BEACON_COMMAND_REFUSED) {
            fprintf(stderr, "only set lines are read: %.*s\n", reader.length, reader.text);
            return false;
        }
        char setting[BEACON_SETTING_NAME_SIZE];
        if (beacon_setting_name(answer.refused.setting, setting) != 0)
            fprintf(stderr, "%s: ", setting);
        fprintf(stderr, "%s\n", answer.refused.reason);
        return false;
    }
    return true;
}

// Tone 0 as the chip puts it out, in mHz rounded to the nearest: the crystal times PLL A's
// ratio a + b / c over the multisynth's divide and R. The product is below 2^62: the crystal
// below 2^35 mHz, a c + b below 91 * 2^20.
static bool chip_tone0(const beacon_settings &s, uint32_t dial, uint16_t offset, uint64_t *millihz)
{
    const uint64_t crystal = si5351_corrected_crystal(s.xtal_hz, s.correction_ppb);
    si5351_tone_plan plan;
    if (si5351_plan_tones(crystal, wspr_tone0_millihz(dial, offset), WSPR_TONE_SPACING_NUM,
                          WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT, &plan)
        != SI5351_ACCEPTED)
        return false;
    const si5351_fraction f = plan.pll[0];
    const uint64_t num = crystal * (static_cast<uint64_t>(f.a) * f.c + f.b);
    const uint64_t den = static_cast<uint64_t>(f.c) * plan.multisynth << plan.r_div;
    *millihz = (num + den / 2) / den;
    return true;
}

static void print_pins(uint8_t filters, uint8_t filter)
{
    static const char *const pins[6] = {"D5", "D6", "D7", "D9", "D10", "D11"};
    const uint8_t levels = beacon_filter_pins(filters, filter);
    if (levels == 0)
        printf(" (no pin high)");
    else
        for (int k = 0; k < 6; ++k)
            if ((levels >> k & 1) != 0)
                printf(" %s", pins[k]);
}

int main(int argc, char **argv)
{
    const char *from_text = nullptr;
    const char *path = nullptr;
    uint32_t slots = 30;
    uint32_t seed = 0;
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--from") == 0 && valued)
            from_text = argv[++i];
        else if (std::strcmp(argv[i], "--slots") == 0 && valued) {
            if (!read_number(argv[++i], &slots) || slots == 0 || slots > 100000)
                return usage();
        } else if (std::strcmp(argv[i], "--seed") == 0 && valued) {
            if (!read_number(argv[++i], &seed))
                return usage();
            seeded = true;
        } else if (argv[i][0] == '-' || path != nullptr)
            return usage();
        else
            path = argv[i];
    }

    uint32_t from;
    if (from_text != nullptr) {
        utc_time t;
        const utc_refusal r =
            utc_parse_time(from_text, static_cast<uint8_t>(strnlen(from_text, 255)), &t);
        if (r != UTC_ACCEPTED) {
            fprintf(stderr, "beacon_plan: --from: %s\n", utc_reason(r));
            return 2;
        }
        from = utc_seconds(&t);
    } else {
        // Seconds from 2000-01-01 00:00:00 UTC, 946684800 s after the Unix epoch.
        from = static_cast<uint32_t>(time(nullptr) - 946684800);
    }

    FILE *in = stdin;
    if (path != nullptr && (in = fopen(path, "r")) == nullptr) {
        fprintf(stderr, "beacon_plan: %s: %s\n", path, strerror(errno));
        return 2;
    }
    beacon_settings s = shipped();
    const bool read = read_settings(in, path != nullptr ? path : "stdin", &s);
    if (in != stdin)
        fclose(in);
    if (!read)
        return 1;

    const uint8_t bare = beacon_list_unfiltered(&s);
    char band[BEACON_BAND_NAME_SIZE];
    if (beacon_band_name(bare, band) != 0)
        printf("# %s%s\n", band, beacon_unfiltered_note);
    if (!seeded)
        seed = beacon_seed(s.call, 0);
    beacon_schedule schedule;
    beacon_schedule_init(&schedule, seed, s.source != BEACON_SOURCE_EDGE);
    printf("# seed %" PRIu32 "\n", seed);

    uint32_t start = (from + 119) / 120 * 120;
    for (uint32_t k = 0; k < slots; ++k, start += 120) {
        utc_time t;
        utc_time_of(start, &t);
        char when[19];
        utc_format_time(&t, when);
        printf("%.16s UTC  ", when);
        beacon_slot slot;
        const beacon_slot_state state = beacon_schedule_slot(&s, &schedule, start, &slot);
        if (beacon_band_name(slot.band, band) == 0)
            strcpy(band, "-");
        if (state == BEACON_SLOT_EVERY)
            printf("not sent: every %u minutes\n", s.every);
        else if (state == BEACON_SLOT_BAND)
            printf("not sent: %s is not in the list\n", band);
        else if (state == BEACON_SLOT_WINDOW)
            printf("not sent: another slot of its window is drawn\n");
        if (state != BEACON_SLOT_SENT)
            continue;
        const uint32_t dial = beacon_band_dial(slot.band);
        uint64_t tone0;
        if (!chip_tone0(s, dial, slot.offset, &tone0)) {
            printf("%-6s no tone plan\n", band);
            continue;
        }
        printf("%-6s dial %9" PRIu32 " Hz  offset %u Hz  tone 0 %" PRIu64 ".%03" PRIu64
               " Hz  filter %u:",
               band, dial, slot.offset, tone0 / 1000, tone0 % 1000, slot.filter);
        print_pins(s.filters, slot.filter);
        printf("\n");
        beacon_schedule_sent(&s, &schedule);
    }
    return 0;
}
