// What the scenario tests ask of a run: its UART lines, that no harness fault or lost byte came,
// and the image's footprint within the beacon's budget.
#ifndef AVR_BEACON_SCENARIO_H
#define AVR_BEACON_SCENARIO_H

#include "calendar.h"
#include "on_air.h"
#include "simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

inline bool has_line(const simulation &sim, const std::string &text)
{
    return std::any_of(sim.uart().begin(), sim.uart().end(),
                       [&text](const uart_line &l) { return l.text == text; });
}

inline bool has_line_starting(const simulation &sim, const std::string &text)
{
    return std::any_of(sim.uart().begin(), sim.uart().end(),
                       [&text](const uart_line &l) { return l.text.rfind(text, 0) == 0; });
}

inline long count_lines_starting(const simulation &sim, const std::string &text)
{
    return std::count_if(sim.uart().begin(), sim.uart().end(),
                         [&text](const uart_line &l) { return l.text.rfind(text, 0) == 0; });
}

// The UART's lines with their true times, for a failure's message.
inline std::string uart_dump(const simulation &sim)
{
    std::string all;
    for (const uart_line &l : sim.uart())
        all += seconds_text(sim.time_of(l.cycle)) + " " + l.text + "\n";
    return all;
}

inline void expect_no_faults(simulation &sim)
{
    EXPECT_EQ(sim.serial().overruns(), 0u) << "bytes lost to the USART's overrun";
    EXPECT_TRUE(sim.faults().empty()) << sim.faults().front().what;
    EXPECT_TRUE(sim.resets().empty());
}

// At most 30 KB of flash, and 1.5 KB of SRAM with the stack's peak.
inline void expect_within_budget(const simulation &sim)
{
    const footprint f = sim.measure();
    std::printf("flash %u bytes, static SRAM %u bytes, stack high-water mark %u bytes: SRAM %u "
                "bytes in all\n",
                f.flash, f.static_sram, f.stack_peak, f.static_sram + f.stack_peak);
    EXPECT_LE(f.flash, 30u * 1024);
    EXPECT_LE(f.static_sram + f.stack_peak, 1536u);
}

// t in whole ms, to the nearest; t must not be negative.
inline int64_t nearest_ms(true_time t)
{
    return (t.count() + 500000) / 1000000;
}

// Each transmission's CLK0 on, to the nearest ms of true time.
inline std::vector<int64_t> starts_ms(const std::vector<transmission> &txs, const simulation &sim)
{
    std::vector<int64_t> found;
    std::transform(txs.begin(), txs.end(), std::back_inserter(found), [&sim](const transmission &tx) {
        return nearest_ms(sim.time_of(tx.on->start));
    });
    return found;
}

// A UTC second of 2026-12-21, the day the scenarios run on.
inline uint64_t utc(int hour, int minute, int second = 0)
{
    return seconds_since_2000({2026, 12, 21, hour, minute, second});
}

// UTC as a source gives it: the second at the simulation's start, 13:50:40 by default, and how
// far into it the start falls.
struct timeline {
    uint64_t utc_at_start = utc(13, 50, 40);
    uint32_t ns_into_second = 300000000;

    // When UTC second s starts, in true time.
    true_time second_start(uint64_t s) const
    {
        return std::chrono::seconds(s - utc_at_start) - std::chrono::nanoseconds(ns_into_second);
    }
    // A GPS receiver on this timeline whose first fix comes at fix_at.
    gps_options receiver(true_time fix_at) const
    {
        gps_options o;
        o.utc_at_start = utc_at_start;
        o.ns_into_second = ns_into_second;
        o.fix_at = fix_at;
        return o;
    }
    // A DS3231 on this timeline, its oscillator on true time.
    ds3231_options rtc() const
    {
        ds3231_options o;
        o.time_at_start = utc_at_start;
        o.ns_into_second = ns_into_second;
        return o;
    }
    // The slot each transmission sent: the UTC second of its CLK0 on, less 1, to the nearest.
    std::vector<uint64_t> slots_of(const std::vector<transmission> &txs, const simulation &sim) const
    {
        std::vector<uint64_t> found;
        for (const transmission &tx : txs) {
            const int64_t ns = sim.time_of(tx.on->start).count() + ns_into_second;
            found.push_back(utc_at_start + static_cast<uint64_t>((ns + 500000000) / 1000000000) - 1);
        }
        return found;
    }
};

// The built-in station on 20 m at 1500 Hz from second1, CLK0 worked out from crystal_hz.
inline expectation built_in_station(true_time second1, ratio crystal_hz = ratio{25000000, 1},
                                    const char *locator = "JN39WE")
{
    expectation e{};
    e.second1 = second1;
    e.symbols = station_symbols("QA7XYZ", locator, 27);
    e.dial_hz = 14095600;
    e.offset_hz = 1500;
    e.crystal_hz = crystal_hz;
    return e;
}

#endif
