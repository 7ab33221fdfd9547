// The console's status: a line for each part of the beacon, then "ok", in each time mode, with
// what the parts have seen counted from the models' own records.
#include "scenario.h"

#include <algorithm>
#include <cstdio>

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const timeline UTC;

// status typed at at; its answer, the lines from its first to its "ok".
std::vector<std::string> status(simulation &sim, true_time at)
{
    const true_time typed = sim.serial().send(at, "status\n");
    sim.run_until(typed + seconds(5));
    std::vector<std::string> lines;
    bool in = false;
    for (const uart_line &l : sim.uart()) {
        if (sim.time_of(l.cycle) < typed)
            continue;
        in = in || l.text.rfind("time: ", 0) == 0;
        if (in)
            lines.push_back(l.text);
        if (in && l.text == "ok")
            break;
    }
    return lines;
}

// The cycle of the UART's first line that starts with text.
uint64_t line_cycle(const simulation &sim, const std::string &text)
{
    const auto l = std::find_if(sim.uart().begin(), sim.uart().end(),
                                [&text](const uart_line &u) { return u.text.rfind(text, 0) == 0; });
    return l != sim.uart().end() ? l->cycle : 0;
}

}  // namespace

// With a fix from 13:50:56, status at 13:51:30.90: its first line is out by the pulse of :31,
// which wakes the loop for the GPS line when that second's sentences are all in and the next
// second's not begun (a line waits for an empty buffer, and the loop for its next wake); so the
// counts are the receiver's own as the GPS line goes out, the pulses' interval the CPU's cycles
// in a second. Then the receiver without a fix from 13:51:40: holding over, from the last
// second it confirmed.
TEST(Status, WithAGpsReceiver)
{
    simulation sim(GPS_ELF, {.cpu_hz = 16080000});
    gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    gps.loss(UTC.second_start(utc(13, 51, 40)), UTC.second_start(utc(13, 53, 30)), gps_loss::no_fix);
    const std::vector<std::string> lines = status(sim, UTC.second_start(utc(13, 51, 30)) + milliseconds(900));
    const uint64_t cycle = line_cycle(sim, "GPS: " + lines[1].substr(5, 3));
    const long sentences = std::count_if(gps.sentences().begin(), gps.sentences().end(),
                                         [cycle](const gps_sentence &s) { return s.cycle < cycle; });
    const long fixes = std::count_if(gps.sentences().begin(), gps.sentences().end(), [cycle](const gps_sentence &s) {
        return s.cycle < cycle && s.text.rfind("$GPRMC,", 0) == 0 && s.text.find(",A,") != std::string::npos;
    });
    const long pulses = std::count_if(gps.pulses().begin(), gps.pulses().end(),
                                      [cycle](uint64_t c) { return c < cycle; });
    ASSERT_EQ(lines.size(), 7u) << uart_dump(sim);
    EXPECT_EQ(lines[0], "time: fixed, last confirmed 13:51:30 UTC");
    unsigned long n = 0, rmcs = 0, seen = 0, interval = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "GPS: %lu sentences, %lu good RMCs, %lu pulses, last interval %lu cycles",
                          &n, &rmcs, &seen, &interval),
              4)
        << lines[1];
    EXPECT_EQ(n, static_cast<unsigned long>(sentences));
    EXPECT_EQ(rmcs, static_cast<unsigned long>(fixes));
    EXPECT_GE(fixes, 35) << "13:50:56 to 13:51:30";
    EXPECT_EQ(seen, static_cast<unsigned long>(pulses));
    EXPECT_LE(interval > 16080000 ? interval - 16080000 : 16080000 - interval, 1u) << lines[1];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"Si5351 ready",
                                        "crystal: not measured, calibrate off or idle, correction +0 ppb",
                                        "settings: using the built-in ones",
                                        "next slot: 13:52 UTC, 20m, 1500 Hz, filter 0", "ok"}));

    const std::vector<std::string> later = status(sim, UTC.second_start(utc(13, 51, 55)) + milliseconds(950));
    ASSERT_FALSE(later.empty()) << uart_dump(sim);
    EXPECT_EQ(later[0], "time: holding over, last confirmed 13:51:39 UTC") << uart_dump(sim);
    expect_no_faults(sim);
}

// A DS3231 from the start: its edges counted from the square wave's own falls.
TEST(Status, WithAnRtc)
{
    simulation sim(RTC_ELF, {.cpu_hz = 15920000});
    const ds3231_chip &chip = sim.add_ds3231(UTC.rtc());
    const std::vector<std::string> lines = status(sim, UTC.second_start(utc(13, 51, 10)) + milliseconds(950));
    const uint64_t cycle = line_cycle(sim, "RTC: answering");
    const long falls = std::count_if(chip.sqw().begin(), chip.sqw().end(),
                                     [cycle](const sqw_change &c) { return !c.high && c.cycle < cycle; });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "time: fixed, last confirmed 2026-12-21 13:51:10 UTC",
                         "RTC: answering, stop flag clear, " + std::to_string(falls) + " edges",
                         "Si5351 ready", "crystal: not measured, calibrate off or idle, correction +0 ppb",
                         "settings: using the built-in ones", "next slot: 13:52 UTC, 20m, 1500 Hz, filter 0", "ok"}))
        << uart_dump(sim);
    expect_no_faults(sim);
}

// Sync edges, during the first transmission: the answer comes a line at a time, one a symbol,
// as the UART has room beside the transmission's reports; the slot stays on time, and the next
// slot is the one after it.
TEST(Status, WithSyncEdgesDuringATransmission)
{
    simulation sim(BUILT_IN_ELF);
    const std::vector<std::string> lines = status(sim, seconds(30));
    EXPECT_EQ(lines, (std::vector<std::string>{"time: fixed, last confirmed minute 0", "Si5351 ready",
                                               "crystal: not measured, calibrate off or idle, correction +0 ppb",
                                               "settings: using the built-in ones",
                                               "next slot: minute 2, 20m, 1500 Hz, filter 0", "ok"}))
        << uart_dump(sim);

    sim.run_until(seconds(113));
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 1u);
    expectation e = built_in_station(seconds(1));
    EXPECT_EQ(joined(check(txs[0], e, sim.clock())), "");
    expect_no_faults(sim);
}

// Before any time: waiting, and no slot.
TEST(Status, WaitingForAFix)
{
    simulation sim(GPS_ELF);
    sim.add_gps(UTC.receiver(seconds(300)));
    const std::vector<std::string> lines = status(sim, seconds(5));
    ASSERT_EQ(lines.size(), 7u) << uart_dump(sim);
    EXPECT_EQ(lines[0], "time: waiting");
    EXPECT_EQ(lines[1].rfind("GPS: ", 0), 0u);
    EXPECT_TRUE(lines[1].find(" 0 good RMCs, 0 pulses") != std::string::npos) << lines[1];
    EXPECT_EQ(lines[5], "next slot: none now");
    expect_no_faults(sim);
}
