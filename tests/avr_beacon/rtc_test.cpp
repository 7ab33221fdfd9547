// The beacon with its time from a DS3231 on the I2C bus, its 1 Hz square wave on D8, from a
// model of the chip as its datasheet gives it, with the CPU's clock off its nominal 16 MHz;
// and the time set with a line on the UART.
#include "scenario.h"

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// The RTC's time at the simulation's start, for an RTC on true time from the start.
const timeline RTC{.utc_at_start = utc(13, 51, 30)};

expectation slot_at(true_time second1)
{
    return built_in_station(second1);
}

}  // namespace

// Three slots at the RTC's minutes, each symbol on time within 1 ms, at either CPU clock; the
// UART says the RTC's time at start-up, the CPU clock measured and each slot's minute.
class RtcClock : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RtcClock, SendsEverySlotAtItsSecondOne)
{
    simulation sim(RTC_ELF, {.cpu_hz = GetParam()});
    sim.add_ds3231(RTC.rtc());
    const uint64_t slots[] = {utc(13, 52), utc(13, 54), utc(13, 56)};
    sim.run_until(RTC.second_start(slots[2] + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(starts_ms(txs, sim),
              (std::vector<int64_t>{nearest_ms(RTC.second_start(slots[0] + 1)),
                                    nearest_ms(RTC.second_start(slots[1] + 1)),
                                    nearest_ms(RTC.second_start(slots[2] + 1))}))
        << uart_dump(sim);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(joined(check(txs[i], slot_at(RTC.second_start(slots[i] + 1)), sim.clock())), "");
    EXPECT_TRUE(has_line(sim, "RTC: 2026-12-21 13:51:30 UTC")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "CPU clock " + std::to_string(GetParam()) + " Hz")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "13:54 UTC: transmitting"));
    expect_no_faults(sim);
    expect_within_budget(sim);
}

INSTANTIATE_TEST_SUITE_P(CpuOffNominal, RtcClock, ::testing::Values(15920000, 16080000),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return "At" + std::to_string(info.param) + "Hz";
                         });

// A module left in 12-hour mode is read right: 1:51:30 PM is 13:51:30. One whose first falling
// edge after the square wave starts comes early is not timed from.
TEST(Rtc, TwelveHourModeAndAnEarlyFirstEdge)
{
    simulation sim(RTC_ELF, {.cpu_hz = 16080000});
    ds3231_options o = RTC.rtc();
    o.twelve_hour = true;
    o.early_first_fall = milliseconds(300);
    sim.add_ds3231(o);
    sim.run_until(RTC.second_start(utc(13, 52) + 113));
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 1u) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[0], slot_at(RTC.second_start(utc(13, 52) + 1)), sim.clock())), "");
    EXPECT_TRUE(has_line(sim, "RTC: 2026-12-21 13:51:30 UTC")) << uart_dump(sim);
    expect_no_faults(sim);
}

// A module whose oscillator stopped (its coin cell flat) has lost the time: nothing is sent, the
// UART and the LED say that it must be set. A time line sets it: the named second starts as
// the line's last byte arrives, and the slots then come at its minutes, within 2 ms.
TEST(Rtc, LostTimeIsNotSentUntilSetByALine)
{
    simulation sim(RTC_ELF, {.cpu_hz = 15920000});
    ds3231_options o;
    o.time_lost = true;
    const ds3231_chip &chip = sim.add_ds3231(o);
    const true_time end = sim.serial().send(microseconds(123456789), "time 2026-12-21 14:00:05\r\n");
    sim.run_until(end + seconds(236) + seconds(113));

    EXPECT_TRUE(has_line_starting(sim, "RTC: time lost")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "time set 2026-12-21 14:00:05")) << uart_dump(sim);
    // Two short flashes every 2 s while it waits to be set.
    const auto flashes = std::count_if(sim.led().begin(), sim.led().end(), [&](const led_change &c) {
        return c.on && c.cycle < sim.cycle_at(end);
    });
    EXPECT_GT(flashes, 100);
    ASSERT_FALSE(chip.seconds_writes().empty());
    EXPECT_LT(sim.time_of(chip.seconds_writes().front()) - end, milliseconds(1));
    EXPECT_EQ(chip.registers()[0x0F] & 0x80, 0) << "the stop flag is cleared";

    // 14:02:01 comes 116 s after 14:00:05.
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 2u) << uart_dump(sim);
    expectation e = slot_at(end + seconds(116));
    e.timing = milliseconds(2);
    EXPECT_EQ(joined(check(txs[0], e, sim.clock())), "");
    e.second1 += seconds(120);
    EXPECT_EQ(joined(check(txs[1], e, sim.clock())), "");
    expect_no_faults(sim);
}

// Lines that are no valid time, during a transmission and between: each is answered with an
// error and changes nothing; the slots go on.
TEST(Rtc, BadTimeLinesChangeNothing)
{
    simulation sim(RTC_ELF, {.cpu_hz = 16080000});
    const ds3231_chip &chip = sim.add_ds3231(RTC.rtc());
    const std::pair<const char *, const char *> lines[] = {
        {"time 2026-02-30 12:00:00\n", "error: time: no such day"},
        {"time 2026-12-21 24:00:00\n", "error: time: the hour must be 0 to 23, the minutes and seconds 0 to 59"},
        {"time 1999-12-31 23:59:59\n", "error: time: the year must be 2000 to 2099"},
        {"time 2100-01-01 00:00:00\n", "error: time: the year must be 2000 to 2099"},
        {"time 2026-12-21 13:5:00\n", "error: time: must be written YYYY-MM-DD HH:MM:SS"},
        {"time 2026-12-21 13:52:00 UTC\r\n", "error: time: must be written YYYY-MM-DD HH:MM:SS"},
        {"time 2026-12-21 13:52:00 and a good deal more, more than a line holds\n", "error: line: longer than 64 characters"},
        {"time\n", "error: time: must be written YYYY-MM-DD HH:MM:SS"},
        {"TIME 2026-12-21 13:52:00\n", "error: unknown command; commands: show set save defaults time carrier status"},
    };
    true_time at = RTC.second_start(utc(13, 52, 20));
    for (const auto &[line, answer] : lines)
        at = sim.serial().send(at + seconds(2), line);
    sim.run_until(RTC.second_start(utc(13, 54) + 113));

    EXPECT_TRUE(chip.seconds_writes().empty());
    std::vector<std::string> answers;
    for (const uart_line &l : sim.uart())
        if (l.text.rfind("error: ", 0) == 0)
            answers.push_back(l.text);
    std::vector<std::string> expected;
    for (const auto &[line, answer] : lines)
        expected.push_back(answer);
    EXPECT_EQ(answers, expected);
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 2u) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[0], slot_at(RTC.second_start(utc(13, 52) + 1)), sim.clock())), "");
    EXPECT_EQ(joined(check(txs[1], slot_at(RTC.second_start(utc(13, 54) + 1)), sim.clock())), "");
    expect_no_faults(sim);
}

// An RTC that does not answer at start-up: nothing is sent, the UART and LED say so, and it is
// tried again, and used once it answers.
TEST(Rtc, AbsentAtStartThenPresent)
{
    simulation sim(RTC_ELF, {.cpu_hz = 16080000});
    ds3231_chip &chip = sim.add_ds3231(RTC.rtc());
    chip.present(seconds(0), false);
    chip.present(seconds(40), true);
    sim.run_until(RTC.second_start(utc(13, 54) + 113));

    EXPECT_TRUE(has_line(sim, "RTC not answering at 0x68")) << uart_dump(sim);
    EXPECT_TRUE(has_line_starting(sim, "RTC: 2026-12-21 13:52:1")) << uart_dump(sim);
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 1u) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[0], slot_at(RTC.second_start(utc(13, 54) + 1)), sim.clock())), "");
    expect_no_faults(sim);
}

// The RTC's square wave stuck from 13:52:30: the slots within HOLDOVER_MINUTES of its last
// second go on, on time; then the beacon waits, and says so.
TEST(Rtc, EdgesStoppingHoldOverThenWait)
{
    simulation sim(RTC_ELF, {.cpu_hz = 15920000});
    ds3231_options o = RTC.rtc();
    o.sqw_stuck_from = RTC.second_start(utc(13, 52, 30)) + milliseconds(700);
    sim.add_ds3231(o);
    sim.run_until(RTC.second_start(utc(14, 6) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    // The last second confirmed is 13:52:30; 14:02:01 is 571 s after it, 14:04:01 691 s.
    ASSERT_EQ(txs.size(), 6u) << uart_dump(sim);
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], slot_at(RTC.second_start(utc(13, 52) + 120 * i + 1)), sim.clock())),
                  "");
    EXPECT_TRUE(has_line(sim, "RTC: no edges or time, the clock runs on for up to 10 min"))
        << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "RTC: nothing for 10 min: waiting for the RTC")) << uart_dump(sim);
    expect_no_faults(sim);
}

// An RTC that stops answering on I2C, its INT/SQW let go with it: the same holdover.
TEST(Rtc, StoppingToAnswerHoldsOver)
{
    simulation sim(RTC_ELF, {.cpu_hz = 16080000});
    ds3231_chip &chip = sim.add_ds3231(RTC.rtc());
    chip.present(RTC.second_start(utc(13, 52, 30)) + milliseconds(700), false);
    sim.run_until(RTC.second_start(utc(13, 54) + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 2u) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[1], slot_at(RTC.second_start(utc(13, 54) + 1)), sim.clock())), "");
    EXPECT_TRUE(has_line(sim, "RTC not answering at 0x68")) << uart_dump(sim);
    EXPECT_TRUE(has_line(sim, "RTC: no edges or time, the clock runs on for up to 10 min"))
        << uart_dump(sim);
    expect_no_faults(sim);
}
