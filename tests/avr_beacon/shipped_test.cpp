// The image built from avr_beacon/main.cpp as it is, with the station, band and time source
// that a builder put there (SHIPPED_<NAME>, read from the file while the tests were
// configured), run for one transmission and checked against the host's encoder and tone plan
// for those constants.
#include "calendar.h"
#include "scenario.h"

#include "beacon/beacon.h"
#include "beacon/rules.h"
#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <cstring>
#include <string>

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A slot at 00:00 UTC, whose minute is a multiple of any TX_EVERY_MINUTES, 40 s after power-up.
TEST(ShippedImage, SendsItsOwnStationOnItsOwnTones)
{
    const std::string source = SHIPPED_TIME_SOURCE;
    const uint64_t slot = seconds_since_2000({2026, 12, 22, 0, 0, 0});
    const timeline UTC{.utc_at_start = slot - 41};

    // An even-minute clock runs at the CPU's rate, which nothing measures: as built. The other
    // sources correct a CPU clock off its nominal rate.
    simulation sim(SHIPPED_ELF, {.cpu_hz = source == "even_minute_edge" ? 16000000u : 16080000u});
    sim.si5351().crystal(SHIPPED_XTAL_HZ, SHIPPED_XTAL_CORRECTION_PPB);
    true_time second1 = seconds(1);  // the even-minute mode's clock starts at power-up
    if (source == "gps") {
        second1 = sim.add_gps(UTC.receiver(seconds(5))).second_start(slot + 1);
    } else if (source == "rtc") {
        sim.add_ds3231(UTC.rtc());
        second1 = UTC.second_start(slot + 1);
    }
    sim.run_until(second1 + seconds(112));

    const char *locator = std::strcmp(SHIPPED_LOCATOR, "gps") == 0 ? "JN39" : SHIPPED_LOCATOR;
    // The first transmission is on the list's first band.
    const beacon_list_rule list = beacon_rule_list(SHIPPED_BANDS);
    ASSERT_EQ(list.refusal, BEACON_ACCEPTED);
    const uint32_t dial_hz = beacon_band_dial(beacon_entry_band(list.entries[0]));
    expectation e{};
    e.second1 = second1;
    e.symbols = station_symbols(SHIPPED_CALLSIGN, locator, SHIPPED_POWER_DBM);
    e.dial_hz = dial_hz;
    e.offset_hz = SHIPPED_AUDIO_OFFSET_HZ;
    e.crystal_hz = sim.si5351().true_crystal();
    if (SHIPPED_CALIBRATE_FROM_GPS)
        e.tone_ppb = 100;  // from the crystal as measured
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_FALSE(txs.empty()) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[0], e, sim.clock())), "") << uart_dump(sim);

    // Planned from the set correction, each tone's registers are the host plan's.
    if (!SHIPPED_CALIBRATE_FROM_GPS) {
        si5351_tone_plan plan{};
        ASSERT_EQ(si5351_plan_tones(si5351_corrected_crystal(SHIPPED_XTAL_HZ, SHIPPED_XTAL_CORRECTION_PPB),
                                    wspr_tone0_millihz(dial_hz, SHIPPED_AUDIO_OFFSET_HZ),
                                    WSPR_TONE_SPACING_NUM, WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT, &plan),
                  SI5351_ACCEPTED);
        for (std::size_t k = 0; k < std::min<std::size_t>(txs[0].tones.size(), SYMBOLS); ++k)
            EXPECT_EQ(txs[0].tones[k]->data,
                      std::vector<uint8_t>(plan.pll_registers[e.symbols[k]],
                                           plan.pll_registers[e.symbols[k]] + 8))
                << "symbol " << k;
    }
    expect_no_faults(sim);
    expect_within_budget(sim);
}
