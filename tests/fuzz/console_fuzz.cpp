// libFuzzer target: any bytes through the console's line reader and grammar, on settings that
// start as the example's. For every line: nothing crashes; only an accepted set changes the
// settings, and any refusal has a reason; after each set the settings pass beacon_check and
// show's lines, sent as commands to the example's settings, give them again. Built by
// tests/fuzz/CMakeLists.txt and run by .ci/fuzz.
#include "beacon/beacon.h"
#include "beacon_fixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char *what, size_t at)
{
    std::fprintf(stderr, "console_fuzz: %s at byte %zu\n", what, at);
    std::abort();
}

void check_round_trip(const beacon_settings &s, size_t at)
{
    const beacon_refused checked = beacon_check(&s);
    if (checked.reason != nullptr)
        fail("a set left settings that beacon_check refuses", at);
    beacon_settings back = beacon_example();
    char text[BEACON_SHOW_LINE_SIZE];
    for (uint8_t i = 0; uint8_t n = beacon_show_line(&s, i, text); ++i) {
        if (n > BEACON_LINE_MAX)
            fail("a line of show is longer than the console takes", at);
        beacon_answer answer;
        const beacon_command c = beacon_console_line(&back, text, n, &answer);
        if (c != (text[0] == '#' ? BEACON_COMMAND_NONE : BEACON_COMMAND_SET))
            fail("a line of show is not taken back", at);
    }
    if (!beacon_same(s, back))
        fail("show's lines do not give the settings again", at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    beacon_settings settings = beacon_example();
    beacon_line_reader reader;
    beacon_line_init(&reader);
    for (size_t i = 0; i < size; ++i) {
        const beacon_line line = beacon_line_feed(&reader, data[i]);
        if (line == BEACON_LINE_TOO_LONG || line == BEACON_LINE_NONE)
            continue;
        if (reader.length > BEACON_LINE_MAX)
            fail("a line longer than BEACON_LINE_MAX", i);
        const beacon_settings before = settings;
        beacon_answer answer;
        const beacon_command command =
            beacon_console_line(&settings, reader.text, reader.length, &answer);
        if (command == BEACON_COMMAND_SET) {
            if (answer.refused.reason != nullptr || answer.refused.setting >= BEACON_SETTING_COUNT)
                fail("a set answered with a refusal", i);
            check_round_trip(settings, i);
            continue;
        }
        if (std::memcmp(&settings, &before, sizeof settings) != 0)
            fail("a line other than an accepted set changed the settings", i);
        if (command == BEACON_COMMAND_REFUSED
            && (answer.refused.reason == nullptr || answer.refused.reason[0] == '\0'))
            fail("a refusal without a reason", i);
        if (command == BEACON_COMMAND_CARRIER && (answer.seconds < 1 || answer.seconds > 120))
            fail("a carrier outside 1 to 120 seconds", i);
        if (command == BEACON_COMMAND_TIME && utc_check_time(&answer.time) != UTC_ACCEPTED)
            fail("a time that utc_check_time refuses", i);
    }
    return 0;
}
