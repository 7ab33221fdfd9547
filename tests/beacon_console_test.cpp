/*
 * Checks how the beacon's console splits a byte stream into lines and what it answers to a whole
 * line. The line reader is run through feed, which gives each string a reader of its own and
 * gathers the result of every byte and the finished lines. The console parser gets its lines
 * straight from the tests, with a length instead of a terminating NUL, so the two halves are
 * tested apart. It answers with a command code, fills the caller's answer, and changes the
 * settings in place when a set is accepted.
 */
#include "beacon/beacon.h"
#include "beacon_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// results has as many entries as the input has bytes, lines just one for each line that ended, so
// an unfinished line shows as BEACON_LINE_NONE results with no entry in lines.
struct fed {
    std::vector<beacon_line> results;  // one per byte
    std::vector<std::string> lines;    // each READY's text, "<too long>" for TOO_LONG
};

// The text is copied out as soon as the reader reports it, because the next bytes go into the same
// reader. It is copied by length, so a NUL within a line is kept.
fed feed(const std::string &bytes)
{
    beacon_line_reader reader;
    beacon_line_init(&reader);
    fed f;
    for (char c : bytes) {
        const beacon_line r = beacon_line_feed(&reader, static_cast<uint8_t>(c));
        f.results.push_back(r);
        if (r == BEACON_LINE_READY)
            f.lines.emplace_back(reader.text, reader.length);
        else if (r == BEACON_LINE_TOO_LONG)
            f.lines.emplace_back("<too long>");
    }
    return f;
}

using lines = std::vector<std::string>;

}  // namespace

TEST(BeaconLineReader, StartsWithAllItsBytesZero)
{
    beacon_line_reader reader;
    // Nonzero rubbish goes in first, so a byte that beacon_line_init leaves alone, padding
    // included, makes the memcmp fail.
    std::memset(&reader, 0xA5, sizeof reader);
    beacon_line_init(&reader);
    const beacon_line_reader zero = {};
    EXPECT_EQ(std::memcmp(&reader, &zero, sizeof reader), 0);
}

TEST(BeaconLineReader, EndsLinesAtLineFeedsAndDropsACarriageReturnBeforeOne)
{
    EXPECT_EQ(feed("show\n").lines, lines{"show"});
    EXPECT_EQ(feed("show\r\nsave\n").lines, (lines{"show", "save"}));
    // An empty line is reported as ready with length 0, not skipped.
    EXPECT_EQ(feed("\n\r\n").lines, (lines{"", ""}));
    EXPECT_EQ(feed("a\rb\n").lines, lines{"a\rb"});
    // Just the carriage return next to the line feed is dropped: of the two here, the first stays
    // as text.
    EXPECT_EQ(feed("a\r\r\n").lines, lines{"a\r"});
    // Bytes without a line feed after them stay in the reader and give no line.
    EXPECT_EQ(feed("no end").lines, lines{});
    const fed f = feed("ab\ncd\n");
    EXPECT_EQ(f.results, (std::vector<beacon_line>{BEACON_LINE_NONE, BEACON_LINE_NONE,
                                                   BEACON_LINE_READY, BEACON_LINE_NONE,
                                                   BEACON_LINE_NONE, BEACON_LINE_READY}));
}

TEST(BeaconLineReader, HoldsSixtyFourCharactersAndRefusesTheSixtyFifth)
{
    const std::string full(64, 'x');
    EXPECT_EQ(feed(full + "\n").lines, lines{full});
    // The carriage return is the 65th byte but is dropped at the line feed, so it does not count
    // against the 64 characters.
    EXPECT_EQ(feed(full + "\r\n").lines, lines{full});
    EXPECT_EQ(feed(full.substr(1) + "\r\n").lines, lines{full.substr(1)});
    EXPECT_EQ(feed(full + "y\nshow\n").lines, (lines{"<too long>", "show"}));
    // The first carriage return is followed by another byte, so it is text and the 65th character;
    // the line is refused.
    EXPECT_EQ(feed(full + "\r\r\nshow\n").lines, (lines{"<too long>", "show"}));
    EXPECT_EQ(feed(full + "\rx\n").lines, lines{"<too long>"});
    // A line far over the limit gives one report, not one per extra byte, and the line after it
    // has its full 64 characters again.
    EXPECT_EQ(feed(std::string(300, 'z') + "\n" + full + "\n").lines,
              (lines{"<too long>", full}));
}

TEST(BeaconLineReader, StoresEveryByteAsItComes)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        if (b != '\n')
            all.push_back(static_cast<char>(b));
    }
    // In lines of 60, each byte but '\n' once; the '\r' of one is followed by another byte.
    std::string input;
    lines expected;
    // The 255 bytes make four lines of 60 and one of 15, all under the limit of 64.
    for (size_t i = 0; i < all.size(); i += 60) {
        expected.push_back(all.substr(i, 60));
        input += expected.back() + "\n";
    }
    EXPECT_EQ(feed(input).lines, expected);
}

namespace {

// A row of the grammar table. setting counts from 0 in the order of the names in NO_SETTING: call
// is 0, power 2, bands 3, drive 13. It is 0xFF when the line names no known setting, and an
// accepted set gives its index too.
struct console_case {
    const char *line;
    beacon_command command;
    uint8_t setting;     // answer.refused.setting
    const char *reason;  // answer.refused.reason, or nullptr
};

// Also the answer to extra words after show, save, defaults or status, and to a control character
// or a byte above ASCII, even one inside the value of a set.
constexpr const char *UNKNOWN = "unknown command; commands: show set save defaults time carrier status";
constexpr const char *NO_SETTING =
    "no such setting; settings: call locator power bands hopping percent offset every source "
    "holdover calibrate xtal correction drive filters settle";
constexpr const char *CARRIER = "carrier: give carrier N, N from 1 to 120 seconds, or carrier off";

// Spaces around words are free, but names are matched in lower case and in full; band is taken for
// bands. A # starts a note just as the first character after any spaces. 4294967297 is 2^32 + 1,
// which would pass as 1 if the number wrapped in 32 bits. The literal with \xC4 is split because a
// hex escape would otherwise take in the B and C after it.
const console_case CASES[] = {
    {"", BEACON_COMMAND_NONE, 0xFF, nullptr},
    {"     ", BEACON_COMMAND_NONE, 0xFF, nullptr},
    {"show", BEACON_COMMAND_SHOW, 0xFF, nullptr},
    {"  show  ", BEACON_COMMAND_SHOW, 0xFF, nullptr},
    {"save", BEACON_COMMAND_SAVE, 0xFF, nullptr},
    {"defaults", BEACON_COMMAND_DEFAULTS, 0xFF, nullptr},
    {"status", BEACON_COMMAND_STATUS, 0xFF, nullptr},
    {" status ", BEACON_COMMAND_STATUS, 0xFF, nullptr},
    {"status gps", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"Status", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"SHOW", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"Save", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"show all", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"save now", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"defaults x", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"showx", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"sho", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"help", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"# a note", BEACON_COMMAND_NONE, 0xFF, nullptr},
    {"#", BEACON_COMMAND_NONE, 0xFF, nullptr},
    {"   #set call K1ABC", BEACON_COMMAND_NONE, 0xFF, nullptr},
    {"# calibrate is idle: it needs source gps", BEACON_COMMAND_NONE, 0xFF, nullptr},
    {"show # all", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"set call #K1ABC", BEACON_COMMAND_REFUSED, 0,
     "callsign: may hold only letters A to Z, digits and spaces"},
    {"show\t", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"show\r", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"set call K1ABC\x7F", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"set call K1\xC4" "BC", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"set", BEACON_COMMAND_REFUSED, 0xFF, NO_SETTING},
    {"set   ", BEACON_COMMAND_REFUSED, 0xFF, NO_SETTING},
    {"set nothing 5", BEACON_COMMAND_REFUSED, 0xFF, NO_SETTING},
    {"set CALL K1ABC", BEACON_COMMAND_REFUSED, 0xFF, NO_SETTING},
    {"set call", BEACON_COMMAND_REFUSED, 0, "needs a value: set NAME VALUE"},
    {"set call   ", BEACON_COMMAND_REFUSED, 0, "needs a value: set NAME VALUE"},
    {"set call k1abc", BEACON_COMMAND_SET, 0, nullptr},
    {"  set   call   k1abc   ", BEACON_COMMAND_SET, 0, nullptr},
    {"set call K1 ABC", BEACON_COMMAND_REFUSED, 0,
     "callsign: may not hold a space between its characters"},
    {"set power 23", BEACON_COMMAND_SET, 2, nullptr},
    {"set power 2 3", BEACON_COMMAND_REFUSED, 2, "must be a whole number, in digits"},
    {"set band 40m", BEACON_COMMAND_SET, 3, nullptr},
    {"set drive 4", BEACON_COMMAND_SET, 13, nullptr},
    {"set bands 40m:1   30m:2 20m:3  ", BEACON_COMMAND_SET, 3, nullptr},
    {"set band 20m 40m:1", BEACON_COMMAND_SET, 3, nullptr},
    {"set bands", BEACON_COMMAND_REFUSED, 3, "needs a value: set NAME VALUE"},
    {"time 2024-06-15 02:14:37", BEACON_COMMAND_TIME, 0xFF, nullptr},
    {"  time   2024-06-15 02:14:37  ", BEACON_COMMAND_TIME, 0xFF, nullptr},
    {"time", BEACON_COMMAND_REFUSED, 0xFF, "time: must be written YYYY-MM-DD HH:MM:SS"},
    {"time 2024-06-15  02:14:37", BEACON_COMMAND_REFUSED, 0xFF,
     "time: must be written YYYY-MM-DD HH:MM:SS"},
    {"time 2023-02-29 00:00:00", BEACON_COMMAND_REFUSED, 0xFF, "time: no such day"},
    {"time 2100-01-01 00:00:00", BEACON_COMMAND_REFUSED, 0xFF,
     "time: the year must be 2000 to 2099"},
    {"TIME 2024-06-15 02:14:37", BEACON_COMMAND_REFUSED, 0xFF, UNKNOWN},
    {"carrier off", BEACON_COMMAND_CARRIER_OFF, 0xFF, nullptr},
    {"carrier   off  ", BEACON_COMMAND_CARRIER_OFF, 0xFF, nullptr},
    {"carrier 1", BEACON_COMMAND_CARRIER, 0xFF, nullptr},
    {"carrier 120", BEACON_COMMAND_CARRIER, 0xFF, nullptr},
    {"carrier 0120", BEACON_COMMAND_CARRIER, 0xFF, nullptr},
    {"carrier", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier 0", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier 121", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier 4294967297", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier on", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier OFF", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier off now", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier 5 s", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
    {"carrier -5", BEACON_COMMAND_REFUSED, 0xFF, CARRIER},
};

}  // namespace

TEST(BeaconConsole, Grammar)
{
    for (const console_case &c : CASES) {
        SCOPED_TRACE(std::string("\"") + c.line + "\"");
        // Fresh settings for each row, so an accepted set cannot affect the rows after it.
        beacon_settings s = beacon_example();
        const beacon_settings before = s;
        beacon_answer answer;
        const beacon_command command =
            beacon_console_line(&s, c.line, static_cast<uint8_t>(std::strlen(c.line)), &answer);
        EXPECT_EQ(command, c.command);
        // The refusal is checked for accepted lines as well: they must leave a null reason, and
        // 0xFF as the setting unless the line is a set.
        EXPECT_EQ(answer.refused.setting, c.setting);
        if (c.reason == nullptr)
            EXPECT_EQ(answer.refused.reason, nullptr) << answer.refused.reason;
        else
            EXPECT_STREQ(answer.refused.reason, c.reason);
        // Only an accepted set changes the settings.
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s) == 0, command != BEACON_COMMAND_SET);
    }
}

TEST(BeaconConsole, AnswersTheTimeAndTheSeconds)
{
    beacon_settings s = beacon_example();
    beacon_answer answer;
    const char time[] = "time 2024-06-15 02:14:37";
    // sizeof counts the literal's NUL, so one is taken off to pass just the characters.
    ASSERT_EQ(beacon_console_line(&s, time, sizeof time - 1, &answer), BEACON_COMMAND_TIME);
    EXPECT_EQ(answer.time.year, 2024);
    EXPECT_EQ(answer.time.month, 6);
    EXPECT_EQ(answer.time.day, 15);
    EXPECT_EQ(answer.time.hour, 2);
    EXPECT_EQ(answer.time.minute, 14);
    EXPECT_EQ(answer.time.second, 37);
    for (int n = 1; n <= 120; ++n) {
        const std::string line = "carrier " + std::to_string(n);
        ASSERT_EQ(beacon_console_line(&s, line.data(), static_cast<uint8_t>(line.size()), &answer),
                  BEACON_COMMAND_CARRIER);
        EXPECT_EQ(answer.seconds, n);
    }
}

TEST(BeaconConsole, SetStoresTheValueThroughTheLine)
{
    beacon_settings s = beacon_example();
    beacon_answer answer;
    const char line[] = "set call  k1abc";
    ASSERT_EQ(beacon_console_line(&s, line, sizeof line - 1, &answer), BEACON_COMMAND_SET);
    // The value is stored in upper case, and the two spaces before it are not part of it.
    EXPECT_STREQ(s.call, "K1ABC");
    const char gps[] = "set locator gps";
    ASSERT_EQ(beacon_console_line(&s, gps, sizeof gps - 1, &answer), BEACON_COMMAND_SET);
    EXPECT_EQ(s.locator_gps, 1);
    // Asking for the GPS locator sets the flag and keeps the locator text that was there.
    EXPECT_STREQ(s.locator, "JN39WE");
}

// A line is read only within its length: the same bytes with more after them are another
// line.
TEST(BeaconConsole, ReadsNothingPastTheLength)
{
    beacon_settings s = beacon_example();
    beacon_answer answer;
    const char text[] = "show all";
    EXPECT_EQ(beacon_console_line(&s, text, 4, &answer), BEACON_COMMAND_SHOW);
    EXPECT_EQ(beacon_console_line(&s, text, 8, &answer), BEACON_COMMAND_REFUSED);
}
