/*
 * Checks the path of the beacon's settings from text to stored bytes and back. beacon_set turns a
 * name and a value into fields or refuses with a setting's index and a reason, beacon_check
 * applies the rules to a whole settings struct, and beacon_show_line writes it out as commands
 * that beacon_console_line can read again. Tables of accepted, refused and damaged settings drive
 * the first two, and round trips tie showing to setting. The remaining tests hold the build's
 * constexpr rules, the band table and the reason texts to the same answers, so a change to one has
 * to be made in the others.
 */
#include "beacon/beacon.h"
#include "beacon/rules.h"
#include "beacon_fixture.h"
#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Passes lengths and no terminator, as beacon_set expects. Both lengths are cut to eight bits, so
// a text in the tables must stay below 256 characters.
beacon_refused set(beacon_settings &s, std::string_view name, std::string_view value)
{
    return beacon_set(&s, name.data(), static_cast<uint8_t>(name.size()), value.data(),
                      static_cast<uint8_t>(value.size()));
}

// A null reason means accepted. It is turned into words here because a std::string cannot be built
// from a null pointer, and so that both outcomes compare as text.
std::string reason_of(const beacon_refused &r)
{
    return r.reason == nullptr ? std::string("(accepted)") : std::string(r.reason);
}

// Uses the returned length, since a line may fill the whole buffer and leave no room for a NUL. An
// index past the last line gives an empty string.
std::string line(const beacon_settings &s, uint8_t index)
{
    char text[BEACON_SHOW_LINE_SIZE];
    return std::string(text, beacon_show_line(&s, index, text));
}

// Shared by all numeric settings, so it names none of them; the refused setting's index tells
// which one was meant.
constexpr const char *NUMBER = "must be a whole number, in digits";
// The names stand in the order of the settings' indices, call being 0 and settle 15. The setting
// column of the tables below uses the same numbers.
constexpr const char *SETTINGS = "no such setting; settings: call locator power bands hopping "
                                 "percent offset every source holdover calibrate xtal correction "
                                 "drive filters settle";
constexpr const char *NOT_A_BAND = "band: not a WSPR band; bands: 2200m 630m 160m 80m 60m 60m-eu "
                                   "40m 30m 20m 17m 15m 12m 10m 6m 4m 2m";

// setting is the index expected back, or 0xFF when the name itself is unknown; band and bands are
// two names for index 3. Several values are chosen to land in range if they were cut to fewer
// bits: 266 would become 10 in eight bits, 67036 would become 1500 in sixteen, and 4319967296
// would become 25000000 in thirty-two. They have to be refused by their full size.
struct refusal_case {
    const char *name;
    const char *value;
    uint8_t setting;
    const char *reason;
};

// Each setting's refusals, with the reasons as the console prints them.
const refusal_case REFUSALS[] = {
    {"Call", "K1ABC", 0xFF, SETTINGS},
    {"calls", "K1ABC", 0xFF, SETTINGS},
    {"", "K1ABC", 0xFF, SETTINGS},
    {"call", "", 0, "needs a value: set NAME VALUE"},
    {"drive", "", 13, "needs a value: set NAME VALUE"},
    {"call", "K1/ABC", 0, "callsign: a compound callsign (with /) needs another message type"},
    {"call", "K1-AB", 0, "callsign: may hold only letters A to Z, digits and spaces"},
    {"call", "KAABC", 0, "callsign: its second or third character must be a digit"},
    {"call", "K1 ABC", 0, "callsign: may not hold a space between its characters"},
    {"call", "K1A2", 0, "callsign: only letters may follow its digit"},
    {"call", "K1ABCD", 0, "callsign: at most three letters may follow its digit"},
    {"call", "QA7XYZW", 0, "callsign: at most three letters may follow its digit"},
    {"call", "QA7XYZWWWWWWWWWW/", 0,
     "callsign: a compound callsign (with /) needs another message type"},
    {"call", "QA7XYZWWWWWWWWWW-", 0, "callsign: may hold only letters A to Z, digits and spaces"},
    {"call", "   ", 0, "callsign: is empty"},
    {"locator", "JN39W", 1, "locator: must have four characters, or six"},
    {"locator", "JN39WEX", 1, "locator: must have four characters, or six"},
    {"locator", "GPS", 1, "locator: must have four characters, or six"},
    {"locator", "JS39", 1, "locator: its first two characters must be letters A to R"},
    {"locator", "JNA9", 1, "locator: its third and fourth characters must be digits"},
    {"locator", "JN39WZ", 1, "locator: its fifth and sixth characters must be letters A to X"},
    {"power", "23.5", 2, NUMBER},
    {"power", "-3", 2, NUMBER},
    {"power", "+3", 2, NUMBER},
    {"power", "27dBm", 2, NUMBER},
    {"power", "61", 2, "power: must be 0 to 60 dBm"},
    {"power", "99999999999999999999", 2, "power: must be 0 to 60 dBm"},
    {"power", "4294967297", 2, "power: must be 0 to 60 dBm"},
    {"power", "28", 2, "power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)"},
    {"band", "20M", 3, NOT_A_BAND},
    {"band", "20", 3, NOT_A_BAND},
    {"band", "60m-e", 3, NOT_A_BAND},
    {"bands", "40m 20m 41m", 3, NOT_A_BAND},
    {"bands", "40m:1 :2", 3, NOT_A_BAND},
    {"bands", "40m,20m", 3, NOT_A_BAND},
    {"bands", "40m:7", 3, "filter: write band:F with F from 0 (none) to 6"},
    {"bands", "40m:", 3, "filter: write band:F with F from 0 (none) to 6"},
    {"bands", "40m:12", 3, "filter: write band:F with F from 0 (none) to 6"},
    {"bands", "40m:1:2", 3, "filter: write band:F with F from 0 (none) to 6"},
    {"bands", "40m::1", 3, "filter: write band:F with F from 0 (none) to 6"},
    {"bands", "2200m 630m 160m 80m 60m 40m 30m 20m 17m", 3,
     "bands: give 1 to 8 bands, apart by spaces"},
    {"bands", "40m:1 30m:2 40m:3", 3, "bands: a band may be listed only once"},
    {"band", "20m 20m", 3, "bands: a band may be listed only once"},
    {"bands", "60m 60m-eu 60m", 3, "bands: a band may be listed only once"},
    {"hopping", "lists", 4, "hopping: must be list or coordinated"},
    {"hopping", "Coordinated", 4, "hopping: must be list or coordinated"},
    {"percent", "101", 5, "percent: must be 0 (off) to 100"},
    {"percent", "20%", 5, NUMBER},
    {"offset", "Random", 6, NUMBER},
    {"filters", "one-hot", 14, "filters: must be onehot or binary"},
    {"settle", "1001", 15, "settle: must be 0 to 1000 ms"},
    {"settle", "-1", 15, NUMBER},
    {"offset", "1399", 6, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"offset", "1601", 6, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"offset", "67036", 6, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"offset", "1500Hz", 6, NUMBER},
    {"every", "0", 7, "every: must be an even number of minutes from 2 to 60"},
    {"every", "3", 7, "every: must be an even number of minutes from 2 to 60"},
    {"every", "62", 7, "every: must be an even number of minutes from 2 to 60"},
    {"every", "266", 7, "every: must be an even number of minutes from 2 to 60"},
    {"every", "ten", 7, NUMBER},
    {"source", "GPS", 8, "source: must be gps, rtc or edge"},
    {"source", "ntp", 8, "source: must be gps, rtc or edge"},
    {"holdover", "61", 9, "holdover: must be 0 to 60 minutes"},
    {"holdover", "256", 9, "holdover: must be 0 to 60 minutes"},
    {"holdover", "-1", 9, NUMBER},
    {"calibrate", "yes", 10, "must be on or off"},
    {"calibrate", "ON", 10, "must be on or off"},
    {"calibrate", "1", 10, "must be on or off"},
    {"xtal", "24999999", 11, "crystal: the chip takes 25 to 27 MHz"},
    {"xtal", "27000001", 11, "crystal: the chip takes 25 to 27 MHz"},
    {"xtal", "4319967296", 11, "crystal: the chip takes 25 to 27 MHz"},
    {"xtal", "25e6", 11, NUMBER},
    {"correction", "100001", 12, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "-100001", 12, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "-4294967296", 12, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "4294867296", 12, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "-", 12, NUMBER},
    {"correction", "+", 12, NUMBER},
    {"correction", "--5", 12, NUMBER},
    {"correction", "5-", 12, NUMBER},
    {"drive", "3", 13, "drive: must be 2, 4, 6 or 8 mA"},
    {"drive", "65544", 13, "drive: must be 2, 4, 6 or 8 mA"},
    {"drive", "8mA", 13, NUMBER},
};

}  // namespace

// Each case starts from a fresh example, so no row depends on the one before it.
TEST(BeaconSet, EachRefusalHasItsReasonAndChangesNothing)
{
    for (const refusal_case &c : REFUSALS) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        beacon_settings s = beacon_example();
        const beacon_settings before = s;
        const beacon_refused r = set(s, c.name, c.value);
        EXPECT_EQ(r.setting, c.setting);
        EXPECT_EQ(reason_of(r), c.reason);
        // Compares the whole struct, so a value refused halfway may leave nothing behind: for "40m
        // 20m 41m" the two good bands must not have been stored by the time 41m is refused.
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    }
}

namespace {

// shown can differ from value, as show writes one normal form: letters in upper case, 037 as 37,
// -0 as 0, +100000 without its sign, 40m:0 as plain 40m, and single spaces between bands.
struct accepted_case {
    const char *name;
    const char *value;
    const char *shown;  // the setting's line of show afterwards
};

const accepted_case ACCEPTED[] = {
    {"call", "k1abc", "set call K1ABC"},
    {"call", "DL3PB", "set call DL3PB"},
    {"call", "9a1aa", "set call 9A1AA"},
    {"call", "K1A", "set call K1A"},
    {"locator", "fn42", "set locator FN42"},
    {"locator", "io91wm", "set locator IO91WM"},
    {"locator", "gps", "set locator gps"},
    {"power", "0", "set power 0"},
    {"power", "60", "set power 60"},
    {"power", "037", "set power 37"},
    {"band", "2200m", "set bands 2200m"},
    {"band", "60m-eu", "set bands 60m-eu"},
    {"bands", "2m", "set bands 2m"},
    {"bands", "40m:1 30m:2  20m:3", "set bands 40m:1 30m:2 20m:3"},
    {"bands", "40m:0 30m:6", "set bands 40m 30m:6"},
    {"bands", "60m 60m-eu", "set bands 60m 60m-eu"},
    {"bands", "2200m:1 60m-eu:2 630m:3 160m:4 80m:5 60m:6 40m 30m",
     "set bands 2200m:1 60m-eu:2 630m:3 160m:4 80m:5 60m:6 40m 30m"},
    {"hopping", "coordinated", "set hopping coordinated"},
    {"hopping", "list", "set hopping list"},
    {"percent", "0", "set percent 0"},
    {"percent", "100", "set percent 100"},
    {"percent", "20", "set percent 20"},
    {"offset", "random", "set offset random"},
    {"filters", "binary", "set filters binary"},
    {"settle", "0", "set settle 0"},
    {"settle", "1000", "set settle 1000"},
    {"offset", "1400", "set offset 1400"},
    {"offset", "1600", "set offset 1600"},
    {"every", "2", "set every 2"},
    {"every", "60", "set every 60"},
    {"source", "rtc", "set source rtc"},
    {"source", "edge", "set source edge"},
    {"holdover", "0", "set holdover 0"},
    {"holdover", "60", "set holdover 60"},
    {"calibrate", "off", "set calibrate off"},
    {"xtal", "25000000", "set xtal 25000000"},
    {"xtal", "27000000", "set xtal 27000000"},
    {"xtal", "26000000", "set xtal 26000000"},
    {"correction", "+100000", "set correction 100000"},
    {"correction", "-100000", "set correction -100000"},
    {"correction", "-0", "set correction 0"},
    {"correction", "-1234", "set correction -1234"},
    {"drive", "2", "set drive 2"},
    {"drive", "6", "set drive 6"},
};

}  // namespace

TEST(BeaconSet, AcceptedValuesAreStoredAsShown)
{
    for (const accepted_case &c : ACCEPTED) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        beacon_settings s = beacon_example();
        const beacon_refused r = set(s, c.name, c.value);
        EXPECT_EQ(r.reason, nullptr) << r.reason;
        // The newline is part of the search, so that a longer value does not pass for a shorter
        // one: "set bands 60m" is also the beginning of "set bands 60m-eu".
        EXPECT_NE(beacon_shown(s).find(std::string(c.shown) + "\n"), std::string::npos)
            << beacon_shown(s);
        // What beacon_set accepts, beacon_check must accept too, otherwise a setting just made
        // would be refused when the whole struct is checked.
        EXPECT_EQ(beacon_check(&s).reason, nullptr);
    }
}

TEST(BeaconSet, FieldsHoldTheValues)
{
    beacon_settings s = beacon_example();
    ASSERT_EQ(set(s, "call", "k1abc").reason, nullptr);
    // The literal's own terminator is the seventh byte compared, so this covers the callsign and
    // the zeros that fill the rest of its field.
    EXPECT_EQ(std::memcmp(s.call, "K1ABC\0", 7), 0);
    ASSERT_EQ(set(s, "locator", "fn42").reason, nullptr);
    EXPECT_EQ(std::memcmp(s.locator, "FN42\0\0", 7), 0);
    ASSERT_EQ(set(s, "locator", "gps").reason, nullptr);
    EXPECT_EQ(s.locator_gps, 1);
    EXPECT_EQ(std::memcmp(s.locator, "FN42\0\0", 7), 0);  // kept for when gps is set off
    ASSERT_EQ(set(s, "band", "60m-eu").reason, nullptr);
    // Each byte holds one entry, with the band's index in the low four bits and the filter above
    // it. 60m-eu is index 5 without a filter, and the unused places are filled with 0xFF.
    EXPECT_EQ(std::memcmp(s.bands, "\x05\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 0);
    ASSERT_EQ(set(s, "bands", "40m:1 30m 2m:6").reason, nullptr);
    // 40m is index 6 with filter 1, giving 0x16; 30m is 0x07; 2m is index 15 with filter 6, giving
    // 0x6F. The order of the list is kept, since list hopping follows it.
    EXPECT_EQ(std::memcmp(s.bands, "\x16\x07\x6F\xFF\xFF\xFF\xFF\xFF", 8), 0);
    ASSERT_EQ(set(s, "offset", "random").reason, nullptr);
    EXPECT_EQ(s.offset_random, 1);
    EXPECT_EQ(s.offset, 1500);  // kept for when random is set off
    ASSERT_EQ(set(s, "offset", "1450").reason, nullptr);
    // A number given for offset also switches random off; there is no separate command for that.
    EXPECT_EQ(s.offset_random, 0);
    EXPECT_EQ(s.offset, 1450);
    ASSERT_EQ(set(s, "settle", "999").reason, nullptr);
    EXPECT_EQ(s.settle_ms, 999);
    ASSERT_EQ(set(s, "source", "edge").reason, nullptr);
    EXPECT_EQ(s.source, BEACON_SOURCE_EDGE);
    ASSERT_EQ(set(s, "correction", "-99999").reason, nullptr);
    EXPECT_EQ(s.correction_ppb, -99999);
    ASSERT_EQ(set(s, "xtal", "26999999").reason, nullptr);
    EXPECT_EQ(s.xtal_hz, 26999999u);
    ASSERT_EQ(set(s, "offset", "1600").reason, nullptr);
    EXPECT_EQ(s.offset, 1600);
}

// A shorter callsign overwrites all of a longer one, so that the stored bytes are the
// settings' alone and compare equal.
TEST(BeaconSet, ShorterCallClearsTheRest)
{
    beacon_settings s = beacon_example();
    ASSERT_EQ(set(s, "call", "k1a").reason, nullptr);
    // The example's call is QA7XYZ. Writing just K1A and one NUL would leave Y and Z in bytes 4
    // and 5, unseen in print but different in a byte comparison.
    EXPECT_EQ(std::memcmp(s.call, "K1A\0\0\0\0", 7), 0);
}

// The callsign's rule is wspr_align_call's on a NUL-terminated copy, whatever its length:
// every text of up to nine characters from a few that each rule turns on, with the stored
// form its upper case without trailing spaces.
TEST(BeaconSet, CallFollowsWsprForEveryShortText)
{
    // One letter, one digit, the space, the slash and one character that is refused everywhere:
    // each stands for a class that the callsign's rule treats in its own way.
    const char alphabet[] = {'k', '1', ' ', '/', '-'};
    char text[10];
    for (int length = 1; length <= 9; ++length) {
        long total = 1;
        for (int i = 0; i < length; ++i)
            total *= 5;
        // Counts through all 5^length texts, about 2.4 million over the nine lengths.
        for (long n = 0; n < total; ++n) {
            long rest = n;
            // Reads n as a number in base 5, lowest digit first. For length 2 and n = 7 the digits
            // are 2 and 1, which gives a space followed by '1'.
            for (int i = 0; i < length; ++i, rest /= 5)
                text[i] = alphabet[rest % 5];
            text[length] = '\0';
            char aligned[6];
            const wspr_refusal expected = wspr_align_call(text, aligned);
            beacon_settings s = beacon_example();
            // text can be longer than the callsign's field of seven bytes, so this also covers
            // characters that could not be stored but still decide which refusal is given.
            const beacon_refused r = beacon_set(&s, "call", 4, text, static_cast<uint8_t>(length));
            if (expected != WSPR_ACCEPTED) {
                // Both sides must give the same reason, not merely both refuse: the rules have to
                // be applied in the same order.
                ASSERT_STREQ(r.reason, wspr_reason(expected)) << '"' << text << '"';
                continue;
            }
            ASSERT_EQ(r.reason, nullptr) << '"' << text << '"';
            std::string stored(text);
            stored.erase(stored.find_last_not_of(' ') + 1);
            // k is the only letter in the alphabet, so replacing it is all the upper case this
            // needs.
            std::replace(stored.begin(), stored.end(), 'k', 'K');
            ASSERT_EQ(std::string(s.call), stored) << '"' << text << '"';
        }
    }
}

TEST(BeaconSet, ValueIsReadUpToANul)
{
    beacon_settings s = beacon_example();
    EXPECT_EQ(beacon_set(&s, "call", 4, "K1AB\0C", 6).reason, nullptr);
    EXPECT_STREQ(s.call, "K1AB");
    EXPECT_EQ(beacon_set(&s, "locator", 7, "gps\0x", 5).reason, nullptr);
    EXPECT_EQ(s.locator_gps, 1);
    // Numbers differ from the texts above: the NUL counts as a character that is no digit. The
    // reason shows it, because a value read as plain 2 would be refused for not ending in 0, 3 or
    // 7.
    EXPECT_STREQ(beacon_set(&s, "power", 5, "2\0", 2).reason, NUMBER);
}

// Show's lines, sent back as commands to the example's settings, give the settings again:
// over every band, source, calibrate and locator choice, with corrections and drives at
// their corners.
TEST(BeaconShow, RoundTripsThroughSet)
{
    // The limits and the values around zero, where a sign could be lost or a zero written wrongly.
    const char *const corrections[] = {"-100000", "-1", "0", "1", "100000"};
    const char *const drives[] = {"2", "4", "6", "8"};
    const char *const sources[] = {"gps", "rtc", "edge"};
    int count = 0;
    for (uint8_t band = 0; band < BEACON_BAND_COUNT; ++band)
        for (const char *source : sources)
            for (const char *calibrate : {"on", "off"})
                for (const char *locator : {"gps", "FN42", "IO91WM"})
                    for (const char *correction : corrections)
                        for (const char *drive : drives) {
                            beacon_settings s = beacon_example();
                            ASSERT_EQ(set(s, "band", BEACON_BAND_TABLE[band].name).reason, nullptr);
                            ASSERT_EQ(set(s, "source", source).reason, nullptr);
                            ASSERT_EQ(set(s, "calibrate", calibrate).reason, nullptr);
                            ASSERT_EQ(set(s, "locator", locator).reason, nullptr);
                            ASSERT_EQ(set(s, "correction", correction).reason, nullptr);
                            ASSERT_EQ(set(s, "drive", drive).reason, nullptr);
                            // Differs from the example's callsign, so a call line that was skipped
                            // on the way back would be noticed.
                            ASSERT_EQ(set(s, "call", "k1abc").reason, nullptr);
                            ASSERT_EQ(beacon_check(&s).reason, nullptr);
                            // Starts from the same example as s. With locator gps, show does not
                            // print the locator kept underneath, so that part can agree only if
                            // both began alike.
                            beacon_settings back = beacon_example();
                            char text[BEACON_SHOW_LINE_SIZE];
                            // The loop ends at the first line of length 0, so the number of lines
                            // need not be known; it grows when notes are shown.
                            for (uint8_t i = 0; uint8_t n = beacon_show_line(&s, i, text); ++i) {
                                beacon_answer answer;
                                const beacon_command c = beacon_console_line(&back, text, n, &answer);
                                // A note is a comment: read as nothing.
                                ASSERT_EQ(c, text[0] == '#' ? BEACON_COMMAND_NONE
                                                            : BEACON_COMMAND_SET)
                                    << std::string(text, n);
                            }
                            ASSERT_TRUE(beacon_same(s, back)) << beacon_shown(s);
                            ++count;
                        }
    // 5760 combinations. The factor 16 also fixes the number of bands, so the sum has to be
    // changed when a band is added.
    EXPECT_EQ(count, 16 * 3 * 2 * 3 * 5 * 4);
}

TEST(BeaconShow, LinesOfTheExample)
{
    beacon_settings s = beacon_example();
    EXPECT_EQ(beacon_shown(s), "set call QA7XYZ\nset locator JN39WE\nset power 27\n"
                               "set bands 20m\nset hopping list\nset percent 0\n"
                               "set offset 1500\nset every 10\nset source gps\n"
                               "set holdover 10\nset calibrate on\nset xtal 25000000\n"
                               "set correction 0\nset drive 8\nset filters onehot\n"
                               "set settle 50\n");
    // Three changes at once: the first two make the settings contradict each other, which brings
    // in both notes, and the third shows a negative number.
    s.source = BEACON_SOURCE_RTC;
    s.locator_gps = 1;
    s.correction_ppb = -2500;
    EXPECT_EQ(beacon_shown(s), "set call QA7XYZ\nset locator gps\nset power 27\n"
                               "set bands 20m\nset hopping list\nset percent 0\n"
                               "set offset 1500\nset every 10\nset source rtc\n"
                               "set holdover 10\nset calibrate on\n"
                               "# calibrate is idle: it needs source gps\n"
                               "# locator gps needs source gps: nothing is sent\n"
                               "set xtal 25000000\nset correction -2500\nset drive 8\n"
                               "set filters onehot\nset settle 50\n");
    s.calibrate = 0;
    EXPECT_EQ(line(s, 11), "# locator gps needs source gps: nothing is sent");
    EXPECT_EQ(line(s, 16), "set settle 50");
    EXPECT_EQ(line(s, 17), "");
    // 255 is the highest index a uint8_t can carry; it too must give an empty line.
    EXPECT_EQ(line(s, 255), "");
}

TEST(BeaconShow, ExtremeValuesFitTheLine)
{
    beacon_settings s = beacon_example();
    // Set directly, because beacon_set would refuse both values. Show has to cope with whatever
    // the fields hold, and the lowest int32_t is the hard case, as its positive counterpart does
    // not fit in the type.
    s.correction_ppb = INT32_MIN;
    s.xtal_hz = UINT32_MAX;
    EXPECT_EQ(line(s, 11), "set xtal 4294967295");
    EXPECT_EQ(line(s, 12), "set correction -2147483648");
    // The longest band list: the eight longest names, each with a filter.
    ASSERT_EQ(set(s, "bands", "2200m:1 60m-eu:2 630m:3 160m:4 80m:5 60m:6 40m:1 30m:2").reason,
              nullptr);
    // "set bands " is 10 characters and the list 54, so 64 in all. The line fills the buffer to
    // its last byte, which is why callers must go by the length and not look for a terminator. A
    // longer band name or another entry needs a larger BEACON_SHOW_LINE_SIZE.
    EXPECT_EQ(line(s, 3).size(), size_t{BEACON_SHOW_LINE_SIZE});
}

namespace {

// spoil writes the fields directly, since beacon_set would refuse these values. It is a plain
// function pointer, so the lambdas in the table may not capture anything.
struct broken_case {
    const char *what;
    void (*spoil)(beacon_settings &);
    uint8_t setting;
    const char *reason;
};

// Settings that no set gives, as a damaged record could hold them.
const broken_case BROKEN[] = {
    {"call unterminated", [](beacon_settings &s) { std::memcpy(s.call, "QA7XYZW", 7); }, 0,
     "callsign: at most three letters may follow its digit"},
    {"call compound", [](beacon_settings &s) { std::memcpy(s.call, "Q/7XYZ", 7); }, 0,
     "callsign: a compound callsign (with /) needs another message type"},
    {"locator unterminated", [](beacon_settings &s) { std::memcpy(s.locator, "JN39WEX", 7); }, 1,
     "locator: must have four characters, or six"},
    {"locator under gps", [](beacon_settings &s) { s.locator_gps = 1; s.locator[0] = 'Z'; }, 1,
     "locator: its first two characters must be letters A to R"},
    {"locator_gps 2", [](beacon_settings &s) { s.locator_gps = 2; }, 1, "must be on or off"},
    {"power 61", [](beacon_settings &s) { s.power = 61; }, 2, "power: must be 0 to 60 dBm"},
    {"bands none", [](beacon_settings &s) { s.bands[0] = BEACON_LIST_END; }, 3,
     "bands: give 1 to 8 bands, apart by spaces"},
    {"bands top bit", [](beacon_settings &s) { s.bands[1] = 0x88; }, 3, NOT_A_BAND},
    {"bands past the end", [](beacon_settings &s) { s.bands[2] = 0x07; }, 3, NOT_A_BAND},
    {"bands twice", [](beacon_settings &s) { s.bands[1] = 0x18; }, 3, NOT_A_BAND},
    {"bands filter 7", [](beacon_settings &s) { s.bands[0] = 0x78; }, 3,
     "filter: write band:F with F from 0 (none) to 6"},
    {"hopping 2", [](beacon_settings &s) { s.hopping = 2; }, 4,
     "hopping: must be list or coordinated"},
    {"percent 101", [](beacon_settings &s) { s.percent = 101; }, 5,
     "percent: must be 0 (off) to 100"},
    {"offset_random 2", [](beacon_settings &s) { s.offset_random = 2; }, 6, "must be on or off"},
    {"filters 2", [](beacon_settings &s) { s.filters = 2; }, 14,
     "filters: must be onehot or binary"},
    {"settle 1001", [](beacon_settings &s) { s.settle_ms = 1001; }, 15,
     "settle: must be 0 to 1000 ms"},
    {"offset 0", [](beacon_settings &s) { s.offset = 0; }, 6,
     "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"every 255", [](beacon_settings &s) { s.every = 255; }, 7,
     "every: must be an even number of minutes from 2 to 60"},
    {"source 3", [](beacon_settings &s) { s.source = 3; }, 8, "source: must be gps, rtc or edge"},
    {"holdover 61", [](beacon_settings &s) { s.holdover = 61; }, 9,
     "holdover: must be 0 to 60 minutes"},
    {"calibrate 2", [](beacon_settings &s) { s.calibrate = 2; }, 10, "must be on or off"},
    {"xtal 0", [](beacon_settings &s) { s.xtal_hz = 0; }, 11,
     "crystal: the chip takes 25 to 27 MHz"},
    {"correction", [](beacon_settings &s) { s.correction_ppb = INT32_MIN; }, 12,
     "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"drive 0", [](beacon_settings &s) { s.drive_ma = 0; }, 13, "drive: must be 2, 4, 6 or 8 mA"},
    {"first in show's order", [](beacon_settings &s) { s.drive_ma = 0; s.power = 1; }, 2,
     "power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)"},
};

}  // namespace

TEST(BeaconCheck, RefusesEachBrokenSetting)
{
    // Good settings give a null reason together with index 0xFF, the same index that beacon_set
    // uses for an unknown name; the reason is what tells the two apart.
    const beacon_settings good = beacon_example();
    EXPECT_EQ(beacon_check(&good).reason, nullptr);
    EXPECT_EQ(beacon_check(&good).setting, 0xFF);
    // Some rows fix more than a single range. A callsign or locator that fills all seven bytes has
    // no terminator, so the check must stop at the field's end. The locator is checked even while
    // gps is chosen, as it is kept for later. A band entry after the end mark is refused, and so
    // is 0x18 next to the example's 20m, 0x08, because the filter does not make it another band.
    // With two bad settings, the lower index is reported.
    for (const broken_case &c : BROKEN) {
        SCOPED_TRACE(c.what);
        beacon_settings s = beacon_example();
        c.spoil(s);
        const beacon_refused r = beacon_check(&s);
        EXPECT_EQ(r.setting, c.setting);
        EXPECT_EQ(reason_of(r), c.reason);
    }
}

// beacon_set and beacon_check take no tone plan: every band, at every offset the rule
// takes, plans from the crystals at the ends of their range (and one step inside) with
// the corrections at theirs.
TEST(BeaconCheck, EveryAcceptedSettingPlans)
{
    // 16 bands, 201 offsets, 4 crystals and 3 corrections make 38592 plans. If one of them were
    // refused, beacon_set would accept a setting that cannot be sent, so a new band or a wider
    // offset range has to pass here first.
    for (uint8_t band = 0; band < BEACON_BAND_COUNT; ++band)
        for (uint16_t offset = 1400; offset <= 1600; ++offset)
            for (uint32_t xtal : {25000000u, 25000001u, 26999999u, 27000000u})
                for (int32_t ppb : {-100000, 0, 100000}) {
                    si5351_tone_plan plan;
                    ASSERT_EQ(si5351_plan_tones(si5351_corrected_crystal(xtal, ppb),
                                                wspr_tone0_millihz(beacon_band_dial(band), offset),
                                                WSPR_TONE_SPACING_NUM, WSPR_TONE_SPACING_DEN,
                                                WSPR_TONE_COUNT, &plan),
                              SI5351_ACCEPTED)
                        << int{band} << " " << offset << " " << xtal << " " << ppb;
                }
}

TEST(BeaconBands, TableAgreesWithTheRulesAndTheReason)
{
    // These are evaluated while compiling, so the beacon_rule functions must stay constexpr. A
    // band is found only by its exact name: other case, a missing m or a trailing space all give
    // -1.
    static_assert(beacon_rule_band("20m") == 8);
    static_assert(beacon_rule_band("60m-eu") == 5);
    static_assert(beacon_rule_band("20M") == -1);
    static_assert(beacon_rule_band("2") == -1);
    static_assert(beacon_rule_band("2200") == -1);
    static_assert(beacon_rule_band("20m ") == -1);
    static_assert(beacon_rule_band_dial(0) == 136000);
    // 16 is one past the last band, and a dial of 0 stands for no band.
    static_assert(beacon_rule_band_dial(16) == 0);
    static_assert(beacon_rule_locator_gps("gps") && !beacon_rule_locator_gps("gp")
                  && !beacon_rule_locator_gps("gpss") && !beacon_rule_locator_gps("GPS"));
    const struct {
        const char *name;
        uint32_t dial;
    } expected[] = {{"2200m", 136000},   {"630m", 474200},    {"160m", 1836600},
                    {"80m", 3568600},    {"60m", 5287200},    {"60m-eu", 5364700},
                    {"40m", 7038600},    {"30m", 10138700},   {"20m", 14095600},
                    {"17m", 18104600},   {"15m", 21094600},   {"12m", 24924600},
                    {"10m", 28124600},   {"6m", 50293000},    {"4m", 70091000},
                    {"2m", 144489000}};
    // Rebuilds the refusal's text from the table's names, so the list that the user reads cannot
    // fall out of step with the bands that are accepted.
    std::string listed = "band: not a WSPR band; bands:";
    for (uint8_t i = 0; i < BEACON_BAND_COUNT; ++i) {
        const std::string name = expected[i].name;
        char written[BEACON_BAND_NAME_SIZE];
        EXPECT_EQ(beacon_band_name(i, written), name.size());
        EXPECT_STREQ(written, expected[i].name);
        EXPECT_STREQ(BEACON_BAND_TABLE[i].name, expected[i].name);
        EXPECT_EQ(BEACON_BAND_TABLE[i].dial_hz, expected[i].dial);
        EXPECT_EQ(beacon_band_dial(i), expected[i].dial);
        EXPECT_EQ(beacon_band_find(name.data(), static_cast<uint8_t>(name.size())), i);
        EXPECT_EQ(beacon_rule_band(name.c_str()), i);
        // Drops the last character, leaving for instance 2200 or 60m-e. Both lookups must agree
        // that this is no band, so neither may accept a mere beginning of a name.
        EXPECT_EQ(beacon_band_find(name.data(), static_cast<uint8_t>(name.size() - 1)),
                  beacon_rule_band(name.substr(0, name.size() - 1).c_str()));
        listed += " " + name;
    }
    // An int counter, because a uint8_t could not pass 255 and the loop would not end.
    for (int band = BEACON_BAND_COUNT; band <= 255; ++band) {
        // Starts as "x" so that the check for an empty name fails if the function returns 0
        // without writing the terminator.
        char written[BEACON_BAND_NAME_SIZE] = "x";
        EXPECT_EQ(beacon_band_name(static_cast<uint8_t>(band), written), 0) << band;
        EXPECT_STREQ(written, "");
    }
    EXPECT_EQ(beacon_band_dial(BEACON_BAND_COUNT), 0u);
    EXPECT_EQ(beacon_band_dial(255), 0u);
    EXPECT_EQ(listed, beacon_reason(BEACON_BAND));
}

TEST(BeaconRules, EveryHoldoverPercentAndSettle)
{
    // Runs below zero and past each limit, and also past 255: 258 would look like a valid 2 for
    // every if a rule took its number in eight bits.
    for (int m = -3; m <= 1300; ++m) {
        EXPECT_EQ(beacon_rule_every(m) == BEACON_ACCEPTED, m >= 2 && m <= 60 && m % 2 == 0) << m;
        EXPECT_EQ(beacon_rule_holdover(m) == BEACON_ACCEPTED, m >= 0 && m <= 60) << m;
        EXPECT_EQ(beacon_rule_percent(m) == BEACON_ACCEPTED, m >= 0 && m <= 100) << m;
        EXPECT_EQ(beacon_rule_settle(m) == BEACON_ACCEPTED, m >= 0 && m <= 1000) << m;
    }
}

TEST(BeaconReasons, NamesAndReasons)
{
    // In the order of the indices, which the setting numbers in the refusals and the lines of show
    // depend on as well. A new setting has to be added here at its own index.
    const char *const names[] = {"call",     "locator", "power",    "bands",     "hopping",
                                 "percent",  "offset",  "every",    "source",    "holdover",
                                 "calibrate", "xtal",   "correction", "drive",   "filters",
                                 "settle"};
    for (int i = 0; i <= 255; ++i) {
        char written[BEACON_SETTING_NAME_SIZE] = "x";
        const char *name = i < BEACON_SETTING_COUNT ? names[i] : "";
        EXPECT_EQ(beacon_setting_name(static_cast<uint8_t>(i), written), strlen(name)) << i;
        EXPECT_STREQ(written, name);
    }
    EXPECT_STREQ(beacon_reason(BEACON_ACCEPTED), "");
    EXPECT_STREQ(beacon_reason(BEACON_CARRIER),
                 "carrier: give carrier N, N from 1 to 120 seconds, or carrier off");
    EXPECT_STREQ(beacon_reason(BEACON_SETTLE), "settle: must be 0 to 1000 ms");
    // The values just past BEACON_SETTLE and below zero must give an empty text, not a read
    // outside the reasons. A refusal added after BEACON_SETTLE moves this bound.
    EXPECT_STREQ(beacon_reason(static_cast<beacon_refusal>(BEACON_SETTLE + 1)), "");
    EXPECT_STREQ(beacon_reason(static_cast<beacon_refusal>(-1)), "");
}

// The band hopping settings round-trip through show's lines as the others do.
TEST(BeaconShow, HoppingSettingsRoundTrip)
{
    const char *const lists[] = {"20m", "40m:1 30m:2 20m:3", "2m:6 2200m",
                                 "2200m:1 60m-eu:2 630m:3 160m:4 80m:5 60m:6 40m:1 30m:2"};
    for (const char *bands : lists)
        for (const char *hopping : {"list", "coordinated"})
            for (const char *percent : {"0", "1", "100"})
                for (const char *offset : {"random", "1400"})
                    for (const char *filters : {"onehot", "binary"}) {
                        beacon_settings s = beacon_example();
                        // The first pair is spelled out to give the list its type; the others are
                        // converted to it. All six settings are applied to the same struct, so
                        // they are also tested together.
                        for (auto [name, value] : {std::pair{"bands", bands}, {"hopping", hopping},
                                                   {"percent", percent}, {"offset", offset},
                                                   {"filters", filters}, {"settle", "1000"}})
                            ASSERT_EQ(set(s, name, value).reason, nullptr) << name << " " << value;
                        beacon_settings back = beacon_example();
                        char text[BEACON_SHOW_LINE_SIZE];
                        for (uint8_t i = 0; uint8_t n = beacon_show_line(&s, i, text); ++i) {
                            beacon_answer answer;
                            // Source stays gps here and so no note is shown: unlike in the round
                            // trip over sources, each line must be read as a set command.
                            ASSERT_EQ(beacon_console_line(&back, text, n, &answer),
                                      BEACON_COMMAND_SET)
                                << std::string(text, n);
                        }
                        ASSERT_TRUE(beacon_same(s, back)) << beacon_shown(s);
                    }
}

// The build's rule of a band list is the console's: the same lists, the same refusals.
TEST(BeaconRules, ListRuleIsTheConsoles)
{
    static_assert(beacon_rule_list("40m:1 30m:2 20m:3").refusal == BEACON_ACCEPTED);
    // 20m is index 8 and its filter 3 goes into the bits above, giving 0x38. The place after the
    // last entry holds the end mark.
    static_assert(beacon_rule_list("40m:1 30m:2 20m:3").entries[2] == 0x38);
    static_assert(beacon_rule_list("40m:1 30m:2 20m:3").entries[3] == BEACON_LIST_END);
    static_assert(beacon_rule_list("40m:7").refusal == BEACON_FILTER);
    // Only the build's rule is asked about an empty list. beacon_set refuses an empty value
    // earlier, with "needs a value", so the two would not give the same reason in the loop below.
    static_assert(beacon_rule_list("").refusal == BEACON_LIST_LENGTH);
    const char *const lists[] = {"20m", "  40m:1   30m:2 ", "40m 40m", "41m", "40m:", "40m:12",
                                 "2200m 630m 160m 80m 60m 40m 30m 20m 17m", "60m-eu:6 2m", ":3"};
    for (const char *text : lists) {
        beacon_settings s = beacon_example();
        const beacon_refused r = set(s, "bands", text);
        const beacon_list_rule rule = beacon_rule_list(text);
        EXPECT_STREQ(reason_of(r).c_str(), rule.refusal == BEACON_ACCEPTED
                                               ? "(accepted)"
                                               : beacon_reason(rule.refusal))
            << text;
        // Entries are compared for accepted lists only, over all eight bytes, so the fill after
        // the last band has to match as well.
        if (rule.refusal == BEACON_ACCEPTED) {
            EXPECT_EQ(std::memcmp(s.bands, rule.entries, sizeof s.bands), 0) << text;
        }
    }
}
