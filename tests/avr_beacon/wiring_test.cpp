// A time source wired wrong, as a builder at the bench gets it: a GPS receiver whose 1PPS does
// not reach D8, one sending at 4800 baud to a beacon built for 9600, one whose TX does not reach
// D3, a DS3231 whose SQW does not reach D8. Each gives its own line within the seconds it takes
// to tell, once a minute while it lasts, and the LED's own pattern; nothing is sent. Wired right
// again, the beacon goes on at the next slot, on time.
#include "scenario.h"

#include <functional>
#include <ostream>

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const timeline UTC;

// Wired wrong from the start to 13:53:00, wired right from then on.
const uint64_t REWIRED = utc(13, 53);

// The receiver's first sentences come 0.8 to 1.2 s after the start, each second's within
// 0.5 s of its start; the beacon's seconds are 0.5 % short, and its loop comes round every
// quarter second. A line is said first from when what it names began: no pulse since the
// start with a fix from the first sentence on, no sentence since the first byte, no byte or
// no fall of SQW since the start.
struct miswiring {
    const char *name;
    const char *elf;   // the image, for a GPS receiver at 9600 baud or 4800, or a DS3231
    const char *line;  // what the beacon says, as it says it
    int64_t earliest_ms, latest_ms;  // when it says it first
    std::function<void(simulation &)> board;
};

// The true times of the UART's lines that read text.
std::vector<true_time> said(const simulation &sim, const std::string &text)
{
    std::vector<true_time> at;
    for (const uart_line &l : sim.uart())
        if (l.text == text)
            at.push_back(sim.time_of(l.cycle));
    return at;
}

const miswiring CASES[] = {
    {"NoPulse", GPS_ELF,
     "GPS: fix, but no pulse on D8: is the receiver's 1PPS wired to D8?", 4950, 5300,
     [](simulation &sim) {
         gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(0)));
         gps.unwired(seconds(0), UTC.second_start(REWIRED), gps_pin::pps);
     }},
    {"SlowReceiver", GPS_ELF,
     "GPS: bytes on D3 but no sentence: is the receiver at 9600 baud?", 5750, 6500,
     [](simulation &sim) {
         gps_options o = UTC.receiver(seconds(0));
         o.baud = 4800;
         gps_receiver &gps = sim.add_gps(o);
         gps.rate(UTC.second_start(REWIRED), 9600);
     }},
    // The rate is the build's: a receiver at 9600 baud into a beacon built for 4800.
    {"FastReceiver", GPS_4800_ELF,
     "GPS: bytes on D3 but no sentence: is the receiver at 4800 baud?", 5750, 6500,
     [](simulation &sim) {
         gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(0)));
         gps.rate(UTC.second_start(REWIRED), 4800);
     }},
    {"SilentD3", GPS_ELF,
     "GPS: nothing on D3: is the receiver's TX wired to D3?", 9900, 10300,
     [](simulation &sim) {
         gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(0)));
         gps.unwired(seconds(0), UTC.second_start(REWIRED), gps_pin::tx);
     }},
    {"RtcWithoutSqw", RTC_ELF,
     "RTC: no 1 Hz on D8: is SQW wired to D8?", 2950, 3300,
     [](simulation &sim) {
         ds3231_chip &chip = sim.add_ds3231(UTC.rtc());
         chip.sqw_wired(seconds(0), false);
         chip.sqw_wired(UTC.second_start(REWIRED), true);
     }},
};

// Each case by its name in a failure's message.
void PrintTo(const miswiring &m, std::ostream *os)
{
    *os << m.name;
}

}  // namespace

class Miswired : public ::testing::TestWithParam<miswiring> {};

TEST_P(Miswired, SaysWhatIsWrongAndGoesOnOnceWiredRight)
{
    const miswiring &m = GetParam();
    // The CPU 0.5 % fast: the beacon's seconds are short until it has a source to measure.
    simulation sim(m.elf, {.cpu_hz = 16080000});
    m.board(sim);
    sim.run_until(UTC.second_start(utc(13, 54) + 113));

    // Said first once its seconds have passed, then every minute (less the CPU's 0.5 %, to the
    // loop's quarter second) while it lasts.
    const std::vector<true_time> at = said(sim, m.line);
    const true_time rewired = UTC.second_start(REWIRED);
    ASSERT_EQ(std::count_if(at.begin(), at.end(), [&](true_time t) { return t < rewired; }), 3)
        << uart_dump(sim);
    EXPECT_GE(at[0], milliseconds(m.earliest_ms)) << uart_dump(sim);
    EXPECT_LE(at[0], milliseconds(m.latest_ms)) << uart_dump(sim);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(at[i] - at[i - 1], milliseconds(59500)) << uart_dump(sim);
        EXPECT_LE(at[i] - at[i - 1], milliseconds(60300)) << uart_dump(sim);
    }
    EXPECT_EQ(at.size(), 3u) << "said again once wired right\n" << uart_dump(sim);
    for (const miswiring &other : CASES)
        EXPECT_TRUE(other.line == m.line || said(sim, other.line).empty()) << uart_dump(sim);

    // The LED: three short flashes every 2 s, 115 of them in 80 s; waiting for a time alone
    // gives one every 2 s, an RTC that needs the user two.
    const auto flashes = std::count_if(sim.led().begin(), sim.led().end(), [&](const led_change &c) {
        return c.on && c.cycle >= sim.cycle_at(seconds(20)) && c.cycle < sim.cycle_at(seconds(100));
    });
    EXPECT_GE(flashes, 112);
    EXPECT_LE(flashes, 118);

    // Nothing sent while wired wrong; 13:54, the first slot after, on time.
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), std::vector<uint64_t>{utc(13, 54)}) << uart_dump(sim);
    EXPECT_EQ(joined(check(txs[0], built_in_station(UTC.second_start(utc(13, 54) + 1)), sim.clock())),
              "");
    expect_no_faults(sim);
}

INSTANTIATE_TEST_SUITE_P(Wiring, Miswired, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<miswiring> &info) { return info.param.name; });

// A receiver wired right that has no fix for its first 40 s sends empty sentences and no
// pulses: the beacon waits for the fix, and takes none of this for its wiring.
TEST(Wiring, NoLineForAReceiverWithoutAFix)
{
    simulation sim(GPS_ELF, {.cpu_hz = 15920000});
    sim.add_gps(UTC.receiver(seconds(40)));
    sim.run_until(UTC.second_start(utc(13, 52) + 113));
    for (const miswiring &m : CASES)
        EXPECT_TRUE(said(sim, m.line).empty()) << uart_dump(sim);
    EXPECT_EQ(transmissions(sim.si5351().writes()).size(), 1u) << uart_dump(sim);
    expect_no_faults(sim);
}

// No receiver at all: nothing on D3, said from 10 s on, and never taken for bytes at a wrong
// rate.
TEST(Wiring, NoReceiverIsNothingOnD3)
{
    simulation sim(GPS_ELF, {.cpu_hz = 15920000});
    sim.run_until(seconds(80));
    const std::vector<true_time> at = said(sim, "GPS: nothing on D3: is the receiver's TX wired to D3?");
    ASSERT_EQ(at.size(), 2u) << uart_dump(sim);
    EXPECT_GE(at[0], seconds(10)) << uart_dump(sim);
    EXPECT_LE(at[0], milliseconds(10400)) << uart_dump(sim);
    EXPECT_FALSE(has_line_starting(sim, "GPS: bytes")) << uart_dump(sim);
    expect_no_faults(sim);
}
