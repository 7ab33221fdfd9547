// The Arduino library's Symbols example as the IDE builds it (arduino-builder, the Arduino core,
// the library from its ZIP), run in the simulated ATmega328P: its UART's one line is what the
// host program beacon_symbols prints for the sketch's station (SYMBOLS_CALLSIGN, SYMBOLS_LOCATOR
// and SYMBOLS_POWER_DBM, read from the sketch while the tests were configured), or, built with
// a callsign that a message cannot carry (SYMBOLS_REFUSED_ELF), the reason.
#include "simulation.h"

#include "known_answers.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// beacon_symbols' line, by its steps: the callsign aligned, packed, coded, interleaved, synced.
std::string beacon_symbols_line(const char *callsign, const char *locator, int dbm)
{
    char call[6];
    EXPECT_EQ(wspr_align_call(callsign, call), WSPR_ACCEPTED);
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t channel[WSPR_SYMBOL_COUNT];
    wspr_fec(wspr_message(call, locator, static_cast<uint8_t>(dbm)), coded);
    wspr_interleave(coded, channel);
    wspr_add_sync(channel);
    std::string line;
    for (uint8_t s : channel)
        line += std::to_string(s) + ",";
    return line;
}

}  // namespace

TEST(ArduinoSymbols, PrintsTheSketchStationsSymbolsAsBeaconSymbolsDoes)
{
    simulation sim(SYMBOLS_ELF);
    // 325 characters at 9600 baud take 0.34 s.
    sim.run_until(std::chrono::seconds(1));

    const std::string expected = beacon_symbols_line(SYMBOLS_CALLSIGN, SYMBOLS_LOCATOR, SYMBOLS_POWER_DBM);
    ASSERT_EQ(sim.uart().size(), 1u);
    EXPECT_EQ(sim.uart()[0].text, expected);

    // A station with a known answer from an independent encoder (the built-in one is): the
    // line is that too.
    char call[6];
    ASSERT_EQ(wspr_align_call(SYMBOLS_CALLSIGN, call), WSPR_ACCEPTED);
    for (const known_answer &k : KNOWN_ANSWERS) {
        if (std::memcmp(k.call, call, sizeof call) != 0 || std::strcmp(k.locator, SYMBOLS_LOCATOR) != 0
            || k.dbm != SYMBOLS_POWER_DBM)
            continue;
        std::string known;
        for (uint8_t s : k.symbols)
            known += std::to_string(s) + ",";
        EXPECT_EQ(sim.uart()[0].text, known);
    }
}

// The reason is read from flash, where it is on AVR: printed from RAM at the same address it
// would be whatever the RAM holds there.
TEST(ArduinoSymbols, PrintsTheReasonForARefusedCallsign)
{
    simulation sim(SYMBOLS_REFUSED_ELF);
    sim.run_until(std::chrono::seconds(1));

    char call[6];
    const wspr_refusal refusal = wspr_align_call("K1ABC/P", call);
    ASSERT_NE(refusal, WSPR_ACCEPTED);
    ASSERT_EQ(sim.uart().size(), 1u);
    EXPECT_EQ(sim.uart()[0].text, wspr_reason(refusal));
}
