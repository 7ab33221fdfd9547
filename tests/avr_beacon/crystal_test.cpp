// The beacon measuring its Si5351's crystal against a GPS receiver's pulses: the model's CLK2,
// from a crystal whose true error the test sets and the firmware does not know, toggles D4,
// where Timer0 counts it. Every tone is judged against its ideal frequency from the dial and
// offset, with CLK0 worked out from the true crystal.
#include "scenario.h"

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

const timeline UTC;

// Each tone within 0.1 ppm of its ideal frequency, CLK0 from the crystal as it truly is.
expectation corrected(uint64_t slot, ratio crystal_hz, const char *locator = "JN39WE")
{
    expectation e = built_in_station(UTC.second_start(slot + 1), crystal_hz, locator);
    e.tone_ppb = 100;
    return e;
}

// The writes after which CLK0 and CLK2 were both on (register 3 bits 0 and 2 clear).
std::vector<std::string> both_on(simulation &sim)
{
    std::vector<std::string> found;
    for (const chip_write &w : sim.si5351().writes())
        if ((w.registers[OUTPUT_ENABLE] & 0x05) == 0)
            found.push_back("CLK0 and CLK2 on after the write at " + seconds_text(sim.time_of(w.start)));
    return found;
}

}  // namespace

struct crystal_case {
    int32_t error_ppb;  // the crystal's true error
    uint32_t cpu_hz;
};

void PrintTo(const crystal_case &c, std::ostream *out)
{
    *out << c.error_ppb << " ppb at " << c.cpu_hz << " Hz";
}

class Calibration : public ::testing::TestWithParam<crystal_case> {};

// A fix a minute before the first slot: that slot is already corrected, and so is every one
// after it; the tone changes never touch PLL B, and CLK2 is never on with CLK0.
TEST_P(Calibration, PutsEveryToneWithinATenthOfAPpm)
{
    const crystal_case &c = GetParam();
    simulation sim(GPS_CALIBRATING_ELF, {.cpu_hz = c.cpu_hz});
    sim.si5351().crystal(25000000, c.error_ppb);
    sim.add_gps(UTC.receiver(seconds(15)));
    const uint64_t slots[] = {utc(13, 52), utc(13, 54), utc(13, 56)};
    sim.run_until(UTC.second_start(slots[2] + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), (std::vector<uint64_t>(std::begin(slots), std::end(slots))))
        << uart_dump(sim);
    worst_case worst;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(joined(check(txs[i], corrected(slots[i], sim.si5351().true_crystal()), sim.clock(),
                               &worst)),
                  "");
    std::printf("worst tone %.1f ppb from its ideal frequency\n", worst.tone_ppb);
    EXPECT_EQ(joined(both_on(sim)), "");
    EXPECT_TRUE(sim.si5351().vco_faults().empty());
    const std::string reported = "crystal: " + std::string(c.error_ppb > 0 ? "+" : "")
                                 + std::to_string(c.error_ppb) + " ppb over ";
    EXPECT_TRUE(has_line_starting(sim, reported)) << uart_dump(sim);
    expect_no_faults(sim);
    expect_within_budget(sim);
}

INSTANTIATE_TEST_SUITE_P(TrueErrors, Calibration,
                         ::testing::Values(crystal_case{23000, 16080000},
                                           crystal_case{-17000, 15920000}),
                         [](const ::testing::TestParamInfo<crystal_case> &info) {
                             return (info.param.error_ppb < 0 ? "Minus" : "Plus")
                                    + std::to_string(std::abs(info.param.error_ppb)) + "ppb";
                         });

// The crystal warms by 1 ppm during a transmission: the next gap measures it, and the slots
// after it are within 0.1 ppm of its new frequency.
TEST(Crystal, FollowsADrift)
{
    simulation sim(GPS_CALIBRATING_ELF, {.cpu_hz = 16160000});
    sim.si5351().crystal(25000000, 23000);
    sim.add_gps(UTC.receiver(seconds(15)));
    sim.at(UTC.second_start(utc(13, 52, 40)), [&sim] { sim.si5351().crystal(25000000, 24000); });
    sim.run_until(UTC.second_start(utc(13, 56) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), (std::vector<uint64_t>{utc(13, 52), utc(13, 54), utc(13, 56)}))
        << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[1], corrected(utc(13, 54), sim.si5351().true_crystal()), sim.clock())), "");
    EXPECT_EQ(joined(check(txs[2], corrected(utc(13, 56), sim.si5351().true_crystal()), sim.clock())), "");
    EXPECT_TRUE(has_line_starting(sim, "crystal: +24000 ppb over 8 s")) << uart_dump(sim);
    expect_no_faults(sim);
}

// Every GPS feature in one image, within the budget: the square of the fix, re-encoded at run
// time, goes out on tones corrected by the crystal measured between the slots.
TEST(Crystal, CorrectsTheTonesOfTheSquareOfTheFix)
{
    simulation sim(GPS_EVERYTHING_ELF, {.cpu_hz = 15920000});
    sim.si5351().crystal(25000000, 23000);
    gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));  // in JN39WE
    // To Munich, 48 deg 08' N 11 deg 34' E, JN58, 10 s before 13:54.
    gps.position(UTC.second_start(utc(13, 53, 50)), {{48, 800000, 'N'}, {11, 3400000, 'E'}, 5190});
    sim.run_until(UTC.second_start(utc(13, 54) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    const std::vector<uint64_t> sent = {utc(13, 52), utc(13, 54)};
    ASSERT_EQ(UTC.slots_of(txs, sim), sent) << uart_dump(sim);
    const char *squares[] = {"JN39", "JN58"};
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], corrected(sent[i], sim.si5351().true_crystal(), squares[i]),
                               sim.clock())),
                  "")
            << squares[i];
    EXPECT_EQ(joined(both_on(sim)), "");
    expect_no_faults(sim);
    expect_within_budget(sim);
}

// A gate with a pulse missing, or with an extra edge inside a second or a bounce on the pulse,
// is refused, and the last good value stays.
TEST(Crystal, SpoiledGatesAreRefused)
{
    simulation sim(GPS_CALIBRATING_ELF, {.cpu_hz = 15920000});
    sim.si5351().crystal(25000000, -17000);
    gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    gps.fault(UTC.second_start(utc(13, 53, 55)), {gps_fault::kind::sentences_without_pulse});
    gps.fault(UTC.second_start(utc(13, 55, 55)), {gps_fault::kind::extra_pulse, 400000});
    // A bounce closer than the longest handler (the D3 receiver's, some 7 us) can find the
    // capture's one register overwritten before its handler reads it, as on the chip: 20 us.
    gps.fault(UTC.second_start(utc(13, 57, 56)), {gps_fault::kind::bounce, 20});
    sim.run_until(UTC.second_start(utc(13, 58) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    const std::vector<uint64_t> sent = {utc(13, 52), utc(13, 54), utc(13, 56), utc(13, 58)};
    ASSERT_EQ(UTC.slots_of(txs, sim), sent) << uart_dump(sim);
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], corrected(sent[i], sim.si5351().true_crystal()), sim.clock())), "");
    // Each refusal keeps the value of the last gate accepted before it; a gate's value is
    // good to its counts' resolution, two counts of 4 MHz over 5 s or more.
    std::string kept;
    int missed = 0;
    int extra = 0;
    for (const uart_line &l : sim.uart()) {
        const std::size_t over = l.text.find(" ppb over ");
        if (l.text.starts_with("crystal: ") && over != std::string::npos) {
            kept = l.text.substr(9, over - 9);
            EXPECT_NEAR(std::stoi(kept), -17000, 100) << l.text;
        } else if (l.text.starts_with("crystal: a gate missed")) {
            ++missed;
            EXPECT_EQ(l.text, "crystal: a gate missed a pulse or its time, refused; keeping " + kept + " ppb");
        } else if (l.text.starts_with("crystal: a gate had an extra")) {
            ++extra;
            EXPECT_EQ(l.text, "crystal: a gate had an extra edge on D8, refused; keeping " + kept + " ppb");
        }
    }
    EXPECT_EQ(missed, 1) << uart_dump(sim);
    EXPECT_EQ(extra, 2) << uart_dump(sim);
    expect_no_faults(sim);
}

// CLK2 not wired to D4: no edges are counted; the beacon keeps XTAL_CORRECTION_PPB, sends, and
// says why.
TEST(Crystal, NotWiredKeepsTheSetCorrection)
{
    simulation sim(GPS_CALIBRATING_ELF, {.cpu_hz = 16080000});
    sim.si5351().wire_clk2(false);
    sim.add_gps(UTC.receiver(seconds(15)));
    sim.run_until(UTC.second_start(utc(13, 54) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), (std::vector<uint64_t>{utc(13, 52), utc(13, 54)})) << uart_dump(sim);
    expectation e = corrected(utc(13, 52), ratio{25000000, 1});
    e.tone_ppb = 0;
    EXPECT_EQ(joined(check(txs[0], e, sim.clock())), "");
    EXPECT_TRUE(has_line(sim, "crystal: no CLK2 edges on D4 (is CLK2 wired to D4?); keeping +0 ppb"))
        << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "crystal: not measured yet, correction +0 ppb"))
        << uart_dump(sim);
    expect_no_faults(sim);
}

// A fix too close to the first slot for a gate: that slot goes out with XTAL_CORRECTION_PPB,
// and the UART says so; the next is corrected.
TEST(Crystal, NoMeasurementBeforeTheFirstSlotSendsItUncorrected)
{
    simulation sim(GPS_CALIBRATING_ELF, {.cpu_hz = 16080000});
    sim.si5351().crystal(25000000, 23000);
    sim.add_gps(UTC.receiver(UTC.second_start(utc(13, 51, 57))));
    sim.run_until(UTC.second_start(utc(13, 54) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), (std::vector<uint64_t>{utc(13, 52), utc(13, 54)})) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "crystal: not measured yet, correction +0 ppb"))
        << uart_dump(sim);
    expectation nominal = corrected(utc(13, 52), ratio{25000000, 1});
    nominal.tone_ppb = 0;
    EXPECT_EQ(joined(check(txs[0], nominal, sim.clock())), "");
    EXPECT_EQ(joined(check(txs[1], corrected(utc(13, 54), sim.si5351().true_crystal()), sim.clock())), "");
    expect_no_faults(sim);
}
