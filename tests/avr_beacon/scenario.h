// What the scenario tests ask of a run: its UART lines, that no harness fault or lost byte came,
// and the image's footprint within the beacon's budget.
#ifndef AVR_BEACON_SCENARIO_H
#define AVR_BEACON_SCENARIO_H

#include "on_air.h"
#include "simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// At most 16 KB of flash, and 1.5 KB of SRAM with the stack's peak.
inline void expect_within_budget(const simulation &sim)
{
    const footprint f = sim.measure();
    std::printf("flash %u bytes, static SRAM %u bytes, stack high-water mark %u bytes: SRAM %u "
                "bytes in all\n",
                f.flash, f.static_sram, f.stack_peak, f.static_sram + f.stack_peak);
    EXPECT_LE(f.flash, 16u * 1024);
    EXPECT_LE(f.static_sram + f.stack_peak, 1536u);
}

#endif
