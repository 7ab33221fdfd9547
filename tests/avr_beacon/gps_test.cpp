// The beacon with its time from a GPS receiver: NMEA at 9600 baud into D3 and the 1PPS on D8,
// from a model of a receiver, with the CPU's clock off its nominal 16 MHz. Every slot is
// judged in true time against the receiver's UTC seconds: symbol k's tone written within
// 1 ms of second 1 + k * 8192 / 12000 s of its minute.
#include "scenario.h"

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

const timeline UTC;

expectation slot_expectation(const gps_receiver &gps, uint64_t slot, const char *locator = "JN39WE")
{
    return built_in_station(gps.second_start(slot + 1), ratio{25000000, 1}, locator);
}

}  // namespace

// A fix 15 s after power-up, at 13:50:55: the slots of 13:52, 13:54 and 13:56, each at its
// second 1 of UTC, at every CPU clock the beacon may have.
class GpsClock : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GpsClock, SendsEverySlotAtItsUtcSecondOne)
{
    simulation sim(GPS_ELF, {.cpu_hz = GetParam()});
    const gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    const uint64_t slots[] = {utc(13, 52), utc(13, 54), utc(13, 56)};
    sim.run_until(gps.second_start(slots[2] + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), (std::vector<uint64_t>(std::begin(slots), std::end(slots))))
        << uart_dump(sim);
    worst_case worst;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(joined(check(txs[i], slot_expectation(gps, slots[i]), sim.clock(), &worst)), "");
    std::printf("at %u Hz: symbols written from %.1f us before to %.1f us after their starts\n",
                GetParam(), static_cast<double>(worst.early.count()) / 1e3,
                static_cast<double>(worst.late.count()) / 1e3);
    expect_no_faults(sim);

    // It says when it trusts the receiver, the CPU clock it measures and each slot's minute.
    EXPECT_TRUE(has_line_starting(sim, "GPS: fix, 13:50:5")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "CPU clock " + std::to_string(GetParam()) + " Hz")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "13:52 UTC: transmitting"));
    EXPECT_TRUE(has_line(sim, "13:56 UTC: done"));
}

INSTANTIATE_TEST_SUITE_P(CpuOffNominal, GpsClock, ::testing::Values(16080000, 15920000, 16160000),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return "At" + std::to_string(info.param) + "Hz";
                         });

// Before its first fix the receiver sends empty sentences and no pulses: the beacon sends
// nothing, and shows that it waits; the first slot after the fix is the first it sends.
TEST(GpsReceiver, NothingIsSentBeforeTheFix)
{
    simulation sim(GPS_ELF, {.cpu_hz = 16080000});
    const gps_receiver &late = sim.add_gps(UTC.receiver(UTC.second_start(utc(13, 53, 20))));
    sim.run_until(UTC.second_start(utc(13, 54) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), std::vector<uint64_t>{utc(13, 54)}) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[0], slot_expectation(late, utc(13, 54)), sim.clock())), "");
    EXPECT_TRUE(has_line(sim, "GPS: waiting for a fix"));
    // A short flash every 2 s until then.
    const auto flashes = std::count_if(sim.led().begin(), sim.led().end(), [&](const led_change &c) {
        return c.on && c.cycle < sim.cycle_at(UTC.second_start(utc(13, 53, 20)));
    });
    EXPECT_GT(flashes, 30);
    expect_no_faults(sim);
}

// The receiver lost (no pulses, status V) for less than HOLDOVER_MINUTES: the slots go on, on
// time by the measured clock. Lost for longer: the slots that start more than 10 min after the
// last good second are left out, the beacon says that it waits for the receiver, and it
// resumes at the first slot after the receiver is back.
TEST(GpsReceiver, HoldsOverForItsMinutesThenWaits)
{
    simulation sim(GPS_ELF, {.cpu_hz = 15920000});
    gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    gps.loss(UTC.second_start(utc(13, 53, 10)), UTC.second_start(utc(13, 57, 30)), gps_loss::no_fix);
    gps.loss(UTC.second_start(utc(13, 58, 10)), UTC.second_start(utc(14, 13, 20)), gps_loss::silent);
    sim.run_until(UTC.second_start(utc(14, 14) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    // Lost from 13:58:10: the last good second is 13:58:09, and 14:08:01 is 592 s after it.
    const std::vector<uint64_t> sent = {utc(13, 52), utc(13, 54), utc(13, 56), utc(13, 58),
                                        utc(14, 0),  utc(14, 2),  utc(14, 4),  utc(14, 6),
                                        utc(14, 8),  utc(14, 14)};
    ASSERT_EQ(UTC.slots_of(txs, sim), sent) << uart_dump(sim);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], slot_expectation(gps, sent[i]), sim.clock())), "");
    EXPECT_TRUE(has_line(sim, "GPS: fix lost, the clock runs on for up to 10 min")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "GPS: nothing for 10 min: waiting for the receiver")) << uart_dump(sim);
    EXPECT_TRUE(has_line_starting(sim, "GPS: fix, 14:13:2")) << uart_dump(sim);
    expect_no_faults(sim);
}

// Every kind of bad input while a slot is sent: the clock does not move, nothing hangs, no byte
// is lost to an overrun, and this slot and the next go out on time.
TEST(GpsReceiver, BadInputNeverMovesTheClock)
{
    simulation sim(GPS_ELF, {.cpu_hz = 16160000});
    gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    const uint64_t slot = utc(13, 54);
    const struct {
        int second;  // after the slot's start
        gps_fault fault;
    } faults[] = {
        {3, {gps_fault::kind::bad_checksum}},
        {5, {gps_fault::kind::missing_checksum}},
        {7, {gps_fault::kind::overlong_line}},
        {9, {gps_fault::kind::cut_off_sentence}},
        {11, {gps_fault::kind::wrong_time, 7}},
        {13, {gps_fault::kind::wrong_time, -1}},
        {15, {gps_fault::kind::pulse_without_sentences}},
        {17, {gps_fault::kind::sentences_without_pulse}},
        {19, {gps_fault::kind::extra_pulse, 300000}},
        {21, {gps_fault::kind::extra_pulse, 700000}},
        {23, {gps_fault::kind::bounce, 6}},
        {25, {gps_fault::kind::wrong_time, 3600}},
        {26, {gps_fault::kind::wrong_time, 3601}},
    };
    for (const auto &f : faults)
        gps.fault(UTC.second_start(slot + static_cast<uint64_t>(f.second)), f.fault);
    // Garbage, a byte with a framing error in the middle of a sentence, and sentences the
    // beacon does not use, between the receiver's own.
    gps.raw(UTC.second_start(slot + 30) + milliseconds(50), std::string("\x00\xff$$$GPRMC*\r\n\x80garbage\n", 25));
    gps.raw(UTC.second_start(slot + 32) + milliseconds(60), "$GPRMC,135432.00,A,4");
    gps.raw(UTC.second_start(slot + 32) + milliseconds(85), "9", true);
    gps.raw(UTC.second_start(slot + 32) + milliseconds(90), "07.03800,N,01131.00000,E,0.0,,211226,,,A*00\r\n");
    gps.raw(UTC.second_start(slot + 34) + milliseconds(50), nmea_sentence("GPGLL,4911.25000,N,00752.50000,E,135434.00,A,A"));
    gps.raw(UTC.second_start(slot + 36) + milliseconds(50), nmea_sentence("GPTXT,01,01,02,ANTSTATUS=OK"));
    gps.raw(UTC.second_start(slot + 38) + milliseconds(50), nmea_sentence("PUBX,00,135438.00,4911.25000,N"));
    gps.raw(UTC.second_start(slot + 40) + milliseconds(50), nmea_sentence("GPRMC,,V,,,,,,,,,,N"));
    sim.run_until(UTC.second_start(utc(13, 56) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    const std::vector<uint64_t> sent = {utc(13, 52), slot, utc(13, 56)};
    ASSERT_EQ(UTC.slots_of(txs, sim), sent) << uart_dump(sim);
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], slot_expectation(gps, sent[i]), sim.clock())), "");
    EXPECT_FALSE(has_line_starting(sim, "GPS: time set")) << uart_dump(sim);
    expect_no_faults(sim);
    expect_within_budget(sim);
}

// With the locator "gps" the square of the fix is sent: first reported 5 s or more before a slot,
// in that slot; a move less than 5 s before it, from the next.
TEST(GpsReceiver, SendsTheSquareOfItsPosition)
{
    simulation sim(GPS_LOCATOR_ELF, {.cpu_hz = 16080000});
    gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));  // in JN39WE
    // To Munich, 48 deg 08' N 11 deg 34' E, JN58, 10 s before 13:54; to 40 deg 42' N 74 deg 00' W,
    // New York, FN30, 3 s before 13:56.
    gps.position(UTC.second_start(utc(13, 53, 50)), {{48, 800000, 'N'}, {11, 3400000, 'E'}, 5190});
    gps.position(UTC.second_start(utc(13, 55, 57)), {{40, 4200000, 'N'}, {74, 0, 'W'}, 100});
    sim.run_until(UTC.second_start(utc(13, 58) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    const std::vector<uint64_t> sent = {utc(13, 52), utc(13, 54), utc(13, 56), utc(13, 58)};
    ASSERT_EQ(UTC.slots_of(txs, sim), sent) << uart_dump(sim);
    const char *squares[] = {"JN39", "JN58", "JN58", "FN30"};
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], slot_expectation(gps, sent[i], squares[i]), sim.clock())), "")
            << squares[i];
    EXPECT_TRUE(has_line(sim, "locator: JN58, from the fix")) << uart_dump(sim);
    expect_no_faults(sim);
    expect_within_budget(sim);
}
