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

beacon_refused set(beacon_settings &s, std::string_view name, std::string_view value)
{
    return beacon_set(&s, name.data(), static_cast<uint8_t>(name.size()), value.data(),
                      static_cast<uint8_t>(value.size()));
}

std::string reason_of(const beacon_refused &r)
{
    return r.reason == nullptr ? std::string("(accepted)") : std::string(r.reason);
}

std::string line(const beacon_settings &s, uint8_t index)
{
    char text[BEACON_SHOW_LINE_SIZE];
    return std::string(text, beacon_show_line(&s, index, text));
}

constexpr const char *NUMBER = "must be a whole number, in digits";

struct refusal_case {
    const char *name;
    const char *value;
    uint8_t setting;
    const char *reason;
};

// Each setting's refusals, with the reasons as the console prints them.
const refusal_case REFUSALS[] = {
    {"Call", "K1ABC", 0xFF, "no such setting; settings: call locator power band offset every "
                           "source holdover calibrate xtal correction drive"},
    {"calls", "K1ABC", 0xFF, "no such setting; settings: call locator power band offset every "
                            "source holdover calibrate xtal correction drive"},
    {"", "K1ABC", 0xFF, "no such setting; settings: call locator power band offset every "
                       "source holdover calibrate xtal correction drive"},
    {"call", "", 0, "needs a value: set NAME VALUE"},
    {"drive", "", 11, "needs a value: set NAME VALUE"},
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
    {"band", "20M", 3, "band: not a WSPR band; bands: 2200m 630m 160m 80m 60m 60m-eu 40m 30m "
                       "20m 17m 15m 12m 10m 6m 4m 2m"},
    {"band", "20", 3, "band: not a WSPR band; bands: 2200m 630m 160m 80m 60m 60m-eu 40m 30m "
                      "20m 17m 15m 12m 10m 6m 4m 2m"},
    {"band", "60m-e", 3, "band: not a WSPR band; bands: 2200m 630m 160m 80m 60m 60m-eu 40m "
                         "30m 20m 17m 15m 12m 10m 6m 4m 2m"},
    {"offset", "1399", 4, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"offset", "1601", 4, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"offset", "67036", 4, "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"offset", "1500Hz", 4, NUMBER},
    {"every", "0", 5, "every: must be an even number of minutes from 2 to 60"},
    {"every", "3", 5, "every: must be an even number of minutes from 2 to 60"},
    {"every", "62", 5, "every: must be an even number of minutes from 2 to 60"},
    {"every", "266", 5, "every: must be an even number of minutes from 2 to 60"},
    {"every", "ten", 5, NUMBER},
    {"source", "GPS", 6, "source: must be gps, rtc or edge"},
    {"source", "ntp", 6, "source: must be gps, rtc or edge"},
    {"holdover", "61", 7, "holdover: must be 0 to 60 minutes"},
    {"holdover", "256", 7, "holdover: must be 0 to 60 minutes"},
    {"holdover", "-1", 7, NUMBER},
    {"calibrate", "yes", 8, "must be on or off"},
    {"calibrate", "ON", 8, "must be on or off"},
    {"calibrate", "1", 8, "must be on or off"},
    {"xtal", "24999999", 9, "crystal: the chip takes 25 to 27 MHz"},
    {"xtal", "27000001", 9, "crystal: the chip takes 25 to 27 MHz"},
    {"xtal", "4319967296", 9, "crystal: the chip takes 25 to 27 MHz"},
    {"xtal", "25e6", 9, NUMBER},
    {"correction", "100001", 10, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "-100001", 10, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "-4294967296", 10, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "4294867296", 10, "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"correction", "-", 10, NUMBER},
    {"correction", "+", 10, NUMBER},
    {"correction", "--5", 10, NUMBER},
    {"correction", "5-", 10, NUMBER},
    {"drive", "3", 11, "drive: must be 2, 4, 6 or 8 mA"},
    {"drive", "65544", 11, "drive: must be 2, 4, 6 or 8 mA"},
    {"drive", "8mA", 11, NUMBER},
};

}  // namespace

TEST(BeaconSet, EachRefusalHasItsReasonAndChangesNothing)
{
    for (const refusal_case &c : REFUSALS) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        beacon_settings s = beacon_example();
        const beacon_settings before = s;
        const beacon_refused r = set(s, c.name, c.value);
        EXPECT_EQ(r.setting, c.setting);
        EXPECT_EQ(reason_of(r), c.reason);
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    }
}

namespace {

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
    {"band", "2200m", "set band 2200m"},
    {"band", "60m-eu", "set band 60m-eu"},
    {"band", "2m", "set band 2m"},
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
        EXPECT_NE(beacon_shown(s).find(std::string(c.shown) + "\n"), std::string::npos)
            << beacon_shown(s);
        EXPECT_EQ(beacon_check(&s).reason, nullptr);
    }
}

TEST(BeaconSet, FieldsHoldTheValues)
{
    beacon_settings s = beacon_example();
    ASSERT_EQ(set(s, "call", "k1abc").reason, nullptr);
    EXPECT_EQ(std::memcmp(s.call, "K1ABC\0", 7), 0);
    ASSERT_EQ(set(s, "locator", "fn42").reason, nullptr);
    EXPECT_EQ(std::memcmp(s.locator, "FN42\0\0", 7), 0);
    ASSERT_EQ(set(s, "locator", "gps").reason, nullptr);
    EXPECT_EQ(s.locator_gps, 1);
    EXPECT_EQ(std::memcmp(s.locator, "FN42\0\0", 7), 0);  // kept for when gps is set off
    ASSERT_EQ(set(s, "band", "60m-eu").reason, nullptr);
    EXPECT_EQ(s.band, 5);
    EXPECT_EQ(beacon_band_dial(s.band), 5364700u);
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
    EXPECT_EQ(std::memcmp(s.call, "K1A\0\0\0\0", 7), 0);
}

// The callsign's rule is wspr_align_call's on a NUL-terminated copy, whatever its length:
// every text of up to nine characters from a few that each rule turns on, with the stored
// form its upper case without trailing spaces.
TEST(BeaconSet, CallFollowsWsprForEveryShortText)
{
    const char alphabet[] = {'k', '1', ' ', '/', '-'};
    char text[10];
    for (int length = 1; length <= 9; ++length) {
        long total = 1;
        for (int i = 0; i < length; ++i)
            total *= 5;
        for (long n = 0; n < total; ++n) {
            long rest = n;
            for (int i = 0; i < length; ++i, rest /= 5)
                text[i] = alphabet[rest % 5];
            text[length] = '\0';
            char aligned[6];
            const wspr_refusal expected = wspr_align_call(text, aligned);
            beacon_settings s = beacon_example();
            const beacon_refused r = beacon_set(&s, "call", 4, text, static_cast<uint8_t>(length));
            if (expected != WSPR_ACCEPTED) {
                ASSERT_STREQ(r.reason, wspr_reason(expected)) << '"' << text << '"';
                continue;
            }
            ASSERT_EQ(r.reason, nullptr) << '"' << text << '"';
            std::string stored(text);
            stored.erase(stored.find_last_not_of(' ') + 1);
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
    EXPECT_STREQ(beacon_set(&s, "power", 5, "2\0", 2).reason, NUMBER);
}

// Show's lines, sent back as commands to the example's settings, give the settings again:
// over every band, source, calibrate and locator choice, with corrections and drives at
// their corners.
TEST(BeaconShow, RoundTripsThroughSet)
{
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
                            ASSERT_EQ(set(s, "call", "k1abc").reason, nullptr);
                            ASSERT_EQ(beacon_check(&s).reason, nullptr);
                            beacon_settings back = beacon_example();
                            char text[BEACON_SHOW_LINE_SIZE];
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
    EXPECT_EQ(count, 16 * 3 * 2 * 3 * 5 * 4);
}

TEST(BeaconShow, LinesOfTheExample)
{
    beacon_settings s = beacon_example();
    EXPECT_EQ(beacon_shown(s), "set call QA7XYZ\nset locator JN39WE\nset power 27\n"
                               "set band 20m\nset offset 1500\nset every 10\nset source gps\n"
                               "set holdover 10\nset calibrate on\nset xtal 25000000\n"
                               "set correction 0\nset drive 8\n");
    s.source = BEACON_SOURCE_RTC;
    s.locator_gps = 1;
    s.correction_ppb = -2500;
    EXPECT_EQ(beacon_shown(s), "set call QA7XYZ\nset locator gps\nset power 27\n"
                               "set band 20m\nset offset 1500\nset every 10\nset source rtc\n"
                               "set holdover 10\nset calibrate on\n"
                               "# calibrate is idle: it needs source gps\n"
                               "# locator gps needs source gps: nothing is sent\n"
                               "set xtal 25000000\nset correction -2500\nset drive 8\n");
    s.calibrate = 0;
    EXPECT_EQ(line(s, 9), "# locator gps needs source gps: nothing is sent");
    EXPECT_EQ(line(s, 12), "set drive 8");
    EXPECT_EQ(line(s, 13), "");
    EXPECT_EQ(line(s, 255), "");
}

TEST(BeaconShow, ExtremeValuesFitTheLine)
{
    beacon_settings s = beacon_example();
    s.correction_ppb = INT32_MIN;
    s.xtal_hz = UINT32_MAX;
    EXPECT_EQ(line(s, 9), "set xtal 4294967295");
    EXPECT_EQ(line(s, 10), "set correction -2147483648");
}

namespace {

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
    {"band 16", [](beacon_settings &s) { s.band = 16; }, 3,
     "band: not a WSPR band; bands: 2200m 630m 160m 80m 60m 60m-eu 40m 30m 20m 17m 15m 12m "
     "10m 6m 4m 2m"},
    {"offset 0", [](beacon_settings &s) { s.offset = 0; }, 4,
     "audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
    {"every 255", [](beacon_settings &s) { s.every = 255; }, 5,
     "every: must be an even number of minutes from 2 to 60"},
    {"source 3", [](beacon_settings &s) { s.source = 3; }, 6, "source: must be gps, rtc or edge"},
    {"holdover 61", [](beacon_settings &s) { s.holdover = 61; }, 7,
     "holdover: must be 0 to 60 minutes"},
    {"calibrate 2", [](beacon_settings &s) { s.calibrate = 2; }, 8, "must be on or off"},
    {"xtal 0", [](beacon_settings &s) { s.xtal_hz = 0; }, 9,
     "crystal: the chip takes 25 to 27 MHz"},
    {"correction", [](beacon_settings &s) { s.correction_ppb = INT32_MIN; }, 10,
     "crystal correction: must be within 100 ppm, +-100000 ppb"},
    {"drive 0", [](beacon_settings &s) { s.drive_ma = 0; }, 11, "drive: must be 2, 4, 6 or 8 mA"},
    {"first in show's order", [](beacon_settings &s) { s.drive_ma = 0; s.power = 1; }, 2,
     "power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)"},
};

}  // namespace

TEST(BeaconCheck, RefusesEachBrokenSetting)
{
    const beacon_settings good = beacon_example();
    EXPECT_EQ(beacon_check(&good).reason, nullptr);
    EXPECT_EQ(beacon_check(&good).setting, 0xFF);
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
    static_assert(beacon_rule_band("20m") == 8);
    static_assert(beacon_rule_band("60m-eu") == 5);
    static_assert(beacon_rule_band("20M") == -1);
    static_assert(beacon_rule_band("2") == -1);
    static_assert(beacon_rule_band("2200") == -1);
    static_assert(beacon_rule_band("20m ") == -1);
    static_assert(beacon_rule_band_dial(0) == 136000);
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
    std::string listed = "band: not a WSPR band; bands:";
    for (uint8_t i = 0; i < BEACON_BAND_COUNT; ++i) {
        const std::string name = expected[i].name;
        EXPECT_STREQ(beacon_bands[i].name, expected[i].name);
        EXPECT_EQ(beacon_bands[i].dial_hz, expected[i].dial);
        EXPECT_EQ(beacon_band_dial(i), expected[i].dial);
        EXPECT_EQ(beacon_band_find(name.data(), static_cast<uint8_t>(name.size())), i);
        EXPECT_EQ(beacon_rule_band(name.c_str()), i);
        EXPECT_EQ(beacon_band_find(name.data(), static_cast<uint8_t>(name.size() - 1)),
                  beacon_rule_band(name.substr(0, name.size() - 1).c_str()));
        listed += " " + name;
    }
    EXPECT_EQ(beacon_band_dial(BEACON_BAND_COUNT), 0u);
    EXPECT_EQ(beacon_band_dial(255), 0u);
    EXPECT_EQ(listed, beacon_reason(BEACON_BAND));
}

TEST(BeaconRules, EveryAndHoldover)
{
    for (int m = -3; m <= 300; ++m) {
        EXPECT_EQ(beacon_rule_every(m) == BEACON_ACCEPTED, m >= 2 && m <= 60 && m % 2 == 0) << m;
        EXPECT_EQ(beacon_rule_holdover(m) == BEACON_ACCEPTED, m >= 0 && m <= 60) << m;
    }
}

TEST(BeaconReasons, NamesAndReasons)
{
    const char *const names[] = {"call",   "locator",  "power",     "band", "offset",     "every",
                                 "source", "holdover", "calibrate", "xtal", "correction", "drive"};
    for (int i = 0; i < BEACON_SETTING_COUNT; ++i)
        EXPECT_STREQ(beacon_setting_names[i], names[i]);
    EXPECT_STREQ(beacon_reason(BEACON_ACCEPTED), "");
    EXPECT_STREQ(beacon_reason(BEACON_CARRIER),
                 "carrier: give carrier N, N from 1 to 120 seconds, or carrier off");
    EXPECT_STREQ(beacon_reason(static_cast<beacon_refusal>(BEACON_CARRIER + 1)), "");
    EXPECT_STREQ(beacon_reason(static_cast<beacon_refusal>(-1)), "");
}
