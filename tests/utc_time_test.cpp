/*
 * Checks the calendar, the RTC register coding, the transmission slots, the crystal measurement
 * and the locator squares against references worked out separately: <chrono>, a minute-by-minute
 * search, 128-bit arithmetic and hand-written tables. Times pass through three forms, seconds
 * since 2000-01-01 00:00:00, utc_time fields, and 19-character text or seven BCD registers, and
 * the calendar and register tests go there and back between them. The small helpers build or
 * compare the expected side, so a mistake in one of them shows as a failure of the code under
 * test. No state passes from one test to another, and the random ones use fixed seeds.
 */
#include "utc/utc.h"
#include "si5351_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// Named one by one: the whole of std::chrono has a utc_clock, a utc_time and utc_seconds of its own.
using std::chrono::day;
using std::chrono::days;
using std::chrono::January;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::weekday;
using std::chrono::year;
using std::chrono::year_month_day;
using model::wide;

// Second 0 of the counts. Adding d days to it gives the date that must match second d * 86400.
constexpr year_month_day EPOCH{year{2000}, January, day{1}};

// Builds the expected time from a <chrono> date without checking it. seconds_of_day must be below
// 86400, or the hour passes 23. 8000 gives hour 2, minute 133 % 60 = 13, second 20.
utc_time time_of_day(year_month_day ymd, uint32_t seconds_of_day)
{
    utc_time t;
    // <chrono>'s year converts to int, and its month and day to unsigned, only by explicit cast,
    // hence the two casts on each line.
    t.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
    t.month = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<uint8_t>(seconds_of_day / 3600);
    t.minute = static_cast<uint8_t>(seconds_of_day / 60 % 60);
    t.second = static_cast<uint8_t>(seconds_of_day % 60);
    return t;
}

bool same(const utc_time &a, const utc_time &b)
{
    // Field by field, since comparing the structs as bytes would also compare any padding between
    // or after the fields.
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour
           && a.minute == b.minute && a.second == b.second;
}

std::string text(const utc_time &t)
{
    // Room for the 19 characters alone. The formatter adds no '\0', so the string below must be
    // given its length.
    char s[19];
    utc_format_time(&t, s);
    return std::string(s, 19);
}
}  // namespace

// Every day of 2000 to 2099 against <chrono>'s calendar, each at another time of day: the
// seconds both ways, and the check.
TEST(Calendar, AgreesWithChronoOnEveryDayOfTheCentury)
{
    const sys_days start{EPOCH};
    // 36525 days are 100 * 365 plus the 25 leap days of 2000, 2004 and so on to 2096.
    for (int d = 0; d < 36525; ++d) {
        const year_month_day ymd{start + days{d}};
        // 7919 has no factor in common with 86400, so no two of these days get the same time. Day
        // 1 is at 02:11:59, and day 11 has wrapped round to 00:11:49.
        const uint32_t of_day = static_cast<uint32_t>(d) * 7919u % 86400u;
        // The last day is set to 23:59:59, so that the last second the check accepts is among
        // those tried.
        const utc_time t = time_of_day(ymd, d == 36524 ? 86399 : of_day);
        const uint32_t seconds = static_cast<uint32_t>(d) * 86400u + (d == 36524 ? 86399 : of_day);
        ASSERT_EQ(utc_check_time(&t), UTC_ACCEPTED) << text(t);
        ASSERT_EQ(utc_seconds(&t), seconds) << text(t);
        utc_time back;
        utc_time_of(seconds, &back);
        ASSERT_TRUE(same(back, t)) << text(back) << " for " << text(t);
        // Both ends of the day.
        utc_time_of(static_cast<uint32_t>(d) * 86400u, &back);
        ASSERT_TRUE(same(back, time_of_day(ymd, 0)));
        utc_time_of(static_cast<uint32_t>(d) * 86400u + 86399u, &back);
        ASSERT_TRUE(same(back, time_of_day(ymd, 86399)));
    }
    utc_time last;
    // 36525 * 86400 - 1, the last second of the century. It is above 2^31, so a signed 32-bit
    // count would fail here.
    utc_time_of(3155759999u, &last);
    EXPECT_EQ(text(last), "2099-12-31 23:59:59");
}

// Past 2099, to the end of 32 bits: still the right day, which the check refuses.
TEST(Calendar, TimesAfter2099AreRightButRefused)
{
    const sys_days start{EPOCH};
    // The range includes 2100, which is no leap year: a calendar that goes by every fourth year
    // alone would be a day out from 1 March 2100.
    for (uint32_t d = 36525; d <= 0xFFFFFFFFu / 86400u; ++d) {
        // Day 49710 is the last and is cut short: only 23295 seconds of it, to 06:28:15, fit in 32
        // bits. Its usual offset of 49710 seconds would wrap round to the start of the count.
        const uint32_t seconds = d * 86400u + (d == 0xFFFFFFFFu / 86400u ? 0xFFFFFFFFu % 86400u : d % 86400u);
        utc_time t;
        utc_time_of(seconds, &t);
        ASSERT_TRUE(same(t, time_of_day(year_month_day{start + days{d}}, seconds % 86400u))) << text(t);
        ASSERT_EQ(utc_check_time(&t), UTC_TIME_YEAR);
    }
    utc_time t;
    utc_time_of(3155760000u, &t);
    EXPECT_EQ(text(t), "2100-01-01 00:00:00");
    utc_time_of(0xFFFFFFFFu, &t);
    EXPECT_EQ(text(t), "2136-02-07 06:28:15");
}

TEST(Calendar, ChecksEachPartInTurn)
{
    // Both sides of each year limit, leap and common years, and the ends of 16 bits. The months
    // and days run one past their ranges at both ends.
    for (const int y : {1999, 2000, 2001, 2023, 2024, 2098, 2099, 2100, 0, 65535}) {
        for (unsigned m = 0; m <= 13; ++m) {
            for (unsigned d = 0; d <= 32; ++d) {
                utc_time t{static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d), 0, 0, 0};
                const bool year_ok = y >= 2000 && y <= 2099;
                const bool date_ok = year_month_day{year{y}, month{m}, day{d}}.ok();
                // The year is judged before the date, so month 13 of 2100 is refused for its year.
                // That order also makes date_ok irrelevant for 65535, which <chrono>'s year cannot
                // hold.
                const utc_refusal expected = !year_ok ? UTC_TIME_YEAR : !date_ok ? UTC_TIME_DATE : UTC_ACCEPTED;
                ASSERT_EQ(utc_check_time(&t), expected) << y << "-" << m << "-" << d;
                // A bad clock comes after the rest.
                t.hour = 24;
                ASSERT_EQ(utc_check_time(&t), expected == UTC_ACCEPTED ? UTC_TIME_CLOCK : expected);
            }
        }
    }
    const struct {
        uint8_t hour, minute, second;
        bool ok;
    } clocks[] = {{0, 0, 0, true}, {23, 59, 59, true}, {24, 0, 0, false}, {0, 60, 0, false},
                  {0, 0, 60, false}, {255, 255, 255, false}, {12, 30, 59, true}};
    for (const auto &c : clocks) {
        // 29 February of a leap year is a real date, so the clock fields alone decide the result.
        const utc_time t{2024, 2, 29, c.hour, c.minute, c.second};
        EXPECT_EQ(utc_check_time(&t), c.ok ? UTC_ACCEPTED : UTC_TIME_CLOCK);
    }
}

TEST(Calendar, ParsesAndFormatsTheTimeText)
{
    // The malformed texts include some of exactly 19 characters, such as the one with a one-digit
    // month and a trailing space, which a test of the length alone would let through. In the row
    // of nines each part is out of range, and the year is the one reported.
    const struct {
        const char *text;
        utc_refusal refusal;
    } cases[] = {
        {"2024-02-29 23:59:59", UTC_ACCEPTED},
        {"2000-01-01 00:00:00", UTC_ACCEPTED},
        {"2099-12-31 23:59:59", UTC_ACCEPTED},
        {"2024-02-29T23:59:59", UTC_TIME_SYNTAX},
        {"2024-02-29 23:59:5", UTC_TIME_SYNTAX},
        {"2024-02-29 23:59:590", UTC_TIME_SYNTAX},
        {"2024/02/29 23:59:59", UTC_TIME_SYNTAX},
        {"2024-02-29 23.59.59", UTC_TIME_SYNTAX},
        {"2024-2-29 23:59:59 ", UTC_TIME_SYNTAX},
        {" 2024-02-29 23:59:5", UTC_TIME_SYNTAX},
        {"2024-02-29 2e:59:59", UTC_TIME_SYNTAX},
        {"+024-02-29 23:59:59", UTC_TIME_SYNTAX},
        {"2024-02-29 -3:59:59", UTC_TIME_SYNTAX},
        {"", UTC_TIME_SYNTAX},
        {"1999-12-31 23:59:59", UTC_TIME_YEAR},
        {"2100-01-01 00:00:00", UTC_TIME_YEAR},
        {"9999-99-99 99:99:99", UTC_TIME_YEAR},
        {"2023-02-29 12:00:00", UTC_TIME_DATE},
        {"2024-04-31 12:00:00", UTC_TIME_DATE},
        {"2024-13-01 12:00:00", UTC_TIME_DATE},
        {"2024-00-10 12:00:00", UTC_TIME_DATE},
        {"2024-01-00 12:00:00", UTC_TIME_DATE},
        {"2024-01-01 24:00:00", UTC_TIME_CLOCK},
        {"2024-01-01 23:60:00", UTC_TIME_CLOCK},
        {"2024-01-01 23:59:60", UTC_TIME_CLOCK},
    };
    for (const auto &c : cases) {
        // Six different values, none of them 0, so that a parser which stored some fields before
        // refusing would be caught by the comparison with before.
        utc_time t{1, 2, 3, 4, 5, 6};
        const utc_time before = t;
        const uint8_t length = static_cast<uint8_t>(std::strlen(c.text));
        ASSERT_EQ(utc_parse_time(c.text, length, &t), c.refusal) << c.text;
        if (c.refusal == UTC_ACCEPTED) {
            EXPECT_EQ(text(t), c.text);
        } else {
            EXPECT_TRUE(same(t, before)) << c.text;
        }
    }
    // The text need not end with '\0': 19 characters of a longer buffer.
    const char buffer[] = "2024-06-15 02:14:37xyz";
    utc_time t;
    ASSERT_EQ(utc_parse_time(buffer, 19, &t), UTC_ACCEPTED);
    // 8932 days of 86400 seconds, plus 8077 seconds for 02:14:37.
    EXPECT_EQ(utc_seconds(&t), 771732877u);
    // One character more takes in the 'x'. The length given must be exactly 19, even when the
    // first 19 characters are a good time.
    EXPECT_EQ(utc_parse_time(buffer, 20, &t), UTC_TIME_SYNTAX);

    // Formatting writes exactly 19 characters, and parsing takes them back, for times all
    // over the century.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        // The remainder keeps the second within 2000 to 2099, since parsing would refuse a later
        // year.
        const uint32_t seconds = random() % 3155760000u;
        utc_time in, out;
        utc_time_of(seconds, &in);
        // One guard character, 19 of text and another guard. The text starts at s + 1, so a write
        // one place too early or too late changes a '#'.
        char s[21];
        std::memset(s, '#', sizeof s);
        utc_format_time(&in, s + 1);
        ASSERT_EQ(s[0], '#');
        ASSERT_EQ(s[20], '#');
        ASSERT_EQ(utc_parse_time(s + 1, 19, &out), UTC_ACCEPTED) << std::string(s + 1, 19);
        ASSERT_EQ(utc_seconds(&out), seconds);
    }
}

TEST(Calendar, ReasonsFollowTheList)
{
    EXPECT_STREQ(utc_reason(UTC_ACCEPTED), "");
    EXPECT_STREQ(utc_reason(UTC_TIME_SYNTAX), "time: must be written YYYY-MM-DD HH:MM:SS");
    EXPECT_STREQ(utc_reason(UTC_TIME_YEAR), "time: the year must be 2000 to 2099");
    EXPECT_STREQ(utc_reason(UTC_TIME_DATE), "time: no such day");
    EXPECT_STREQ(utc_reason(UTC_TIME_CLOCK), "time: the hour must be 0 to 23, the minutes and seconds 0 to 59");
    EXPECT_STREQ(utc_reason(UTC_RTC_REGISTERS), "RTC: its time registers hold no valid time");
    EXPECT_STREQ(utc_reason(UTC_CRYSTAL_NO_EDGES), "crystal: no edges of its clock were counted");
    EXPECT_STREQ(utc_reason(UTC_CRYSTAL_RANGE), "crystal: more than 100 ppm off its nominal frequency");
    // Pins the number of this code, so that 8 below is the value just past it. A code inserted
    // before it breaks this line and calls for another look at the cases here.
    EXPECT_EQ(UTC_CRYSTAL_RANGE, 7);
    EXPECT_STREQ(utc_reason(static_cast<utc_refusal>(8)), "");
    // A negative code catches a lookup that tests only the upper end of its table.
    EXPECT_STREQ(utc_reason(static_cast<utc_refusal>(-1)), "");
}

namespace {

// Puts the tens in the high four bits and the units in the low four: 37 becomes 3 * 16 + 7 = 0x37.
// It holds for 0 to 99.
uint8_t bcd(unsigned v)
{
    return static_cast<uint8_t>(v / 10 * 16 + v % 10);
}

// The value of a BCD byte with both digits 0 to 9, by its hex digits as text.
int bcd_value(uint8_t b)
{
    char s[3];
    std::snprintf(s, sizeof s, "%02x", b);
    // The hex digits a to f sort after '9', so 0x5A, written "5a", gives -1 while 0x59 gives 59.
    // std::stoi reads base 10 here, so a leading 0 does not mean octal.
    return s[0] <= '9' && s[1] <= '9' ? std::stoi(s) : -1;
}

// 2024-06-15 02:14:37, a Saturday, in 24-hour mode.
const uint8_t REGISTERS[7] = {0x37, 0x14, 0x02, 6, 0x15, 0x06, 0x24};
}  // namespace

TEST(Ds3231, DecodesEverySecondsAndMinutesValue)
{
    // Register 0 holds the seconds and 1 the minutes. The other six bytes stay valid, so a refusal
    // can come only from the byte being tried.
    for (int reg = 0; reg < 2; ++reg) {
        for (int b = 0; b < 256; ++b) {
            uint8_t r[7];
            std::memcpy(r, REGISTERS, 7);
            r[reg] = static_cast<uint8_t>(b);
            utc_time t{};
            const int value = bcd_value(static_cast<uint8_t>(b));
            // Bit 7 is not masked off: 0x80 reads as 80 and must be refused.
            const bool ok = value >= 0 && value <= 59;
            ASSERT_EQ(utc_ds3231_decode(r, &t), ok ? UTC_ACCEPTED : UTC_RTC_REGISTERS) << reg << " " << b;
            if (ok) {
                EXPECT_EQ(reg == 0 ? t.second : t.minute, value);
            }
        }
    }
}

// Every value of the hours register: 24-hour BCD 00-23, or 12-hour (bit 6) with PM in bit 5
// and 1-12 in bits 4-0.
TEST(Ds3231, DecodesEveryHoursValueIn24And12HourMode)
{
    const struct {
        uint8_t reg, hour;
    } twelve[] = {
        {0x52, 0},  {0x41, 1},  {0x42, 2},  {0x43, 3},  {0x44, 4},  {0x45, 5},  // 12 AM, 1-5 AM
        {0x46, 6},  {0x47, 7},  {0x48, 8},  {0x49, 9},  {0x50, 10}, {0x51, 11},
        {0x72, 12}, {0x61, 13}, {0x62, 14}, {0x63, 15}, {0x64, 16}, {0x65, 17},  // 12 PM, 1-5 PM
        {0x66, 18}, {0x67, 19}, {0x68, 20}, {0x69, 21}, {0x70, 22}, {0x71, 23},
    };
    for (int b = 0; b < 256; ++b) {
        uint8_t r[7];
        std::memcpy(r, REGISTERS, 7);
        r[2] = static_cast<uint8_t>(b);
        int expected = -1;
        // Below 0x40 bits 6 and 7 are both clear, which is 24-hour mode: 0x23 is 23, while 0x24
        // and 0x1A are refused.
        if (b < 0x40) {
            const int v = bcd_value(static_cast<uint8_t>(b));
            expected = v >= 0 && v <= 23 ? v : -1;
        }
        // A byte that is not in the table keeps -1. That covers 12-hour values outside 1 to 12,
        // such as 0x40 and 0x53, and each byte with bit 7 set.
        for (const auto &h : twelve) {
            if (h.reg == b)
                expected = h.hour;  // cppcheck-suppress useStlAlgorithm
        }
        utc_time t{};
        ASSERT_EQ(utc_ds3231_decode(r, &t), expected >= 0 ? UTC_ACCEPTED : UTC_RTC_REGISTERS) << b;
        if (expected >= 0) {
            EXPECT_EQ(t.hour, expected) << b;
        }
    }
}

TEST(Ds3231, DecodesOnlyRealDates)
{
    for (int month_reg = 0; month_reg < 256; ++month_reg) {
        for (int date_reg = 0; date_reg < 0x40; ++date_reg) {
            // Two leap years, two common ones, and two bytes with a digit above 9, one in the low
            // place and one in the high.
            for (const uint8_t year_reg : {0x00, 0x23, 0x24, 0x99, 0x9A, 0xA0}) {
                uint8_t r[7];
                std::memcpy(r, REGISTERS, 7);
                r[4] = static_cast<uint8_t>(date_reg);
                r[5] = static_cast<uint8_t>(month_reg);
                r[6] = year_reg;
                // The century bit, 7 of the month, is not read.
                const int m = bcd_value(static_cast<uint8_t>(month_reg & 0x7F));
                const int d = bcd_value(static_cast<uint8_t>(date_reg));
                const int y = bcd_value(year_reg);
                // The three comparisons come first because bcd_value gives -1 for a bad byte,
                // which must not reach the casts to unsigned.
                const bool ok = m >= 1 && d >= 1 && y >= 0
                                && year_month_day{year{2000 + y}, month{static_cast<unsigned>(m)},
                                                  day{static_cast<unsigned>(d)}}.ok();
                utc_time t{};
                ASSERT_EQ(utc_ds3231_decode(r, &t), ok ? UTC_ACCEPTED : UTC_RTC_REGISTERS)
                    << month_reg << " " << date_reg << " " << int{year_reg};
                if (ok) {
                    EXPECT_EQ(t.year, 2000 + y);
                    EXPECT_EQ(t.month, m);
                    EXPECT_EQ(t.day, d);
                }
            }
        }
    }
    // The day of the week is not read, whatever it holds.
    for (int b = 0; b < 256; ++b) {
        uint8_t r[7];
        std::memcpy(r, REGISTERS, 7);
        r[3] = static_cast<uint8_t>(b);
        utc_time t{};
        ASSERT_EQ(utc_ds3231_decode(r, &t), UTC_ACCEPTED);
        EXPECT_EQ(utc_seconds(&t), 771732877u);
    }
    // A refused set leaves *t untouched.
    uint8_t r[7];
    std::memcpy(r, REGISTERS, 7);
    // Only the seconds are bad, at 60. A decoder that stored the good fields before it found this
    // out would change t.
    r[0] = 0x60;
    utc_time t{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(utc_ds3231_decode(r, &t), UTC_RTC_REGISTERS);
    EXPECT_EQ(t.year, 1);
    EXPECT_EQ(t.second, 6);
}

// Every day of the century, encoded and decoded: 24-hour mode, the ISO day of the week as
// <chrono> counts it, and the same time back.
TEST(Ds3231, EncodesEveryDayAndDecodesItBack)
{
    const sys_days start{EPOCH};
    for (int d = 0; d < 36525; ++d) {
        const sys_days day_{start + days{d}};
        // 4099, like 7919, shares no factor with 86400, so each day is encoded at a different
        // time.
        const utc_time t = time_of_day(year_month_day{day_}, static_cast<uint32_t>(d) * 4099u % 86400u);
        uint8_t r[7];
        utc_ds3231_encode(&t, r);
        ASSERT_EQ(r[0], bcd(t.second));
        ASSERT_EQ(r[1], bcd(t.minute));
        ASSERT_EQ(r[2], bcd(t.hour));
        // ISO numbering runs from Monday as 1 to Sunday as 7. <chrono>'s other one, c_encoding,
        // has Sunday as 0 and would differ on Sundays.
        ASSERT_EQ(r[3], weekday{day_}.iso_encoding()) << text(t);
        ASSERT_EQ(r[4], bcd(t.day));
        // Equal to the plain BCD month, so the century bit must be written as 0.
        ASSERT_EQ(r[5], bcd(t.month));
        ASSERT_EQ(r[6], bcd(t.year - 2000u));
        utc_time back{};
        ASSERT_EQ(utc_ds3231_decode(r, &back), UTC_ACCEPTED);
        ASSERT_TRUE(same(back, t));
    }
    // Two dates with their weekdays written out, 6 and 4, so that the numbering does not rest on
    // <chrono> alone.
    const utc_time saturday{2000, 1, 1, 0, 0, 0}, thursday{2024, 2, 29, 23, 59, 59};
    uint8_t r[7];
    utc_ds3231_encode(&saturday, r);
    EXPECT_EQ(r[3], 6);
    utc_ds3231_encode(&thursday, r);
    const uint8_t expected[7] = {0x59, 0x59, 0x23, 4, 0x29, 0x02, 0x24};
    EXPECT_EQ(std::memcmp(r, expected, 7), 0);
}

namespace {

// The first minute at or after second whose count is a multiple, by trying minute after
// minute.
uint32_t slot_by_search(uint32_t second, unsigned every, bool by_day)
{
    // Rounds up to a whole minute: 0 stays 0, and 1 to 60 give 1. The sum is 64 bits wide because
    // adding 59 could overflow 32.
    uint64_t minute = (uint64_t{second} + 59) / 60;
    // By day, the minutes are counted from midnight, where the count is 0 and a multiple of
    // anything, so the search stops there at the latest. Otherwise they are counted from second 0.
    // every must not be 0, as it divides.
    while ((by_day ? minute % 1440 : minute) % every != 0)
        ++minute;
    return static_cast<uint32_t>(minute * 60);
}
}  // namespace

TEST(Slots, AreTheFirstMinuteOfTheScheduleAtOrAfter)
{
    // Minute 720 of its day. With every at 10, a second after noon leads to minute 730, 600
    // seconds on.
    const uint32_t noon = 771768000;  // 2024-06-15 12:00:00
    const struct {
        uint32_t second;
        uint8_t every, by_day;
        uint32_t slot;
    } cases[] = {
        {noon, 2, 1, noon},
        {noon + 1, 2, 1, noon + 120},
        {noon + 59, 2, 1, noon + 120},
        {noon + 60, 2, 1, noon + 120},
        {noon + 121, 2, 0, noon + 240},
        {noon + 1, 10, 1, noon + 600},
        {noon - 1, 1, 1, noon},
        // 7 does not divide a day: the last slot is at 23:55, the next at 00:00.
        {noon + 12 * 3600 - 5 * 60 - 1, 7, 1, noon + 12 * 3600 - 5 * 60},
        {noon + 12 * 3600 - 5 * 60 + 1, 7, 1, noon + 12 * 3600},
        {noon + 1, 255, 1, noon + 45 * 60},  // 12:45 is minute 765 of the day
        {0, 7, 0, 0},
        {1, 7, 0, 420},
        {3155759999u, 1, 1, 3155760000u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utc_next_slot(c.second, c.every, c.by_day), c.slot) << c.second << " " << int{c.every};
        // The search is held to the same hand-written slots, since it is the only reference for
        // the random seconds below.
        EXPECT_EQ(slot_by_search(c.second, c.every, c.by_day), c.slot) << c.second << " " << int{c.every};
    }
    std::mt19937 random(11);
    // Each interval that fits in 8 bits except 0, which the search cannot divide by.
    for (unsigned every = 1; every <= 255; ++every) {
        for (int i = 0; i < 400; ++i) {
            const uint32_t second = random() % 3155760000u;
            for (const uint8_t by_day : {0, 1}) {
                ASSERT_EQ(utc_next_slot(second, static_cast<uint8_t>(every), by_day),
                          slot_by_search(second, every, by_day))
                    << second << " " << every << " " << int{by_day};
            }
        }
    }
}

namespace {

// round(num / den), halves away from 0, by exact 128-bit arithmetic.
int64_t rounded(wide num, wide den)
{
    // Works on the magnitude so that halves go away from 0 on both sides: for -3 / 2, (3 * 2 + 2)
    // / 4 is 2, and the result -2. den must be positive.
    const bool negative = num < 0;
    const wide m = negative ? -num : num;
    const int64_t q = static_cast<int64_t>((m * 2 + den) / (den * 2));
    return negative ? -q : q;
}
}  // namespace

// Each count was read some CPU cycles after its edge. The difference of the two latenesses, turned
// into counted cycles by counted_hz / cpu_hz, is subtracted from the difference of the counts. The
// result is in 1/256 of a cycle.
TEST(Crystal, GateCyclesTakeTheLatenessBackOut)
{
    const struct {
        uint32_t count_start;
        uint16_t late_start;
        uint32_t count_end;
        uint16_t late_end;
        uint32_t counted_hz, cpu_hz;
        uint64_t cycles_q8;
    } cases[] = {
        // 10 s of a 25 MHz crystal, read 160 CPU cycles later after the second edge: 10
        // cycles of a 1 MHz count at 16 MHz.
        {0, 100, 10000000, 260, 1000000, 16000000, (10000000ull - 10) * 256},
        {0, 260, 10000000, 100, 1000000, 16000000, (10000000ull + 10) * 256},
        // The counts wrap, and so do the lateness counts: 65000 to 100 is 636 later.
        {0xFFFFFF00u, 65000, 0x100, 100, 16000000, 16000000, 0x200ull * 256 - 636 * 256},
        {0xFFFFFF00u, 100, 0x100, 65000, 16000000, 16000000, 0x200ull * 256 + 636 * 256},
        // A part of a cycle, in 1/256, rounded: 1 CPU cycle of 16 MHz is 25/16 cycles of 25 MHz.
        {5, 0, 25000005, 1, 25000000, 16000000, 25000000ull * 256 - 400},
        {5, 0, 25000005, 3, 2500000, 16000000, 25000000ull * 256 - 120},
        // Halves away from 0: 1 CPU cycle at 512 Hz with a 1 Hz count is half of 1/256.
        {0, 0, 1000, 1, 1, 512, 1000ull * 256 - 1},
        {0, 1, 1000, 0, 1, 512, 1000ull * 256 + 1},
        {0, 0, 1000, 1, 1, 513, 1000ull * 256},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utc_gate_cycles(c.count_start, c.late_start, c.count_end, c.late_end, c.counted_hz, c.cpu_hz),
                  c.cycles_q8)
            << c.count_end;
    }
    std::mt19937 random(5);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t count_start = static_cast<uint32_t>(random()), count_end = static_cast<uint32_t>(random());
        const uint16_t late_start = static_cast<uint16_t>(random()), late_end = static_cast<uint16_t>(random());
        // The random shift spreads the frequencies over all sizes from a few bits to 32, where
        // plain random values would nearly all be large. The | 1 on the next one keeps the divisor
        // from being 0.
        const uint32_t counted_hz = static_cast<uint32_t>(random()) >> (random() % 32);
        const uint32_t cpu_hz = (static_cast<uint32_t>(random()) >> (random() % 32)) | 1;
        int late = late_end - late_start;
        // Brings the difference into -32768 to 32767, as 16-bit wrapping does: 100 - 65000 is
        // -64900, which becomes 636.
        late = late >= 32768 ? late - 65536 : late < -32768 ? late + 65536 : late;
        const int64_t back = rounded(wide{late} * counted_hz * 256, wide{cpu_hz});
        // The count difference is taken in 32 bits, so a wrapped counter still gives the right
        // span. With a small cpu_hz the correction can exceed the whole count. The expected value
        // then wraps modulo 2^64, and the function must give the same.
        const uint64_t expected = uint64_t{static_cast<uint32_t>(count_end - count_start)} * 256 - static_cast<uint64_t>(back);
        ASSERT_EQ(utc_gate_cycles(count_start, late_start, count_end, late_end, counted_hz, cpu_hz), expected);
    }
}

TEST(Crystal, PartsPerBillionAreRoundedAndBounded)
{
    // At 25 MHz for 1 s, half the nominal count is 12500000 cycles. From there up, a bad count is
    // out of range, and 1/256 of a cycle less is reported as no edges.
    const struct {
        uint64_t cycles_q8;
        uint32_t seconds, nominal_hz;
        utc_refusal refusal;
        // Not compared in the refused rows, where the caller's value must stay as it was.
        int32_t ppb;
    } cases[] = {
        {25000000ull * 256, 1, 25000000, UTC_ACCEPTED, 0},
        {250000250ull * 256, 10, 25000000, UTC_ACCEPTED, 1000},  // +1 ppm
        {249999750ull * 256, 10, 25000000, UTC_ACCEPTED, -1000},
        {25000001ull * 256, 1, 25000000, UTC_ACCEPTED, 40},  // 1 / 25 MHz
        {25000000ull * 256 + 1, 1, 25000000, UTC_ACCEPTED, 0},  // 0.156 ppb
        {25000000ull * 256 + 3, 1, 25000000, UTC_ACCEPTED, 0},  // 0.469
        {25000000ull * 256 + 4, 1, 25000000, UTC_ACCEPTED, 1},  // 0.625
        {25000000ull * 256 - 4, 1, 25000000, UTC_ACCEPTED, -1},
        {10000000ull * 256 + 128, 10, 1000000, UTC_ACCEPTED, 50},  // half a cycle in 10^7
        // 100 ppm exactly is accepted, a 1/256 cycle more is not.
        {25002500ull * 256, 1, 25000000, UTC_ACCEPTED, 100000},
        {24997500ull * 256, 1, 25000000, UTC_ACCEPTED, -100000},
        {25002500ull * 256 + 1, 1, 25000000, UTC_CRYSTAL_RANGE, 0},
        {24997500ull * 256 - 1, 1, 25000000, UTC_CRYSTAL_RANGE, 0},
        {~0ull, 1, 25000000, UTC_CRYSTAL_RANGE, 0},
        // Fewer than half the cycles: no edges were counted, or few.
        {0, 1, 25000000, UTC_CRYSTAL_NO_EDGES, 0},
        {12500000ull * 256 - 1, 1, 25000000, UTC_CRYSTAL_NO_EDGES, 0},
        {12500000ull * 256, 1, 25000000, UTC_CRYSTAL_RANGE, 0},
        // The largest: 1024 s of 2^24 Hz.
        {(uint64_t{1} << 42) + (uint64_t{1} << 28), 1024, 1u << 24, UTC_ACCEPTED, 61035},
    };
    for (const auto &c : cases) {
        // A marker that no row expects, so the check below can tell an untouched result from one
        // set to 0.
        int32_t ppb = 12345;
        ASSERT_EQ(utc_crystal_ppb(c.cycles_q8, c.seconds, c.nominal_hz, &ppb), c.refusal) << c.cycles_q8;
        EXPECT_EQ(ppb, c.refusal == UTC_ACCEPTED ? c.ppb : 12345) << c.cycles_q8;
    }
    std::mt19937_64 random(9);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t seconds = 1 + static_cast<uint32_t>(random() % 1024);
        const uint32_t nominal_hz = 1 + static_cast<uint32_t>(random() % (1u << 24));
        const int64_t nominal_q8 = int64_t{seconds} * nominal_hz * 256;
        // Offsets run from one unit beyond -100 ppm to about +100 ppm, so both sides of the lower
        // limit can come up. The + 2 keeps the divisor above 0 for a small nominal: with 256 units
        // the offsets are -1 and 0.
        const int64_t off = static_cast<int64_t>(random() % (nominal_q8 / 5000 + 2)) - nominal_q8 / 10000 - 1;
        const uint64_t cycles = static_cast<uint64_t>(nominal_q8 + off);
        int32_t ppb = 0;
        const utc_refusal r = utc_crystal_ppb(cycles, seconds, nominal_hz, &ppb);
        // Multiplied out instead of divided, so the 100 ppm limit is compared exactly, with no
        // rounding. Exactly 100 ppm takes the other branch.
        if (wide{off < 0 ? -off : off} * 10000 > wide{nominal_q8}) {
            ASSERT_EQ(r, UTC_CRYSTAL_RANGE);
        } else {
            ASSERT_EQ(r, UTC_ACCEPTED);
            ASSERT_EQ(ppb, rounded(wide{off} * 1000000000, wide{nominal_q8}));
        }
    }
}

// Well-known squares: W1AW in Newington, Munich, Sydney, Tokyo, Cape Town, Rio, Honolulu,
// McMurdo Station.
TEST(Square, OfKnownPlaces)
{
    const struct {
        double lat, lon;
        const char *square;
    } places[] = {
        {41.7147, -72.7272, "FN31"}, {48.1374, 11.5755, "JN58"}, {-33.8688, 151.2093, "QF56"},
        {35.6812, 139.7671, "PM95"}, {-33.9249, 18.4241, "JF96"}, {-22.9068, -43.1729, "GG87"},
        {21.3069, -157.8583, "BL11"}, {-77.8419, 166.6863, "RB32"},
    };
    for (const auto &p : places) {
        char square[4];
        // The coordinates are integers of 1/6000000 degree, which puts 180 degrees at 1080000000,
        // within 32 bits. The cast drops less than one unit, and none of these places is that near
        // a border.
        utc_square(static_cast<int32_t>(p.lat * 6000000), static_cast<int32_t>(p.lon * 6000000), square);
        EXPECT_EQ(std::string(square, 4), p.square);
    }
}

// At every whole degree of latitude and every even degree of longitude, and a unit below:
// the border belongs to the square north and east of it.
TEST(Square, BordersBelongNorthAndEast)
{
    const auto square_of = [](int32_t lat, int32_t lon) {
        char s[4];
        utc_square(lat, lon, s);
        return std::string(s, 4);
    };
    // Columns are 2 degrees wide from 180 west, rows 1 degree high from the south pole. The tens
    // give the letters and the units the digits: column 53 and row 131 make "FN31".
    const auto expected = [](int row, int column) {
        return std::string{static_cast<char>('A' + column / 10), static_cast<char>('A' + row / 10),
                           static_cast<char>('0' + column % 10), static_cast<char>('0' + row % 10)};
    };
    const int32_t degree = 6000000;
    for (int lat = -90; lat <= 90; ++lat) {
        for (int lon = -180; lon <= 180; lon += 2) {
            // No row lies north of the pole, so latitude 90 joins the top one, 179. Longitude 180
            // is the same meridian as -180 and so starts again at column 0.
            const int row = lat == 90 ? 179 : lat + 90;
            const int column = lon == 180 ? 0 : (lon + 180) / 2;
            ASSERT_EQ(square_of(lat * degree, lon * degree), expected(row, column)) << lat << " " << lon;
            if (lat > -90) {
                ASSERT_EQ(square_of(lat * degree - 1, lon * degree), expected(lat + 89, column));
            }
            // Just west of 180 degrees is column 179, so the expected column is worked out from
            // lon again: column is 0 there and could not be stepped back.
            if (lon > -180) {
                ASSERT_EQ(square_of(lat * degree, lon * degree - 1), expected(row, (lon + 180) / 2 - 1));
            }
        }
    }
    // The corners, and values beyond them taken as the limits.
    EXPECT_EQ(square_of(90 * degree, 180 * degree), "AR09");
    EXPECT_EQ(square_of(-90 * degree, -180 * degree), "AA00");
    // Beyond its limit a longitude counts as 180 degrees and so lands in column 0, while a
    // latitude beyond 90 stays in the top row.
    EXPECT_EQ(square_of(INT32_MAX, INT32_MAX), "AR09");
    EXPECT_EQ(square_of(INT32_MIN, INT32_MIN), "AA00");
    EXPECT_EQ(square_of(INT32_MIN, INT32_MAX), "AA00");
    EXPECT_EQ(square_of(90 * degree, 180 * degree - 1), "RR99");
    // One unit south and west of 0, 0 is row 89 and column 89. Division that truncated toward 0
    // would put it in JJ00 with the origin.
    EXPECT_EQ(square_of(-1, -1), "II99");
    EXPECT_EQ(square_of(0, 0), "JJ00");
}

