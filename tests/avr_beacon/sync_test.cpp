// The even-minute mode's sync input, D2, driven by sources that cannot mark even minutes; and
// the steady carrier that a builder measures the crystal with, asked for on the UART.
#include "scenario.h"

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// The built-in station from a 25 MHz crystal, as the image with the built-in settings sends it,
// at second 1 of its minute by the board's clock, which is true time at 16 MHz.
expectation built_in_slot(true_time second1)
{
    expectation e = built_in_station(second1);
    e.timing = microseconds(500);
    return e;
}

// The transmissions that sent symbols: not a carrier, nor one stopped at its first symbol.
std::vector<transmission> slots_in(const std::vector<chip_write> &writes)
{
    const std::vector<transmission> all = transmissions(writes);
    std::vector<transmission> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                 [](const transmission &tx) { return tx.tones.size() > 1; });
    return found;
}

// The six slots of the first ten minutes, each at second 1 of its even minute.
void expect_slots_at_even_minutes(simulation &sim)
{
    const std::vector<transmission> txs = slots_in(sim.si5351().writes());
    ASSERT_EQ(starts_ms(txs, sim), (std::vector<int64_t>{1000, 121000, 241000, 361000, 481000, 601000}))
        << uart_dump(sim);
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], built_in_slot(seconds(1) + seconds(120) * i), sim.clock())), "");
}

const std::string HINT = ", ignored; a 1 Hz pulse belongs on D8, with source gps or rtc";

}  // namespace

// A 1 Hz pulse on D2, the first of its edges 1.3 s before an even minute: no edge moves the
// clock, every slot stays at its even minute, and the UART says why once a minute.
TEST(SyncInput, OneHertzPulsesNeverMoveTheClock)
{
    simulation sim(BUILT_IN_ELF);
    for (true_time t = milliseconds(118700); t < seconds(600); t += seconds(1))
        sim.sync_edge(sim.cycle_at(t));
    sim.run_until(seconds(601) + seconds(112));

    ASSERT_NO_FATAL_FAILURE(expect_slots_at_even_minutes(sim));
    const long complaints =
        count_lines_starting(sim, "sync: edges on D2 come more often than every two minutes" + HINT);
    EXPECT_GE(complaints, 8) << uart_dump(sim);
    EXPECT_LE(complaints, 10) << uart_dump(sim);
    expect_no_faults(sim);
}

// An edge every minute (an RTC alarm set to "every minute"): half of them at odd minutes, all
// of them too often; the slots stay at their even minutes.
TEST(SyncInput, EdgesEveryMinuteNeverMoveTheClock)
{
    simulation sim(BUILT_IN_ELF);
    for (true_time t = seconds(60); t < seconds(600); t += seconds(60))
        sim.sync_edge(sim.cycle_at(t + milliseconds(200)));
    sim.run_until(seconds(601) + seconds(112));

    ASSERT_NO_FATAL_FAILURE(expect_slots_at_even_minutes(sim));
    EXPECT_GE(count_lines_starting(sim, "sync: an edge at an odd minute" + HINT), 1) << uart_dump(sim);
    EXPECT_GE(count_lines_starting(sim, "sync: edges on D2 come more often than every two minutes" + HINT), 3)
        << uart_dump(sim);
    EXPECT_EQ(count_lines_starting(sim, "sync: minute"), 0) << uart_dump(sim);
    expect_no_faults(sim);
}

// After a reset at an unknown time, the first edge of a 1 Hz pulse would set the clock; the next
// edge, a second later, shows the source for what it is: the clock goes back to no time, and
// the transmission it began stops, before its first symbol's second is out.
TEST(SyncInput, OneHertzPulsesAfterAnUnknownResetSendNothing)
{
    simulation sim(BUILT_IN_ELF);
    sim.hang(sim.cycle_at(seconds(150)));
    for (true_time t = milliseconds(200300); t < seconds(400); t += seconds(1))
        sim.sync_edge(sim.cycle_at(t));
    sim.run_until(seconds(420));

    ASSERT_EQ(sim.resets().size(), 1u);
    const std::vector<transmission> txs = slots_in(sim.si5351().writes());
    // The slots before the reset, the second cut short by it, and none after it.
    EXPECT_EQ(starts_ms(txs, sim), (std::vector<int64_t>{1000, 121000})) << uart_dump(sim);
    EXPECT_GE(count_lines_starting(sim, "sync: edges on D2 come more often than every two minutes" + HINT), 2)
        << uart_dump(sim);
}

// carrier N: tone 0 steadily on CLK0 for N seconds, then off; carrier off ends it early; a
// carrier that would run into a slot is refused, and none delays one.
TEST(Carrier, SendsToneZeroForItsSecondsAndNeverDelaysASlot)
{
    simulation sim(OTHER_SETTINGS_ELF);  // every 4 minutes: slots at 1 s and 241 s
    sim.serial().send(seconds(130), "carrier 30\n");
    sim.serial().send(seconds(170), "carrier 60\r\n");
    sim.serial().send(seconds(180), "carrier off\n");
    sim.serial().send(seconds(190), "carrier 60\n");    // would end at 250 s
    sim.serial().send(seconds(200), "carrier 0\n");
    sim.serial().send(seconds(202), "carrier 121\n");
    sim.serial().send(seconds(204), "carrier ten\n");
    sim.serial().send(seconds(206), "hello\n");
    sim.serial().send(seconds(250), "carrier 5\n");     // during the slot of 241 s
    sim.run_until(seconds(360));

    std::vector<std::string> answers;
    for (const uart_line &l : sim.uart())
        if (l.text.rfind("carrier", 0) == 0 || l.text.rfind("error", 0) == 0)
            answers.push_back(l.text);
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "carrier: tone 0 7040047.803 Hz on CLK0 for 30 s",
                           "carrier: off",
                           "carrier: tone 0 7040047.803 Hz on CLK0 for 60 s",
                           "carrier: off",
                           "error: carrier: the transmission at minute 4 would start before it ends",
                           "error: carrier: give carrier N, N from 1 to 120 seconds, or carrier off",
                           "error: carrier: give carrier N, N from 1 to 120 seconds, or carrier off",
                           "error: carrier: give carrier N, N from 1 to 120 seconds, or carrier off",
                           "error: unknown command; commands: show set save defaults time carrier status",
                           "error: carrier: a transmission is under way",
                       }))
        << uart_dump(sim);

    // CLK0 on with tone 0's registers for 30 s from the line's end, and for 10 s.
    std::vector<std::pair<int64_t, int64_t>> carriers;
    const std::vector<chip_write> &writes = sim.si5351().writes();
    const auto &tone0 = writes[5].data;  // the start-up's tone 0 block
    for (std::size_t i = 1; i < writes.size(); ++i) {
        const chip_write &w = writes[i];
        if (w.reg == OUTPUT_ENABLE && w.data == std::vector<uint8_t>{0xFE}
            && writes[i - 1].reg == PLL_A && writes[i - 1].data == tone0
            && sim.time_of(w.start) > seconds(120) && sim.time_of(w.start) < seconds(240)) {
            for (std::size_t j = i + 1; j < writes.size(); ++j) {
                if (writes[j].reg == OUTPUT_ENABLE) {
                    EXPECT_EQ(writes[j].data, std::vector<uint8_t>{0xFF});
                    carriers.emplace_back(sim.time_of(w.start).count() / 100000000,
                                          sim.time_of(writes[j].start).count() / 100000000);
                    break;
                }
                EXPECT_NE(writes[j].reg, PLL_A) << "the tone changed during the carrier";
            }
        }
    }
    // In tenths of a second: 130 s plus the line's 11 bytes, 30 s; 170 s plus 14 bytes, to 180 s
    // plus 12.
    EXPECT_EQ(carriers, (std::vector<std::pair<int64_t, int64_t>>{{1300, 1600}, {1700, 1800}}));

    const std::vector<transmission> txs = slots_in(sim.si5351().writes());
    ASSERT_EQ(starts_ms(txs, sim), (std::vector<int64_t>{1000, 241000})) << uart_dump(sim);
    expectation e = built_in_slot(seconds(241));
    e.dial_hz = 7038600;
    e.offset_hz = 1450;
    e.crystal_hz = ratio{27000063315, 1000};
    EXPECT_EQ(joined(check(txs[1], e, sim.clock())), "");
    expect_no_faults(sim);
}
