// What the beacon put on the air, taken from the Si5351's writes and judged against what is
// known apart from the firmware: the station's symbols from the host's encoder, each tone from
// the dial and offset and the protocol's spacing, each symbol's start from the protocol's
// period, all in true time.
#ifndef AVR_BEACON_ON_AIR_H
#define AVR_BEACON_ON_AIR_H

#include "si5351_chip.h"
#include "true_time.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct cpu_clock;

constexpr unsigned SYMBOLS = 162;
constexpr uint8_t OUTPUT_ENABLE = 3;
constexpr uint8_t PLL_A = 26;
constexpr uint8_t PLL_B = 34;
constexpr uint8_t MULTISYNTH_0 = 42;
constexpr uint8_t PLL_RESET = 177;

// The writes from one 3=FE (CLK0 on) to the 3=FF that follows, if one does.
struct transmission {
    const chip_write *on = nullptr;
    std::vector<const chip_write *> tones;  // PLL A's eight registers
    std::vector<const chip_write *> others;
    const chip_write *off = nullptr;
};

std::vector<transmission> transmissions(const std::vector<chip_write> &writes);

// The 162 symbols of a station, from the host's build of the encoder; the callsign as the
// beacon's setting holds it.
std::array<uint8_t, SYMBOLS> station_symbols(const char *callsign, const char *locator, int dbm);

// A tone's ideal frequency in mHz as an exact fraction: dial plus offset, less 1.5 spacings, plus
// k spacings of 375 / 256 Hz.
ratio ideal_tone_millihz(uint32_t dial_hz, uint32_t offset_hz, unsigned k);

// CLK0's frequency in mHz from a register file and the crystal's frequency in Hz: the crystal
// times PLL A's ratio over multisynth 0's divide and R; {0, 1} when a divider is unset.
ratio clk0_millihz(const std::array<uint8_t, 256> &registers, ratio crystal_hz);

// What a transmission must be: its second 1 in true time, its symbols and tones, and how close.
struct expectation {
    true_time second1;
    std::array<uint8_t, SYMBOLS> symbols;
    uint32_t dial_hz;
    uint32_t offset_hz;
    ratio crystal_hz;           // the crystal that CLK0's frequency is worked out from
    // Each tone within this many mHz of its ideal frequency, or, if not 0, within this many
    // parts per billion of it.
    uint32_t tone_millihz = 1;
    uint32_t tone_ppb = 0;
    true_time timing = std::chrono::milliseconds(1);  // each symbol's start, and CLK0's off
};

// The worst of a transmission, for the tests' reports.
struct worst_case {
    true_time early{0}, late{0};  // of a symbol's write from its ideal start
    double tone_ppb = 0;           // of a tone from its ideal frequency
};

// Everything wrong with tx; empty when it is as expected.
std::vector<std::string> check(const transmission &tx, const expectation &e,
                               const cpu_clock &clock, worst_case *worst = nullptr);

std::string joined(const std::vector<std::string> &lines);
// A true time as seconds with three decimals.
std::string seconds_text(true_time t);

#endif
