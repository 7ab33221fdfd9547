// The beacon firmware as flashed, run in a simulated ATmega328P with a model Si5351 on its I2C
// bus, and checked against what is known apart from it: the station's symbols from the known
// answers, each tone from the host's build of the tone plan and from the protocol's spacing,
// each symbol's time from the protocol's period, and the Si5351's start-up writes.
#include "scenario.h"

#include "known_answers.h"
#include "si5351/si5351.h"

#include <simavr/sim_elf.h>
#include <simavr/sim_hex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

namespace {

__extension__ typedef __int128 i128;

using namespace std::chrono_literals;

// These tests run the CPU at its nominal 16 MHz, where cycles count true time.
constexpr uint64_t CPU_HZ = 16000000;

constexpr uint64_t seconds(uint64_t s)
{
    return s * CPU_HZ;
}

constexpr uint64_t millis(uint64_t ms)
{
    return ms * (CPU_HZ / 1000);
}


// Symbol k starts k * 8192 / 12000 s after second 1: k * 32768000 / 3 cycles at 16 MHz, so
// times are compared in thirds of a cycle.
constexpr uint64_t SYMBOL_THIRDS = 8192 * CPU_HZ * 3 / 12000;
static_assert(SYMBOL_THIRDS * 12000 == 8192 * CPU_HZ * 3, "a symbol is a whole number of thirds");
// Every boundary, and the output's on time, within +-0.5 ms.
constexpr uint64_t TOLERANCE = millis(1) / 2;

// What the firmware was built with, worked out by hand from its settings.
struct beacon_settings {
    uint64_t crystal_millihz;  // XTAL_HZ with XTAL_CORRECTION_PPB
    uint64_t tone0_millihz;    // the centre less 1.5 tone spacings, to the mHz
    uint8_t clk0_control;      // register 16: powered, integer mode, PLL A, multisynth 0, drive
    uint8_t crystal_load;      // register 183: the load in bits 7:6 over 010010
};
// 14095600 + 1500 Hz less 2.197265625 Hz; 8 mA; 10 pF.
constexpr beacon_settings BUILT_IN{25000000000, 14097097803, 0x4F, 0xD2};
// 7038600 + 1450 Hz less 2.197265625 Hz, rounded up; 27 MHz and 2345 ppb of it, 63.315 Hz;
// 2 mA; 6 pF.
constexpr beacon_settings OTHER_SETTINGS{27000063315, 7040047803, 0x4C, 0x52};

const uint8_t *known_symbols()
{
    for (const known_answer &k : KNOWN_ANSWERS) {
        if (std::strcmp(k.call, "QA7XYZ") == 0)
            return k.symbols;
    }
    std::abort();
}

si5351_tone_plan plan_of(const beacon_settings &s)
{
    si5351_tone_plan plan{};
    EXPECT_EQ(si5351_plan_tones(s.crystal_millihz, s.tone0_millihz, 375, 256, 4, &plan),
              SI5351_ACCEPTED);
    return plan;
}

template <typename... T>
std::string text(const T &...parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

std::string at_seconds(uint64_t cycle)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f s", static_cast<double>(cycle) / CPU_HZ);
    return buffer;
}

using fraction = ratio;

// CLK0 in mHz from the register file, from a crystal given in mHz.
fraction clk0(const std::array<uint8_t, 256> &r, uint64_t crystal_millihz)
{
    return clk0_millihz(r, reduced_ratio(crystal_millihz, 1000));
}

// Tone k of the plan in mHz: the crystal times a + b / c, over d and R.
fraction planned_tone(const si5351_tone_plan &plan, uint64_t crystal_millihz, unsigned k)
{
    const si5351_fraction &f = plan.pll[k];
    return reduced_ratio(crystal_millihz * (u128{f.a} * f.c + f.b),
                         u128{f.c} * plan.multisynth << plan.r_div);
}

// f less tone k's ideal frequency, tone 0 plus k * 375 / 256 Hz, in units of 1 / (256 * f.den)
// mHz.
i128 tone_error(const fraction &f, uint64_t tone0_millihz, unsigned k)
{
    const i128 ideal = i128{tone0_millihz} * 256 + i128{375000} * k;
    return static_cast<i128>(f.num) * 256 - ideal * static_cast<i128>(f.den);
}

i128 signed_cycles(uint64_t cycle)
{
    return static_cast<i128>(cycle);
}

// Each transmission's first write, in whole ms from reset.
std::vector<uint64_t> start_millis(const std::vector<transmission> &txs)
{
    std::vector<uint64_t> starts;
    std::transform(txs.begin(), txs.end(), std::back_inserter(starts), [](const transmission &tx) {
        return (tx.on->start + millis(1) / 2) / millis(1);
    });
    return starts;
}

struct boundary_worst {
    int64_t early_start = 0;  // cycles before its ideal time, of a symbol's first byte
    int64_t late_end = 0;     // and after it, of its last
    double error_nhz = 0;     // of a tone from its ideal frequency
};

// Everything wrong with a transmission that should start at t0 (its second 1).
std::vector<std::string> check(const transmission &tx, uint64_t t0, const beacon_settings &s,
                               const si5351_tone_plan &plan, boundary_worst *worst = nullptr)
{
    std::vector<std::string> problems;
    const std::string where = "transmission at " + at_seconds(t0) + ", ";
    const uint8_t *expected = known_symbols();
    if (tx.tones.size() != SYMBOLS)
        problems.push_back(text(where, tx.tones.size(), " symbols"));

    // Ideal times in thirds of a cycle; a time may differ from its ideal by TOLERANCE.
    const auto off_by = [](uint64_t cycle, i128 ideal_thirds) {
        const i128 thirds = 3 * signed_cycles(cycle) - ideal_thirds;
        return thirds < 0 ? -thirds : thirds;
    };
    for (unsigned k = 0; k < std::min<std::size_t>(tx.tones.size(), SYMBOLS); ++k) {
        const chip_write &w = *tx.tones[k];
        const fraction f = clk0(w.registers, s.crystal_millihz);
        int tone = -1;
        for (unsigned j = 0; j < 4; ++j) {
            const i128 error = tone_error(f, s.tone0_millihz, j);
            if ((error < 0 ? -error : error) <= static_cast<i128>(f.den) * 256) {
                tone = static_cast<int>(j);
                if (worst != nullptr)
                    worst->error_nhz = std::max(worst->error_nhz,
                                                std::abs(static_cast<double>(error))
                                                    / static_cast<double>(f.den) / 256 * 1e6);
            }
        }
        if (tone < 0)
            problems.push_back(text(where, "symbol ", k, ": CLK0 is within 1 mHz of no tone"));
        else if (tone != expected[k])
            problems.push_back(text(where, "symbol ", k, ": tone ", tone, ", expected ",
                                    int{expected[k]}));
        else if (f != planned_tone(plan, s.crystal_millihz, static_cast<unsigned>(tone)))
            problems.push_back(text(where, "symbol ", k, ": CLK0 is not the plan's tone ", tone));

        const i128 ideal = 3 * signed_cycles(t0) + i128{SYMBOL_THIRDS} * k;
        if (off_by(w.start, ideal) > 3 * i128{TOLERANCE}
            || off_by(w.end, ideal) > 3 * i128{TOLERANCE})
            problems.push_back(text(where, "symbol ", k, " written from ", at_seconds(w.start),
                                    " to ", at_seconds(w.end)));
        if (worst != nullptr) {
            const uint64_t ideal_cycle = t0 + (SYMBOL_THIRDS * k) / 3;
            worst->early_start = std::max(worst->early_start,
                                          static_cast<int64_t>(ideal_cycle) - static_cast<int64_t>(w.start));
            worst->late_end = std::max(worst->late_end,
                                       static_cast<int64_t>(w.end) - static_cast<int64_t>(ideal_cycle));
        }
    }
    if (off_by(tx.on->start, 3 * signed_cycles(t0)) > 3 * i128{TOLERANCE})
        problems.push_back(text(where, "CLK0 on at ", at_seconds(tx.on->start)));
    if (tx.off == nullptr) {
        problems.push_back(where + "CLK0 never off");
    } else {
        const i128 end = 3 * signed_cycles(t0) + i128{SYMBOL_THIRDS} * SYMBOLS;
        if (off_by(tx.off->start, end) > 3 * i128{TOLERANCE})
            problems.push_back(text(where, "CLK0 off at ", at_seconds(tx.off->start)));
        const uint64_t on_time = tx.off->start - tx.on->start;
        const uint64_t on_ideal = SYMBOL_THIRDS * SYMBOLS / 3;  // 110.592 s
        if (on_time + TOLERANCE < on_ideal || on_time > on_ideal + TOLERANCE)
            problems.push_back(text(where, "CLK0 on for ", at_seconds(on_time)));
    }
    std::transform(tx.others.begin(), tx.others.end(), std::back_inserter(problems),
                   [&where](const chip_write *w) {
                       return text(where, "a write to register ", int{w->reg});
                   });
    return problems;
}


using register_writes = std::vector<std::pair<int, std::vector<uint8_t>>>;

register_writes expected_startup(const beacon_settings &s, const si5351_tone_plan &plan)
{
    const auto block = [](const uint8_t *b) { return std::vector<uint8_t>(b, b + 8); };
    return {{3, {0xFF}},
            {149, {0x00}},
            {183, {s.crystal_load}},
            {16, {s.clk0_control}},
            {42, block(plan.multisynth_registers)},
            {26, block(plan.pll_registers[0])},
            {177, {0x20}}};
}

// The count writes from index first.
register_writes writes_from(const std::vector<chip_write> &writes, std::size_t first,
                            std::size_t count)
{
    register_writes found;
    for (std::size_t i = first; i < std::min(writes.size(), first + count); ++i)
        found.emplace_back(writes[i].reg, writes[i].data);
    return found;
}

bool touches(const chip_write &w, unsigned first, unsigned last)
{
    return w.reg <= last && w.reg + w.data.size() > first;
}

std::vector<std::string> uart_texts(const simulation &sim)
{
    std::vector<std::string> texts;
    std::transform(sim.uart().begin(), sim.uart().end(), std::back_inserter(texts),
                   [](const uart_line &line) { return line.text; });
    return texts;
}

}  // namespace

// The built-in station every 2 minutes, with a sync edge at 235 s, between the second and the
// third slots, which marks 4:00: the third transmission starts at 236 s instead of 241 s.
class BuiltInRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = std::make_unique<simulation>(BUILT_IN_ELF);
        sim->sync_edge(seconds(235));
        const auto begun = std::chrono::steady_clock::now();
        sim->run_until(seconds(360));
        real_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        plan = plan_of(BUILT_IN);
        txs = transmissions(sim->si5351().writes());
    }
    static void TearDownTestSuite() { sim.reset(); }

    static inline std::unique_ptr<simulation> sim;
    static inline double real_seconds;
    static inline si5351_tone_plan plan;
    static inline std::vector<transmission> txs;
    static inline const uint64_t starts[] = {seconds(1), seconds(121), seconds(236)};
};

TEST_F(BuiltInRun, StartsTheChipWithItsSequenceAndNeverResetsThePllAgain)
{
    EXPECT_EQ(writes_from(sim->si5351().writes(), 0, 7), expected_startup(BUILT_IN, plan));
    ASSERT_GE(sim->si5351().writes().size(), 7u);
    EXPECT_LT(sim->si5351().writes()[6].start, millis(500)) << "the start-up comes at reset";
    for (std::size_t i = 7; i < sim->si5351().writes().size(); ++i) {
        const chip_write &w = sim->si5351().writes()[i];
        EXPECT_FALSE(touches(w, PLL_RESET, PLL_RESET)) << "at " << at_seconds(w.start);
        EXPECT_FALSE(touches(w, MULTISYNTH_0, MULTISYNTH_0 + 7)) << "at " << at_seconds(w.start);
    }
}

TEST_F(BuiltInRun, SendsTheKnownSymbolsOnTheirTonesAtTheirTimes)
{
    ASSERT_GE(txs.size(), 3u);
    boundary_worst worst;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(joined(check(txs[i], starts[i], BUILT_IN, plan, &worst)), "");
    std::printf("worst symbol boundary: first byte %.1f us before its time, last byte %.1f us "
                "after it; worst tone %.3f nHz from its ideal frequency\n",
                static_cast<double>(worst.early_start) / 16,
                static_cast<double>(worst.late_end) / 16,
                worst.error_nhz);
}

TEST_F(BuiltInRun, TakesASyncEdgeAsTheNearestEvenMinute)
{
    EXPECT_EQ(start_millis(txs), (std::vector<uint64_t>{1000, 121000, 236000, 356000}));
    EXPECT_TRUE(has_line(*sim, "sync: minute 4"));
}

TEST_F(BuiltInRun, LightsTheLedWhileItTransmits)
{
    std::vector<uint64_t> expected;
    for (const uint64_t t0 : starts) {
        expected.push_back(t0 / millis(1));
        expected.push_back((t0 + SYMBOL_THIRDS * SYMBOLS / 3) / millis(1));
    }
    expected.push_back(356000);
    std::vector<uint64_t> changes;
    std::transform(sim->led().begin(), sim->led().end(), std::back_inserter(changes),
                   [](const led_change &c) { return (c.cycle + millis(1) / 2) / millis(1); });
    EXPECT_EQ(changes, expected);
}

TEST_F(BuiltInRun, SaysWhatItDoesOnTheUart)
{
    std::ostringstream station;
    station << "QA7XYZ JN39 27 dBm every 2 min, tone 0 14097097.803 Hz, crystal 25000000.000 Hz,"
            << " CLK0 = PLL A / " << plan.multisynth << " / " << (1 << plan.r_div) << ", PLL A";
    for (unsigned k = 0; k < 4; ++k)
        station << ' ' << plan.pll[k].a << '+' << plan.pll[k].b << '/' << plan.pll[k].c;
    EXPECT_EQ(uart_texts(*sim),
              (std::vector<std::string>{"settings: none saved, using the built-in ones",
                                        station.str(), "Si5351 ready",
                                        "minute 0: transmitting", "minute 0: done",
                                        "minute 2: transmitting", "minute 2: done",
                                        "sync: minute 4",
                                        "minute 4: transmitting", "minute 4: done",
                                        "minute 6: transmitting"}));
}

// Between its events the CPU sleeps: awake, it would run the 360 s of cycles one by one.
TEST_F(BuiltInRun, SleepsBetweenEvents)
{
    std::printf("the CPU was awake for %.3f %% of the run\n",
                100.0 * static_cast<double>(sim->awake_cycles()) / seconds(360));
    EXPECT_LT(sim->awake_cycles(), seconds(360) / 100);
}

TEST_F(BuiltInRun, FitsItsBudget)
{
    const footprint f = sim->measure();
    std::printf("flash %u bytes, static SRAM %u bytes, stack high-water mark %u bytes: SRAM %u "
                "bytes in all; 360 simulated seconds took %.2f s\n",
                f.flash, f.static_sram, f.stack_peak, f.static_sram + f.stack_peak, real_seconds);
    EXPECT_LE(f.flash, 30u * 1024);
    EXPECT_LE(f.static_sram + f.stack_peak, 1536u);
}

// A sync edge during a transmission takes effect when the transmission ends, which keeps its
// times from second 1 of its own slot.
struct edge_during_transmission {
    uint64_t edge;
    uint64_t run;
    std::vector<uint64_t> starts;  // ms
};

void PrintTo(const edge_during_transmission &c, std::ostream *out)
{
    *out << "an edge at " << at_seconds(c.edge);
}

class SyncDuringTransmission : public ::testing::TestWithParam<edge_during_transmission> {};

TEST_P(SyncDuringTransmission, TakesEffectWhenItEnds)
{
    const edge_during_transmission &c = GetParam();
    simulation sim(BUILT_IN_ELF);
    sim.sync_edge(c.edge);
    sim.run_until(c.run);
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(start_millis(txs), c.starts);
    const si5351_tone_plan plan = plan_of(BUILT_IN);
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], millis(c.starts[i]), BUILT_IN, plan)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SyncDuringTransmission,
    ::testing::Values(
        // 228 s is 12 s before 4:00, whose slot has passed when the transmission ends: the next
        // is 6:01 by the edge.
        edge_during_transmission{seconds(228), seconds(465), {1000, 121000, 349000}},
        // 125 s is nearest 2:00, the minute being sent, which is not sent again: the next slot
        // is 4:01 by the edge.
        edge_during_transmission{seconds(125), seconds(360), {1000, 121000, 246000}}),
    [](const ::testing::TestParamInfo<edge_during_transmission> &info) {
        return "EdgeAt" + std::to_string(info.param.edge / CPU_HZ) + "s";
    });

TEST(ChipFaults, AbsentAtResetThenBackTransmitsAtTheNextSlot)
{
    simulation sim(BUILT_IN_ELF);
    sim.si5351().present(0s, false);
    sim.si5351().present(60s, true);
    sim.run_until(seconds(235));

    // Retried at each even minute, so first answered at 2:00.
    const std::vector<chip_write> &writes = sim.si5351().writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_GE(writes[0].start, seconds(120));
    const si5351_tone_plan plan = plan_of(BUILT_IN);
    EXPECT_EQ(writes_from(writes, 0, 7), expected_startup(BUILT_IN, plan));
    const std::vector<transmission> txs = transmissions(writes);
    ASSERT_EQ(start_millis(txs), std::vector<uint64_t>{121000});
    EXPECT_EQ(joined(check(txs[0], seconds(121), BUILT_IN, plan)), "");

    // Blinking until then.
    const auto blinks = std::count_if(sim.led().begin(), sim.led().end(), [](const led_change &c) {
        return c.cycle > seconds(1) && c.cycle < seconds(119);
    });
    EXPECT_GT(blinks, 100);
    const std::vector<std::string> lines = uart_texts(sim);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Si5351 not answering at 0x60");
    EXPECT_EQ(lines[3], "Si5351 ready");
}

TEST(ChipFaults, LostDuringATransmissionStopsItAndStartsAgainAtTheNextSlot)
{
    simulation sim(BUILT_IN_ELF);
    sim.si5351().present(150s, false);
    sim.si5351().present(170s, true);
    sim.run_until(seconds(355));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(start_millis(txs), (std::vector<uint64_t>{1000, 121000, 241000}));
    // The second stops with the chip, and its 3=FF is the start-up's first write at 4:00.
    EXPECT_LT(txs[1].tones.back()->start, seconds(150));
    ASSERT_NE(txs[1].off, nullptr);
    const auto next = static_cast<std::size_t>(txs[1].off - sim.si5351().writes().data());
    const si5351_tone_plan plan = plan_of(BUILT_IN);
    EXPECT_EQ(writes_from(sim.si5351().writes(), next, 7), expected_startup(BUILT_IN, plan));
    EXPECT_GE(txs[1].off->start, seconds(240));
    EXPECT_EQ(joined(check(txs[0], seconds(1), BUILT_IN, plan)), "");
    EXPECT_EQ(joined(check(txs[2], seconds(241), BUILT_IN, plan)), "");
    EXPECT_TRUE(has_line(sim, "minute 2: Si5351 not answering, transmission stopped"));
}

// The firmware hangs during the second transmission; the watchdog resets it. Its clock then
// cannot be known, so it transmits nothing until a sync edge, at 300 s, tells it the time.
// Behind a boot loader that hides the reset's cause, the power-on still counts as an even
// minute and the watchdog's reset still does not.
class WatchdogReset : public ::testing::TestWithParam<bool> {};

TEST_P(WatchdogReset, WaitsForASyncEdgeBeforeTransmittingAgain)
{
    simulation sim(BUILT_IN_ELF, {.hide_reset_cause = GetParam()});
    sim.hang(seconds(150));
    sim.sync_edge(seconds(300));
    sim.run_until(seconds(415));

    ASSERT_EQ(sim.resets().size(), 1u);
    const uint64_t reset = sim.resets()[0];
    EXPECT_GT(reset, seconds(150));
    EXPECT_LT(reset, seconds(150) + millis(1200));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(start_millis(txs), (std::vector<uint64_t>{1000, 121000, 301000}));
    const si5351_tone_plan plan = plan_of(BUILT_IN);
    EXPECT_EQ(joined(check(txs[0], seconds(1), BUILT_IN, plan)), "");
    EXPECT_EQ(joined(check(txs[2], seconds(301), BUILT_IN, plan)), "");

    // The start-up after the reset turns CLK0 off, and ends the second transmission.
    ASSERT_NE(txs[1].off, nullptr);
    EXPECT_GT(txs[1].off->start, reset);
    EXPECT_LT(txs[1].off->start, reset + millis(500));
    const auto next = static_cast<std::size_t>(txs[1].off - sim.si5351().writes().data());
    EXPECT_EQ(writes_from(sim.si5351().writes(), next, 7), expected_startup(BUILT_IN, plan));
    EXPECT_TRUE(has_line(sim, "reset at an unknown time: waiting for a sync edge on D2"));
    EXPECT_TRUE(has_line(sim, "sync: minute 0"));
}

INSTANTIATE_TEST_SUITE_P(ResetCause, WatchdogReset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "HiddenByABootLoader" : "InMcusr";
                         });

TEST(OtherSettings, ReachTheChip)
{
    simulation sim(OTHER_SETTINGS_ELF);
    sim.run_until(seconds(245));
    const si5351_tone_plan plan = plan_of(OTHER_SETTINGS);
    EXPECT_EQ(writes_from(sim.si5351().writes(), 0, 7), expected_startup(OTHER_SETTINGS, plan));
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(start_millis(txs), (std::vector<uint64_t>{1000, 241000}));
    EXPECT_EQ(joined(check(txs[0], seconds(1), OTHER_SETTINGS, plan)), "");
}

// One symbol's tone changed in the firmware's RAM after it encoded them: the checks must catch it.
TEST(CorruptedSymbol, FailsTheCheckAtItsSymbol)
{
    // The radio keeps the symbols four to a byte, symbol k in bits 2 (k mod 4) and up of byte
    // k / 4; the fault flips the coded bit, the symbol's high bit.
    constexpr unsigned CORRUPTED_SYMBOL = 57;
    constexpr char SYMBOLS_IN_RAM[] = "_ZN12_GLOBAL__N_17symbolsE";
    constexpr unsigned BYTE = CORRUPTED_SYMBOL / 4;
    simulation sim(BUILT_IN_ELF);
    sim.run_until(millis(900));
    sim.write_ram(SYMBOLS_IN_RAM, BYTE,
                  sim.ram(SYMBOLS_IN_RAM, BYTE + 1)[BYTE] ^ (2u << 2 * (CORRUPTED_SYMBOL % 4)));
    sim.run_until(seconds(115));
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 1u);
    const int expected = known_symbols()[CORRUPTED_SYMBOL];
    EXPECT_EQ(check(txs[0], seconds(1), BUILT_IN, plan_of(BUILT_IN)),
              std::vector<std::string>{text("transmission at 1.000 s, symbol ", CORRUPTED_SYMBOL,
                                            ": tone ", expected ^ 2, ", expected ", expected)});
}

// The .hex that a builder flashes holds what the tests ran: the ELF's code and .data.
TEST(Image, HexHoldsTheElfsProgramMemory)
{
    elf_firmware_t elf{};
    ASSERT_EQ(elf_read_firmware(BUILT_IN_ELF, &elf), 0);
    uint32_t size = 0;
    uint32_t start = 0;
    uint8_t *hex = read_ihex_file(BUILT_IN_HEX, &size, &start);
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(std::vector<uint8_t>(hex, hex + size),
              std::vector<uint8_t>(elf.flash, elf.flash + elf.flashsize));
    std::free(hex);
    for (uint32_t i = 0; i < elf.symbolcount; ++i)
        std::free(elf.symbol[i]);
    std::free(elf.symbol);
    std::free(elf.flash);
}

