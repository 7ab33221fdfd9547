/*
 * Checks which two-minute slots a beacon schedule sends, and on which band, filter and audio
 * offset, for list and coordinated hopping, percentages and fixed intervals. Settings start from
 * the fixture's example and go through beacon_set, a schedule is made from a seed, and slots are
 * then asked for their state, mostly counted from one fixed midnight. Asking must leave the
 * schedule as it was: beacon_schedule_sent is the call that moves it to the next band, so the one
 * test that uses it holds a schedule that is not const. The seed, the filter pins and the note on
 * unfiltered bands are checked on their own.
 */
#include "beacon/beacon.h"
#include "beacon/rules.h"
#include "beacon_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A day divides evenly into 72 cycles of 20 minutes and 720 slots of 120 seconds, so MIDNIGHT, a
// whole number of days, starts both a cycle and a slot. The tests rely on this when they take
// minute % 20 as the place in the cycle.
constexpr uint32_t DAY = 86400;
// 2026-12-21 00:00:00 UTC, in seconds since 2000-01-01.
constexpr uint32_t MIDNIGHT = 9852 * DAY;

// Goes through beacon_set instead of writing fields, so the texts are parsed as console values
// would be. Settings not named here keep the example's values; its every of 10 minutes still holds
// back slots while percent is 0, which is why several tests set every to 2.
beacon_settings with(std::string_view bands, std::string_view hopping = "list",
                     std::string_view percent = "0")
{
    beacon_settings s = beacon_example();
    for (auto [name, value] : {std::pair{std::string_view("bands"), bands},
                               std::pair{std::string_view("hopping"), hopping},
                               std::pair{std::string_view("percent"), percent}}) {
        const beacon_refused r = beacon_set(&s, name.data(), static_cast<uint8_t>(name.size()),
                                            value.data(), static_cast<uint8_t>(value.size()));
        EXPECT_EQ(r.reason, nullptr) << name << " " << value << ": " << r.reason;
    }
    return s;
}

// by_day chooses where every counts its minutes from: 1 for the start of the UTC day, 0 for second
// 0 of the clock.
beacon_schedule schedule_of(uint32_t seed, uint8_t by_day = 1)
{
    beacon_schedule schedule;
    beacon_schedule_init(&schedule, seed, by_day);
    return schedule;
}

// A number that is no band gives "-", so a mismatch prints readably and cannot equal a real name.
std::string band_name(uint8_t band)
{
    char name[BEACON_BAND_NAME_SIZE];
    return beacon_band_name(band, name) != 0 ? name : "-";
}

// Callers that want only the state pass no slot; the scratch one keeps the pointer given to
// beacon_schedule_slot from being null.
beacon_slot_state state_at(const beacon_settings &s, const beacon_schedule &schedule,
                           uint32_t start, beacon_slot *slot = nullptr)
{
    beacon_slot scratch;
    return beacon_schedule_slot(&s, &schedule, start, slot != nullptr ? slot : &scratch);
}

}  // namespace

// The 20-minute cycle as the WSPR community coordinates it, at every minute of a day.
TEST(BeaconSchedule, CoordinatedCycleAtEveryMinuteOfADay)
{
    const char *const cycle[10] = {"160m", "80m", "60m", "40m", "30m",
                                   "20m",  "17m", "15m", "12m", "10m"};
    for (uint32_t minute = 0; minute < 1440; ++minute) {
        const uint8_t band = beacon_coordinated_band(MIDNIGHT + minute * 60);
        // Slots start on even minutes, so an odd minute must give the end mark and not the band of
        // the slot it falls in.
        if (minute % 2 != 0) {
            EXPECT_EQ(band, BEACON_LIST_END) << minute;
            continue;
        }
        // Minute 26 is minute 6 of its cycle, and 6 / 2 picks entry 3, 40m.
        EXPECT_EQ(band_name(band), cycle[minute % 20 / 2]) << minute;
        EXPECT_EQ(band, beacon_rule_band(cycle[minute % 20 / 2])) << minute;
    }
}

// With two bands of the cycle, the slots sent are those two bands' minutes of each 20, and
// every other slot is refused for its band.
TEST(BeaconSchedule, CoordinatedSendsOnlyTheListsMinutes)
{
    const beacon_settings s = with("40m:2 20m:3", "coordinated");
    beacon_settings every2 = s;
    // With percent off, every also refuses slots. Two minutes lets all even minutes through, so
    // that the band alone decides in the loop below.
    every2.every = 2;
    const beacon_schedule schedule = schedule_of(1);
    for (uint32_t minute = 0; minute < 1440; minute += 2) {
        beacon_slot slot;
        const beacon_slot_state state = state_at(every2, schedule, MIDNIGHT + minute * 60, &slot);
        const uint32_t in_cycle = minute % 20;
        if (in_cycle == 6 || in_cycle == 10) {
            EXPECT_EQ(state, BEACON_SLOT_SENT) << minute;
            EXPECT_EQ(band_name(slot.band), in_cycle == 6 ? "40m" : "20m");
            EXPECT_EQ(slot.filter, in_cycle == 6 ? 2 : 3);
        } else {
            EXPECT_EQ(state, BEACON_SLOT_BAND) << minute;
        }
    }
    // every 10 meets 20m's minute 10 but never 40m's 6.
    beacon_slot slot;
    // s still has the example's every of 10. Minute 6 is 40m's but no multiple of 10, so the first
    // slot that meets both rules is minute 10.
    ASSERT_EQ(beacon_schedule_next(&s, &schedule, MIDNIGHT + 1, &slot), 1);
    EXPECT_EQ(slot.start, MIDNIGHT + 10 * 60);
    EXPECT_EQ(band_name(slot.band), "20m");
    // 40m is on the list, so the refusal names every and not the band.
    EXPECT_EQ(state_at(s, schedule, MIDNIGHT + 6 * 60), BEACON_SLOT_EVERY);
}

TEST(BeaconSchedule, SixtyMetresTakesEitherBand)
{
    const beacon_schedule schedule = schedule_of(1);
    // Minute 4 of the cycle is 60m's, and either 60 metre entry may fill it. With both listed the
    // first one wins: the third list must give 60m-eu with filter 4, not 60m with 5.
    for (const char *bands : {"60m-eu:4", "60m:4", "60m-eu:4 60m:5"}) {
        beacon_settings s = with(bands, "coordinated");
        s.every = 2;
        beacon_slot slot;
        ASSERT_EQ(state_at(s, schedule, MIDNIGHT + 4 * 60, &slot), BEACON_SLOT_SENT) << bands;
        EXPECT_EQ(band_name(slot.band), std::string(bands).substr(0, std::string(bands).find(':')));
        EXPECT_EQ(slot.filter, 4);
    }
}

TEST(BeaconSchedule, CoordinatedWithNoBandOfTheCycleSendsNothing)
{
    const beacon_settings s = with("2200m 6m", "coordinated", "20");
    const beacon_schedule schedule = schedule_of(7);
    beacon_slot slot;
    // No slot can ever match this list, so the search has to give up and return 0 instead of
    // running on.
    EXPECT_EQ(beacon_schedule_next(&s, &schedule, MIDNIGHT, &slot), 0);
    EXPECT_EQ(state_at(s, schedule, MIDNIGHT), BEACON_SLOT_BAND);
}

// Each transmission on the next band of the list, whatever slots go unsent between them.
TEST(BeaconSchedule, ListHoppingTakesTheBandsInTurn)
{
    for (const char *percent : {"0", "30"}) {
        SCOPED_TRACE(percent);
        const beacon_settings s = with("40m:1 30m:2 20m:3", "list", percent);
        beacon_schedule schedule = schedule_of(99);
        std::vector<std::string> bands;
        std::vector<int> filters;
        // Seven seconds into a slot, so the first answer has to be a later slot and not the one
        // already begun.
        uint32_t from = MIDNIGHT + 7;
        for (int k = 0; k < 7; ++k) {
            beacon_slot slot;
            ASSERT_EQ(beacon_schedule_next(&s, &schedule, from, &slot), 1);
            ASSERT_GE(slot.start, from);
            bands.push_back(band_name(slot.band));
            filters.push_back(slot.filter);
            // Asked again, the same slot and band until it is sent.
            beacon_slot again;
            ASSERT_EQ(beacon_schedule_next(&s, &schedule, from, &again), 1);
            EXPECT_EQ(again.start, slot.start);
            EXPECT_EQ(again.band, slot.band);
            // Only this call moves to the next band. Seven rounds over three bands take the list
            // past its end twice, which shows the wrap back to 40m.
            beacon_schedule_sent(&s, &schedule);
            // Starts the next search after the slot just sent; from the same time, that slot would
            // be found again with the next band.
            from = slot.start + 120;
        }
        EXPECT_EQ(bands, (std::vector<std::string>{"40m", "30m", "20m", "40m", "30m", "20m", "40m"}));
        EXPECT_EQ(filters, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
    }
}

// The percentage's windows over two days for several P and seeds: exactly one slot sent in
// each window, none outside it, the rate exact, no gap longer than two windows, and the
// draws spread over the windows' slots.
TEST(BeaconSchedule, PercentSendsOneSlotInEachWindow)
{
    for (int percent : {1, 3, 5, 10, 17, 20, 25, 33, 40, 50, 67, 100}) {
        // The window's length in slots, rounded to the nearest: 17 % gives 6 (from 5.88), 40 %
        // gives 3 (from 2.5) and 67 % gives 1, which sends in all slots.
        const int w = static_cast<int>(std::lround(100.0 / percent));
        for (uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
            SCOPED_TRACE(std::to_string(percent) + "% seed " + std::to_string(seed));
            const beacon_settings s = with("20m", "list", std::to_string(percent));
            const beacon_schedule schedule = schedule_of(seed);
            std::vector<int> sent;  // slot numbers from MIDNIGHT
            for (int k = 0; k < 2 * 720; ++k) {
                const beacon_slot_state state = state_at(s, schedule, MIDNIGHT + k * 120);
                // BEACON_SLOT_EVERY would fail here: with a percentage set, the example's every of
                // 10 must no longer count.
                ASSERT_TRUE(state == BEACON_SLOT_SENT || state == BEACON_SLOT_WINDOW) << k;
                if (state == BEACON_SLOT_SENT)
                    sent.push_back(k);
            }
            // Rounded up, because windows start afresh each day and the last may be short. At 3 %,
            // w is 33 and 720 slots make 22 windows, the last of 27 slots.
            const int windows_a_day = (720 + w - 1) / w;
            ASSERT_EQ(sent.size(), size_t(2 * windows_a_day));
            std::set<int> places;
            for (size_t i = 0; i < sent.size(); ++i) {
                const int day = static_cast<int>(i) / windows_a_day;
                const int window = static_cast<int>(i) % windows_a_day;
                // The i-th slot sent is taken to belong to the i-th window. With w 33, i = 23 is
                // window 1 of day 1, whose first slot is 720 + 33 = 753. A window left empty or
                // used twice would shift the later ones and fail the bounds.
                const int first = day * 720 + window * w;
                EXPECT_GE(sent[i], first) << i;
                EXPECT_LT(sent[i], std::min(first + w, (day + 1) * 720)) << i;
                if (i > 0) {
                    // The widest gap runs from the first slot of one window to the last of the
                    // next: 2w - 1 slots.
                    EXPECT_LE(sent[i] - sent[i - 1], 2 * w - 1) << i;
                }
                places.insert(sent[i] - first);
            }
            if (w >= 2) {
                // Without this, a draw that took the same place in all windows would pass the
                // checks above.
                EXPECT_GE(places.size(), size_t(std::min(w, 4))) << "draws bunched";
            }
        }
    }
}

TEST(BeaconSchedule, PercentWithCoordinatedDrawsOnlyTheListsSlots)
{
    // 20 %: windows of 10 minutes, each with one 40m or 20m minute of the cycle.
    const beacon_settings s = with("40m 20m", "coordinated", "20");
    const beacon_schedule schedule = schedule_of(5);
    for (uint32_t minute = 0; minute < 1440; minute += 2) {
        const uint32_t in_cycle = minute % 20;
        EXPECT_EQ(state_at(s, schedule, MIDNIGHT + minute * 60),
                  in_cycle == 6 || in_cycle == 10 ? BEACON_SLOT_SENT : BEACON_SLOT_BAND)
            << minute;
    }
    // 5 %: windows of 40 minutes, four allowed slots in each, one of them drawn.
    const beacon_settings sparse = with("40m 20m", "coordinated", "5");
    // 1440 minutes hold 36 windows of 40 minutes, hence 36 slots sent, whichever of the four
    // allowed ones is drawn.
    int sent = 0;
    for (uint32_t minute = 0; minute < 1440; minute += 2)
        sent += state_at(sparse, schedule, MIDNIGHT + minute * 60) == BEACON_SLOT_SENT;
    EXPECT_EQ(sent, 36);
}

// Two beacons of the same settings but other seeds draw other slots.
TEST(BeaconSchedule, SeedsDrawApart)
{
    const beacon_settings s = with("20m", "list", "20");
    const beacon_schedule a = schedule_of(beacon_seed("QA7XYZ", 0x1234));
    const beacon_schedule b = schedule_of(beacon_seed("QA7XYZ", 0x1235));
    // The timer values differ in their lowest bit alone, so this also shows that a small change of
    // seed is enough to part the draws.
    int same = 0;
    for (int k = 0; k < 720; ++k)
        same += state_at(s, a, MIDNIGHT + k * 120) == BEACON_SLOT_SENT
                && state_at(s, b, MIDNIGHT + k * 120) == BEACON_SLOT_SENT;
    // By chance one window in five would coincide: 144 windows give about 29.
    EXPECT_LT(same, 60);
}

// FNV-1a's published answers for "a" and "foobar", with the timer's bits on top.
TEST(BeaconSchedule, SeedIsFnv1aOfTheCallAndTheTimer)
{
    EXPECT_EQ(beacon_seed("", 0), 0x811C9DC5u);
    EXPECT_EQ(beacon_seed("a", 0), 0xE40C292Cu);
    EXPECT_EQ(beacon_seed("foobar", 0), 0xBF9CF968u);
    EXPECT_EQ(beacon_seed("a", 0x00FF), 0xE40C292Cu ^ 0xFFu);
    // The eighth character changes nothing: the hash takes at most seven.
    EXPECT_EQ(beacon_seed("QA7XYZWW", 0), beacon_seed("QA7XYZW", 0));
}

TEST(BeaconSchedule, RandomOffsetsStayInTheirRangeAndSpread)
{
    beacon_settings s = with("20m");
    s.offset_random = 1;
    const beacon_schedule schedule = schedule_of(beacon_seed("K1ABC", 77));
    std::set<int> seen;
    for (int k = 0; k < 3000; ++k) {
        beacon_slot slot;
        // The state is ignored on purpose. The example's every of 10 refuses four slots in five,
        // yet the offset must be filled in for those too.
        state_at(s, schedule, MIDNIGHT + k * 120, &slot);
        ASSERT_GE(slot.offset, BEACON_OFFSET_RANDOM_LOW);
        ASSERT_LE(slot.offset, BEACON_OFFSET_RANDOM_HIGH);
        seen.insert(slot.offset);
    }
    // All 195 offsets must turn up, both ends included; 3000 draws give each about 15 chances, and
    // the fixed seed makes the result repeatable.
    EXPECT_EQ(seen.size(), size_t(1597 - 1403 + 1));
    s.offset_random = 0;
    beacon_slot slot;
    state_at(s, schedule, MIDNIGHT, &slot);
    EXPECT_EQ(slot.offset, 1500);
}

// every's minutes when percent is off: counted in the day with UTC time, from second 0 with
// sync edges (every 14 does not divide a day).
TEST(BeaconSchedule, EveryHoldsWithoutPercent)
{
    beacon_settings s = with("20m");
    s.every = 14;
    const beacon_schedule utc = schedule_of(1, 1), edges = schedule_of(1, 0);
    EXPECT_EQ(state_at(s, utc, MIDNIGHT), BEACON_SLOT_SENT);
    EXPECT_EQ(state_at(s, utc, MIDNIGHT + 14 * 60), BEACON_SLOT_SENT);
    EXPECT_EQ(state_at(s, utc, MIDNIGHT + 12 * 60), BEACON_SLOT_EVERY);
    EXPECT_EQ(state_at(s, utc, MIDNIGHT - 12 * 60), BEACON_SLOT_SENT);  // 23:48 = 1428 min
    // Minute 14000 is 14 * 1000, so it is sent when counting from second 0. Counted in the day it
    // would be minute 1040, which 14 does not divide.
    EXPECT_EQ(state_at(s, edges, 14 * 60 * 1000), BEACON_SLOT_SENT);
    // Minute 1440 leaves 12 when divided by 14, so it is refused here, whereas the utc schedule
    // sends at the start of each day.
    EXPECT_EQ(state_at(s, edges, DAY), BEACON_SLOT_EVERY);
}

// beacon_schedule_next is the first slot from its time that beacon_schedule_slot sends, for
// every kind of schedule.
TEST(BeaconSchedule, NextIsTheFirstSlotSent)
{
    const char *const lists[] = {"20m", "160m:1 30m:2 10m:3", "2200m 6m 15m"};
    for (const char *bands : lists)
        for (const char *hopping : {"list", "coordinated"})
            for (const char *percent : {"0", "7", "20", "100"}) {
                SCOPED_TRACE(std::string(bands) + " " + hopping + " " + percent);
                beacon_settings s = with(bands, hopping, percent);
                // every 10 would never meet 15m's minute 14 of the cycle.
                s.every = 2;
                const beacon_schedule schedule = schedule_of(31337);
                // Steps of 97 seconds share no factor with 120, so the searches start at changing
                // places within a slot. The range crosses midnight, where the windows and the
                // count of every start afresh.
                for (uint32_t from = MIDNIGHT - 3600; from < MIDNIGHT + 7200; from += 97) {
                    beacon_slot next;
                    ASSERT_EQ(beacon_schedule_next(&s, &schedule, from, &next), 1);
                    // Rounds up to a slot's start: 121 becomes 240, while 120 stays 120, as a slot
                    // starting right at from still counts.
                    uint32_t t = (from + 119) / 120 * 120;
                    while (state_at(s, schedule, t) != BEACON_SLOT_SENT)
                        t += 120;
                    ASSERT_EQ(next.start, t) << from;
                    beacon_slot slot;
                    state_at(s, schedule, t, &slot);
                    EXPECT_EQ(next.band, slot.band);
                    EXPECT_EQ(next.offset, slot.offset);
                }
            }
}

TEST(BeaconSchedule, FilterPins)
{
    // D5 D6 D7 D9 D10 D11 as bits 0 to 5.
    const uint8_t onehot[7] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
    const uint8_t binary[7] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Filter 0 drives no pin. Filter 3 sets the third pin alone, 0x04, in onehot, and is the
    // number itself, 0x03, in binary.
    for (uint8_t f = 0; f <= BEACON_FILTER_MOST; ++f) {
        EXPECT_EQ(beacon_filter_pins(BEACON_FILTERS_ONEHOT, f), onehot[f]) << int{f};
        EXPECT_EQ(beacon_filter_pins(BEACON_FILTERS_BINARY, f), binary[f]) << int{f};
    }
}

TEST(BeaconSchedule, WarningForAnUnfilteredBandAmongFiltered)
{
    // A bare band is reported only when another band has a filter, so lists without filters stay
    // quiet. Of several bare bands the first in the list is named.
    const auto warning = [](const char *bands) {
        const beacon_settings s = with(bands);
        const uint8_t bare = beacon_list_unfiltered(&s);
        return bare == BEACON_LIST_END ? std::string()
                                       : "# " + band_name(bare) + beacon_unfiltered_note;
    };
    EXPECT_EQ(warning("40m:1 30m 20m:3"), "# 30m has no filter: its harmonics go out unfiltered");
    EXPECT_EQ(warning("60m-eu 30m 20m:3"),
              "# 60m-eu has no filter: its harmonics go out unfiltered");
    EXPECT_EQ(warning("40m:1 30m:2"), "");
    EXPECT_EQ(warning("40m 30m"), "");
    EXPECT_EQ(warning("20m"), "");
}
