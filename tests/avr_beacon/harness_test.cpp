// The harness against the datasheets: probe programs on the simulated ATmega328P exercise each
// correction to simavr (stock simavr fails each of these), and the models of the chips around
// it are checked against what their datasheets and NMEA 0183 give.
#include "simulation.h"

#include "calendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
__extension__ typedef __int128 i128;

uint32_t u32(const std::vector<uint8_t> &bytes, std::size_t i)
{
    return static_cast<uint32_t>(bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16
                                 | bytes[4 * i + 3] << 24);
}

uint16_t u16(const std::vector<uint8_t> &bytes, std::size_t i)
{
    return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

// Runs a probe until it says it is done, or throws.
void run_probe(simulation &sim, true_time limit)
{
    sim.run_until(limit);
    ASSERT_EQ(sim.ram("done", 1)[0], 1) << "the probe did not finish";
}

// A device at 0x51 that takes its address and refuses every byte written to it.
class refuses_data : public i2c_device {
public:
    uint8_t address() const override { return 0x51; }
    void start(uint64_t) override {}
    bool select(uint64_t, bool) override { return true; }
    bool write(uint64_t, uint8_t) override { return false; }
    uint8_t read(uint64_t) override { return 0xFF; }
    void read_answered(uint64_t, bool) override {}
    void stop(uint64_t) override {}
};

}  // namespace

// simavr clears every flag set in TIFRn on any write; the chip clears those written 1, and on
// the ATmega328P SBI writes one bit and CBI none.
TEST(TimerFlags, AWriteClearsOnlyTheFlagsWrittenOne)
{
    simulation sim(PROBE_TIMERS_ELF, {.cpu_hz = 16160000});
    run_probe(sim, 50ms);
    // TIFR1 after OCF1A written, after SBI TOV1, after CBI TOV1; TIFR2 after TOV2 written;
    // TIFR0 after TOV0 written: bit 0 TOVn, bit 1 OCFnA.
    EXPECT_EQ(sim.ram("flags", 5), (std::vector<uint8_t>{0x01, 0x02, 0x02, 0x02, 0x02}));
    EXPECT_TRUE(sim.faults().empty());
}

// simavr's Timer0 on T0 counts on at clock select 0 and clears TCNT0 at every change.
TEST(Timer0, OnT0StopsAtClockSelect0AndKeepsItsCountThroughChanges)
{
    simulation sim(PROBE_TIMERS_ELF, {.cpu_hz = 16160000});
    run_probe(sim, 50ms);
    // 5 rising edges; 3 stopped; to falling edges; 2 of them; to CTC mode.
    EXPECT_EQ(sim.ram("counts", 5), (std::vector<uint8_t>{5, 5, 5, 7, 7}));
}

class TwiProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = std::make_unique<simulation>(PROBE_TWI_ELF);
        rtc = &sim->add_ds3231({.time_at_start = 100, .ns_into_second = 500000000});
        sim->twi().attach(refuser);
        run_probe(*sim, 1100ms);
    }
    static void TearDownTestSuite() { sim.reset(); }

    static inline refuses_data refuser;
    static inline std::unique_ptr<simulation> sim;
    static inline ds3231_chip *rtc = nullptr;
};

// The master's codes, each when its step has gone out: one SCL period (16 + 2 * TWBR * 4^TWPS
// cycles) for a START, repeated START or STOP, nine for a byte.
TEST_F(TwiProbe, GivesEachStepsStatusAfterItsSclClocks)
{
    struct step {
        uint8_t status;
        unsigned periods;
        unsigned scl;
    };
    const step expected[] = {
        {0x08, 1, 40}, {0x18, 9, 40}, {0x28, 9, 40}, {0x28, 9, 40},  // write control
        {0x10, 1, 40}, {0x18, 9, 40}, {0x28, 9, 40},                 // the pointer again
        {0x10, 1, 40}, {0x40, 9, 40}, {0x50, 9, 40}, {0x50, 9, 40}, {0x58, 9, 40},
        {0x00, 1, 40},                                               // STOP: TWSTO clear
        {0x08, 1, 96}, {0x20, 9, 96}, {0x10, 1, 96}, {0x48, 9, 96}, {0x00, 1, 96},
        {0x08, 1, 40}, {0x18, 9, 40}, {0x30, 9, 40}, {0x00, 1, 40}};
    const std::vector<uint8_t> statuses = sim->ram("statuses", 24);
    const std::vector<uint8_t> cycles = sim->ram("step_cycles", 48);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(statuses[i], expected[i].status) << "step " << i;
        const unsigned bus = expected[i].periods * expected[i].scl;
        // The probe's own time around each step, a Timer1 overflow's interrupt included, is at
        // most 100 cycles.
        EXPECT_GE(u16(cycles, i), bus) << "step " << i;
        EXPECT_LE(u16(cycles, i), bus + 100) << "step " << i;
    }
    // Control as written, status (EN32kHz), aging.
    EXPECT_EQ(sim->ram("read_back", 3), (std::vector<uint8_t>{0x1C, 0x08, 0x00}));
    EXPECT_TRUE(sim->faults().empty());
}

// Every field rolls over at once; a read that spans the change gives the time of its last
// START, never a mix of the two.
TEST_F(TwiProbe, ReadsTheDs3231ConsistentlyAcrossTheRollover)
{
    const std::vector<uint8_t> last = {0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99};
    // 2000-01-01 00:00:00, day 1, the century bit set.
    const std::vector<uint8_t> next = {0x00, 0x00, 0x00, 0x01, 0x01, 0x81, 0x00};
    const std::vector<uint8_t> times = sim->ram("times", 6 * 7);
    const std::vector<uint8_t> starts = sim->ram("read_start", 24);
    const std::vector<uint8_t> ends = sim->ram("read_end", 24);
    ASSERT_EQ(rtc->seconds_writes().size(), 1u);
    ASSERT_FALSE(rtc->ticks().empty());
    // Probe cycles to simulation cycles, by the seconds' acknowledge.
    const i128 offset = static_cast<i128>(rtc->seconds_writes()[0]) - u32(sim->ram("seconds_written", 4), 0);
    const uint64_t tick = rtc->ticks()[0];
    EXPECT_EQ(tick, rtc->seconds_writes()[0] + 16000000);
    bool spanned = false;
    bool rolled = false;
    for (std::size_t r = 0; r < 6; ++r) {
        const std::vector<uint8_t> read(times.begin() + 7 * r, times.begin() + 7 * r + 7);
        EXPECT_TRUE(read == (rolled ? next : last) || read == next) << "read " << r;
        rolled = rolled || read == next;
        spanned = spanned || (u32(starts, r) + offset < tick && u32(ends, r) + offset > tick);
    }
    EXPECT_TRUE(rolled);
    EXPECT_EQ(std::vector<uint8_t>(times.begin(), times.begin() + 7), last);
    EXPECT_TRUE(spanned) << "no read spanned the second's change";
    EXPECT_EQ(rtc->time(), seconds_since_2000({2100, 1, 1, 0, 0, 0}));
}

// simavr's receiver times an 8N1 byte as 11 bits of its own baud rate and loses nothing.
TEST(UartReceiver, TakesBytesAtTheSendersRateAndOverrunsAsTheChip)
{
    simulation sim(PROBE_UART_ELF, {.cpu_hz = 16160000});
    sim.serial().send(5ms, "xyz");
    sim.serial().send(12ms, "ABCDE");
    sim.serial().send(45ms, "F", true);
    const true_time end = sim.serial().send(47ms, "G");
    EXPECT_EQ(end, 47ms + 1041667ns);
    run_probe(sim, 60ms);

    EXPECT_EQ(sim.ram("prompt", 3), (std::vector<uint8_t>{'x', 'y', 'z'}));
    // 10 bit times at 9600 baud in true time, within a sample (UBRR0 + 1 cycles) and the poll.
    const std::vector<uint8_t> arrived = sim.ram("arrived", 12);
    const double byte_cycles = 10.0 / 9600 * 16160000;
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_NEAR(u32(arrived, i) - u32(arrived, i - 1), byte_cycles, 104 + 30);

    // A and B in the buffer; C lost when D's start bit came, D when E's; E carries DOR0.
    EXPECT_EQ(sim.ram("late_count", 1)[0], 3);
    EXPECT_EQ(sim.ram("late", 3), (std::vector<uint8_t>{'A', 'B', 'E'}));
    EXPECT_EQ(sim.ram("late_status", 3), (std::vector<uint8_t>{0, 0, 1 << 3}));
    EXPECT_EQ(sim.serial().overruns(), 2u);
    // F with its framing error (FE0), then G clean.
    EXPECT_EQ(sim.ram("last", 2), (std::vector<uint8_t>{'F', 'G'}));
    EXPECT_EQ(sim.ram("last_status", 2), (std::vector<uint8_t>{1 << 4, 0}));
    EXPECT_EQ(sim.serial().framing_errors(), 1u);
    EXPECT_EQ(sim.serial().received(), 10u);
}

// simavr raises D8 from PORTB0 on every write to PORTB; on the chip the DS3231's open drain holds
// it low, the pull-up raising it only when let go, and nothing raising it without the pull-up.
TEST(InputPins, D8FollowsTheOpenDrainThroughPortbWrites)
{
    constexpr uint32_t hz = 15920000;
    simulation sim(PROBE_D8_ELF, {.cpu_hz = hz});
    ds3231_chip &rtc = sim.add_ds3231({.ns_into_second = 300000000, .control = 0x00});
    run_probe(sim, 4200ms);

    const std::vector<uint8_t> captures = sim.ram("captures", 2);
    const std::vector<uint8_t> at = sim.ram("captured_at", 32);
    // Falls at 0.7 s and 1.7 s, a true second apart, while the pull-up is on; none after. Each
    // is captured at its own cycle, whatever instruction the busy core was in.
    ASSERT_EQ(captures[0], 2);
    EXPECT_EQ(captures[1], 0);
    EXPECT_EQ(u32(at, 1) - u32(at, 0), hz);
    // Probe cycles to simulation cycles, by the first fall after the start.
    const auto fall = std::find_if(rtc.sqw().begin(), rtc.sqw().end(),
                                   [](const sqw_change &c) { return c.cycle > 0 && !c.high; });
    ASSERT_NE(fall, rtc.sqw().end());
    EXPECT_EQ(fall->cycle, sim.cycle_at(700ms));
    const i128 offset = static_cast<i128>(fall->cycle) - u32(at, 0);

    // Each sample is the DS3231's output then, with the pull-up; low always without it.
    const std::vector<uint8_t> levels = sim.ram("levels", 2 * 250);
    const std::vector<uint8_t> sampled_at = sim.ram("sampled_at", 8);
    unsigned compared = 0;
    for (unsigned i = 0; i < 2000; ++i) {
        const i128 cycle = u32(sampled_at, 0) + 16000 * (i + 1) + offset;
        bool high = true;
        bool near_edge = false;
        for (const sqw_change &c : rtc.sqw()) {
            near_edge = near_edge || (cycle - static_cast<i128>(c.cycle) < 200 && static_cast<i128>(c.cycle) - cycle < 200);
            if (static_cast<i128>(c.cycle) <= cycle)
                high = c.high;
        }
        if (near_edge)
            continue;
        ++compared;
        EXPECT_EQ((levels[i / 8] >> (i % 8) & 1) != 0, high) << "sample " << i;
        EXPECT_EQ(levels[250 + i / 8] >> (i % 8) & 1, 0) << "sample " << i << " without the pull-up";
    }
    EXPECT_GT(compared, 1990u);
}

// simavr takes a capture when the core reaches the end of an instruction, or one cycle late from
// sleep; the chip latches ICR1 at the edge, so two edges a true second apart are captured the
// CPU clock's cycles apart, one of them met asleep and the other awake.
TEST(InputPins, D8CapturesAtTheEdgeAsleepOrAwake)
{
    for (const uint32_t hz : {15920000u, 16000000u, 16160000u}) {
        simulation sim(PROBE_CAPTURE_ELF, {.cpu_hz = hz});
        sim.add_ds3231({.ns_into_second = 300000000, .control = 0x00});
        run_probe(sim, 2s);
        const std::vector<uint8_t> at = sim.ram("captured_at", 8);
        EXPECT_EQ(u32(at, 1) - u32(at, 0), hz) << hz << " Hz";
    }
}

// CLK2 from PLL B at a crystal 12345 ppb fast, counted on T0 over a window of the CPU's cycles
// with its clock 1 % fast: the count is CLK2's true frequency times the window's true length.
TEST(Si5351Clk2, CountedOnT0MatchesItsTrueFrequency)
{
    constexpr uint32_t hz = 16160000;
    simulation sim(PROBE_CLK2_ELF, {.cpu_hz = hz});
    sim.si5351().crystal(25000000, 12345);
    run_probe(sim, 1200ms);

    // 25 MHz * (1 + 12345e-9) * (32 + 3/7) / ((300 + 2/5) * 2)
    const u128 num = u128{25000000} * (1000000000 + 12345) * 227 * 5;
    const u128 den = u128{1000000000} * 7 * 1502 * 2;
    const uint32_t window = u32(sim.ram("window_end", 4), 0) - u32(sim.ram("window_start", 4), 0);
    const uint32_t count = u32(sim.ram("count_end", 4), 0) - u32(sim.ram("count_start", 4), 0);
    EXPECT_GE(window, 16000000u);
    // count = f * window / hz, to an edge either way.
    const i128 error = static_cast<i128>(u128{count} * den * hz) - static_cast<i128>(num * window);
    EXPECT_LE(error < 0 ? -error : error, static_cast<i128>(den * hz) * 3 / 2)
        << count << " counted, " << static_cast<double>(num * window) / static_cast<double>(den * hz);

    // Then PLL B at 40 times the crystal: above 900 MHz.
    ASSERT_EQ(sim.si5351().vco_faults().size(), 1u);
    const vco_fault &f = sim.si5351().vco_faults()[0];
    EXPECT_EQ(f.pll, 'B');
    EXPECT_TRUE(f.hz.num * 1000000000 == u128{40} * 25000000 * (1000000000 + 12345) * f.hz.den);
    // CLK2 follows it: 1 GHz * (1 + 12345e-9) / ((300 + 2/5) * 2).
    const ratio clk2 = sim.si5351().clk2_hz();
    EXPECT_TRUE(clk2.num * 1000000000 * 1502 * 2 == u128{1000000000} * (1000000000 + 12345) * 5 * clk2.den)
        << clk2.value() << " Hz";
}

// Tick n of a DS3231 that starts 250 ms into a second and runs 20 ppm fast comes at
// (750 ms + (n - 1) s) / (1 + 20e-6) of true time: its first cycle at or after that.
TEST(Ds3231, TicksAtItsOwnSecondsInTrueTime)
{
    constexpr uint32_t hz = 16080000;
    simulation sim(PROBE_IDLE_ELF, {.cpu_hz = hz});
    const uint64_t start = seconds_since_2000({2026, 12, 21, 13, 51, 40});
    ds3231_chip &rtc = sim.add_ds3231({.time_at_start = start, .ns_into_second = 250000000, .error_ppb = 20000});
    sim.run_until(5s);
    ASSERT_EQ(rtc.ticks().size(), 5u);
    for (uint64_t n = 1; n <= 5; ++n) {
        const u128 ns_own = 750000000 + (n - 1) * 1000000000;
        const u128 scaled = ns_own * hz;
        const u128 den = 1000000000 + 20000;
        EXPECT_EQ(rtc.ticks()[n - 1], static_cast<uint64_t>((scaled + den - 1) / den)) << "tick " << n;
    }
    EXPECT_EQ(rtc.time(), start + 5);
    // Monday 2026-12-21, 13:51:45, as its registers hold it.
    const auto r = rtc.registers();
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 7),
              (std::vector<uint8_t>{0x45, 0x51, 0x13, 0x01, 0x21, 0x12, 0x26}));
}

// 11:59:58 PM on 2024-02-28, a Wednesday, in 12-hour mode: two seconds on, 12:00:00 AM on
// Thursday the 29th, a leap day.
TEST(Ds3231, RollsOverMidnightInTwelveHourModeIntoALeapDay)
{
    simulation sim(PROBE_IDLE_ELF);
    const ds3231_chip &rtc = sim.add_ds3231({.time_at_start = seconds_since_2000({2024, 2, 28, 23, 59, 58}),
                                       .ns_into_second = 1,
                                       .twelve_hour = true});
    EXPECT_EQ(rtc.registers()[2], 0x40 | 0x20 | 0x11);
    EXPECT_EQ(rtc.registers()[3], 3);
    sim.run_until(2500ms);
    const auto r = rtc.registers();
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 7),
              (std::vector<uint8_t>{0x00, 0x00, 0x40 | 0x12, 0x04, 0x29, 0x02, 0x24}));
}

TEST(Ds3231, AfterLosingItsTimeHoldsThePowerOnValues)
{
    simulation sim(PROBE_IDLE_ELF);
    const ds3231_chip &rtc = sim.add_ds3231({.time_at_start = 12345678, .time_lost = true});
    const auto r = rtc.registers();
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 7),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(r[0x0E], 0x1C);
    EXPECT_EQ(r[0x0F], 0x88);
    // INTCN set and no alarm: SQW let go, and no edges.
    sim.run_until(3s);
    EXPECT_TRUE(rtc.sqw().empty());
}

TEST(Nmea, ChecksumsAreThoseOfKnownSentences)
{
    EXPECT_EQ(nmea_sentence("GPRMC,,V,,,,,,,,,,N"), "$GPRMC,,V,,,,,,,,,,N*53\r\n");
    EXPECT_EQ(nmea_checksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0x47);
    EXPECT_EQ(nmea_checksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 0x6A);
}

TEST(Calendar, CountsFrom2000)
{
    EXPECT_EQ(seconds_since_2000({2026, 12, 21, 13, 51, 42}), 851176302u);
    EXPECT_EQ(civil_from_seconds(851176302), (civil_time{2026, 12, 21, 13, 51, 42}));
    EXPECT_EQ(iso_weekday(851176302), 1);
    EXPECT_EQ(seconds_since_2000({2024, 2, 28, 23, 59, 58}), 762479998u);
}

// UTC 13:51:40.3 at the start, the fix at 2.5 s: the pulses at 2.7, 3.7 and 4.7 s exactly,
// sentences 100 to 500 ms into each second, empty before the fix.
TEST(GpsReceiver, PulsesAtUtcSecondsAndSendsItsSentencesAfterThem)
{
    constexpr uint32_t hz = 15920000;
    simulation sim(PROBE_IDLE_ELF, {.cpu_hz = hz});
    gps_receiver &gps = sim.add_gps({.utc_at_start = seconds_since_2000({2026, 12, 21, 13, 51, 40}),
                                     .ns_into_second = 300000000,
                                     .fix_at = 2500ms});
    sim.run_until(5s);
    EXPECT_EQ(gps.pulses(), (std::vector<uint64_t>{sim.cycle_at(2700ms), sim.cycle_at(3700ms),
                                                   sim.cycle_at(4700ms)}));
    std::vector<std::string> rmc;
    for (const gps_sentence &s : gps.sentences()) {
        ASSERT_GE(s.text.size(), 5u);
        EXPECT_LE(s.text.size(), 82u) << s.text;
        const std::size_t star = s.text.find('*');
        ASSERT_NE(star, std::string::npos) << s.text;
        uint8_t sum = 0;
        for (std::size_t i = 1; i < star; ++i)
            sum = static_cast<uint8_t>(sum ^ s.text[i]);
        EXPECT_EQ(std::stoi(s.text.substr(star + 1, 2), nullptr, 16), sum) << s.text;
        EXPECT_EQ(s.text.substr(s.text.size() - 2), "\r\n");
        if (s.text.compare(3, 3, "RMC") == 0) {
            rmc.push_back(s.text);
            const true_time into = sim.time_of(s.cycle) - (700ms + 1s * (rmc.size() - 1));
            EXPECT_GE(into, 100ms) << s.text;
            EXPECT_LE(into, 501ms) << s.text;
        }
    }
    ASSERT_EQ(rmc.size(), 5u);
    EXPECT_EQ(rmc[0], "$GPRMC,,V,,,,,,,,,,N*53\r\n");
    EXPECT_EQ(rmc[1], "$GPRMC,,V,,,,,,,,,,N*53\r\n");
    EXPECT_EQ(rmc[2], "$GPRMC,135143.00,A,4911.25000,N,00752.50000,E,0.005,,211226,,,A*7F\r\n");
}

// The EEPROM probe with the CPU's clock 1 % fast. Each byte's content is chosen so that each
// programming mode leaves a different result: 0x80 + address, but 0x0F at 12 (erase and write
// 0x5A), 0x3C at 14 (erase only), 0xF0 at 15 (write only 0x3C), and 0x3E at 1023.
//
// simavr programs the byte at the write to EEPE and leaves EEPE clear (the probe sees it clear
// at once), puts EEDR in the byte in every mode, takes a write started while another is in
// progress, raises EE_READY once at the end of a write and not for EERIE set while idle, keeps
// all 8 bits of EEARH, and clears EECR at a reset during a write.
class EepromProbe : public ::testing::Test {
protected:
    static constexpr uint32_t HZ = 16160000;
    // 3.4 ms and 1.8 ms at 16.16 MHz; at the nominal 16 MHz they would be 54400 and 28800.
    static constexpr uint32_t ERASE_AND_WRITE = 54944;
    static constexpr uint32_t HALF_A_WRITE = 29088;

    static std::vector<uint8_t> content()
    {
        std::vector<uint8_t> bytes(1024, 0xFF);
        for (std::size_t i = 0; i < 32; ++i)
            bytes[i] = static_cast<uint8_t>(0x80 + i);
        bytes[12] = 0x0F;
        bytes[14] = 0x3C;
        bytes[15] = 0xF0;
        bytes[1023] = 0x3E;
        return bytes;
    }
    static void SetUpTestSuite()
    {
        sim = std::make_unique<simulation>(PROBE_EEPROM_ELF, simulation_options{.cpu_hz = HZ, .eeprom = content()});
        run_probe(*sim, 60ms);
    }
    static void TearDownTestSuite() { sim.reset(); }

    static inline std::unique_ptr<simulation> sim;
};

TEST_F(EepromProbe, ReadsTheInitialContent)
{
    const std::vector<uint8_t> bytes = content();
    EXPECT_EQ(sim->ram("initial", 32), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32));
    EXPECT_EQ(sim->ram("last_byte", 1)[0], 0x3E);
    // EEARH written 0xFF: address bits 9 and 8 only.
    EXPECT_EQ(sim->ram("eearh", 1)[0], 0x03);
}

// EEPE without EEMPE (10) and five cycles after it (11) writes nothing, four cycles after it
// (17) writes; a write started while one is in progress (13) is lost; erase and write, erase
// only, write only give 0x5A, 0xFF, 0xF0 & 0x3C; 16 is written after these are read back.
TEST_F(EepromProbe, WritesOnlyAsTheDatasheetsSequenceAndModesAllow)
{
    EXPECT_EQ(sim->ram("read_back", 8), (std::vector<uint8_t>{0x8A, 0x8B, 0x5A, 0x8D, 0xFF, 0x30, 0x90, 0x17}));
    struct started {
        uint16_t address;
        uint8_t value;
        uint8_t mode;
    };
    const started expected[] = {{17, 0x17, 0}, {12, 0x5A, 0}, {14, 0x00, 1}, {15, 0x3C, 2}, {16, 0x42, 0},
                                {20, 0xA0, 0}, {21, 0xA1, 0}, {22, 0xA2, 0}, {23, 0xA3, 0}, {24, 0x5C, 2}};
    const std::vector<eeprom_write> &writes = sim->eeprom_writes();
    ASSERT_EQ(writes.size(), std::size(expected));
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].address, expected[i].address) << "write " << i;
        EXPECT_EQ(writes[i].value, expected[i].value) << "write " << i;
        EXPECT_EQ(writes[i].mode, expected[i].mode) << "write " << i;
    }
    // 24 written only, 0x98 & 0x5C, after the reset.
    const std::vector<uint8_t> after = sim->eeprom();
    ASSERT_EQ(after.size(), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 16, after.begin() + 25),
              (std::vector<uint8_t>{0x42, 0x17, 0x92, 0x93, 0xA0, 0xA1, 0xA2, 0xA3, 0x18}));
    EXPECT_EQ(after[1023], 0x3E);
}

// EEPE stays set for the mode's time in true time, measured on Timer1 in CPU cycles from the
// write to EEPE to the poll that sees it clear (the poll adds up to 200 cycles).
TEST_F(EepromProbe, KeepsEepeSetForTheProgrammingTimeInTrueTime)
{
    const std::vector<uint8_t> busy = sim->ram("busy_cycles", 12);
    const uint32_t expected[] = {ERASE_AND_WRITE, HALF_A_WRITE, HALF_A_WRITE};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(u32(busy, i), expected[i]) << "mode " << i;
        EXPECT_LE(u32(busy, i), expected[i] + 200) << "mode " << i;
    }
    // Each byte of the save starts when the one before is programmed.
    const std::vector<eeprom_write> &writes = sim->eeprom_writes();
    ASSERT_EQ(writes.size(), 10u);
    for (std::size_t i = 6; i < 9; ++i) {
        EXPECT_GE(writes[i].cycle - writes[i - 1].cycle, ERASE_AND_WRITE);
        EXPECT_LE(writes[i].cycle - writes[i - 1].cycle, ERASE_AND_WRITE + 200);
    }
}

// While EEPE is set: EECR reads EEPE alone and keeps EEPM through a write of 01, EEAR keeps 12
// through a write of 13, and the read is reported.
TEST_F(EepromProbe, HoldsItsRegistersWhileBusyAndReportsARead)
{
    EXPECT_EQ(sim->ram("during", 3), (std::vector<uint8_t>{0x02, 0x02, 12}));
    ASSERT_EQ(sim->faults().size(), 1u);
    const harness_fault &read = sim->faults()[0];
    EXPECT_NE(read.what.find("EERE"), std::string::npos) << read.what;
    const uint64_t start = sim->eeprom_writes().at(1).cycle;
    EXPECT_GT(read.cycle, start);
    EXPECT_LT(read.cycle, start + ERASE_AND_WRITE);
}

// With EEPE clear, EE_READY comes again after each RETI until the ISR clears EERIE on its third
// entry; during a write it waits for the end of it.
TEST_F(EepromProbe, RaisesEeReadyAsALevel)
{
    EXPECT_EQ(sim->ram("ready_level", 1)[0], 3);
    EXPECT_EQ(sim->ram("ready_early", 1)[0], 0);
    const uint32_t after = u32(sim->ram("ready_after", 4), 0);
    EXPECT_GE(after, ERASE_AND_WRITE);
    EXPECT_LE(after, ERASE_AND_WRITE + 200);
}

// The watchdog resets the CPU during a write only: after it EECR reads EEPE and EEPM 10 until the
// write's 1.8 ms are over, the byte is programmed, and what was written before stays.
TEST_F(EepromProbe, ContentAndAWriteInProgressSurviveAReset)
{
    ASSERT_EQ(sim->resets().size(), 1u);
    const uint64_t reset = sim->resets()[0];
    const uint64_t start = sim->eeprom_writes().back().cycle;
    ASSERT_GT(reset, start);
    ASSERT_LT(reset, start + HALF_A_WRITE);
    EXPECT_EQ(sim->ram("reset_eecr", 1)[0], 0x22);
    // Counted from Timer1's start a little after the reset.
    const uint32_t busy = u32(sim->ram("reset_busy", 4), 0);
    EXPECT_LE(busy, start + HALF_A_WRITE - reset);
    EXPECT_GE(busy + 300, start + HALF_A_WRITE - reset);
    EXPECT_EQ(sim->ram("reset_byte", 1)[0], 0x18);
    EXPECT_EQ(sim->eeprom()[12], 0x5A);
}

TEST(Eeprom, IsErasedUnlessGivenContent)
{
    simulation sim(PROBE_EEPROM_ELF);
    ASSERT_EQ(sim.eeprom(), std::vector<uint8_t>(1024, 0xFF));
    sim.run_until(2ms);
    EXPECT_EQ(sim.ram("initial", 32), std::vector<uint8_t>(32, 0xFF));
    EXPECT_EQ(sim.ram("last_byte", 1)[0], 0xFF);
    EXPECT_THROW(simulation(PROBE_EEPROM_ELF, {.eeprom = std::vector<uint8_t>(1025)}), std::invalid_argument);
}

// A power cut 1 ms into the save's second byte: the first is written, the second may hold any
// value, the others are as they were; a new simulation starts from that. A cut between two
// bytes leaves the content as it is.
TEST(Eeprom, PowerCutLeavesTheByteInFlightAtAnyValue)
{
    simulation sim(PROBE_EEPROM_ELF);
    while (sim.eeprom_writes().size() < 7)
        sim.run_until(sim.cycle() + 1000);
    const eeprom_write second = sim.eeprom_writes().back();
    ASSERT_EQ(second.address, 21);
    sim.run_until(second.cycle + sim.cycle_at(1ms));
    ASSERT_EQ(sim.eeprom_busy(), second);
    EXPECT_EQ(sim.eeprom()[21], 0xFF);
    for (const uint8_t in_flight : {uint8_t{0x00}, uint8_t{0x5D}, uint8_t{0xFF}}) {
        std::vector<uint8_t> expected(1024, 0xFF);
        expected[12] = 0x5A;
        expected[15] = 0x3C;
        expected[16] = 0x42;
        expected[17] = 0x17;
        expected[20] = 0xA0;
        expected[21] = in_flight;
        const std::vector<uint8_t> cut = sim.eeprom_after_power_cut(in_flight);
        EXPECT_EQ(cut, expected);

        simulation next(PROBE_EEPROM_ELF, {.eeprom = cut});
        next.run_until(2ms);
        EXPECT_EQ(next.ram("initial", 32), std::vector<uint8_t>(expected.begin(), expected.begin() + 32));
    }

    sim.run_until(second.cycle + sim.cycle_at(3400us));
    EXPECT_EQ(sim.eeprom_busy(), std::nullopt);
    EXPECT_EQ(sim.eeprom()[21], 0xA1);
    EXPECT_EQ(sim.eeprom_after_power_cut(0x00), sim.eeprom());
}

// The Timer2 and INT1 probe with its edges on D3: falls at 5, 7, 10 and 13 ms, rises at 6, 8, 12
// and 15 ms.
void run_timer2_probe(simulation &sim)
{
    serial_wire &d3 = sim.add_wire('D', 3, 9600);
    for (const auto &[from, to] : {std::pair{5ms, 6ms}, {7ms, 8ms}, {10ms, 12ms}, {13ms, 15ms}})
        d3.low_pulse(from, to - from);
    run_probe(sim, 20ms);
}

// Timer2 on the CPU clock through its prescaler: a count for each 8, 32 or 64 cycles.
TEST(Timer2, CountsTheCpuClockThroughItsPrescaler)
{
    simulation sim(PROBE_TIMER2_ELF);
    run_timer2_probe(sim);
    const std::vector<uint8_t> cycles = sim.ram("prescaled_cycles", 24);
    const std::vector<uint8_t> counts = sim.ram("prescaled_counts", 6);
    const unsigned prescalers[] = {8, 32, 64};
    for (unsigned i = 0; i < 3; ++i) {
        const uint32_t elapsed = u32(cycles, 2 * i + 1) - u32(cycles, 2 * i);
        const unsigned ticks = static_cast<uint8_t>(counts[2 * i + 1] - counts[2 * i]);
        EXPECT_LT(ticks * prescalers[i], elapsed + prescalers[i]) << "prescaler " << prescalers[i];
        EXPECT_GT(ticks * prescalers[i] + prescalers[i], elapsed) << "prescaler " << prescalers[i];
    }
    EXPECT_TRUE(sim.faults().empty());
}

// In normal mode each compare's flag comes at the tick that takes TCNT2 past OCR2x; a compare
// moved on by n in its handler matches again n ticks on.
TEST(Timer2, ComparesMatchInNormalModeAndAgainWhereTheirHandlersMoveThem)
{
    simulation sim(PROBE_TIMER2_ELF);
    run_timer2_probe(sim);
    const std::vector<uint8_t> read = sim.ram("compare_read", 8);
    const std::vector<uint8_t> at = sim.ram("compare_at", 32);
    const unsigned steps[] = {50, 30};
    for (unsigned k = 0; k < 2; ++k) {
        // 100 to 101 ticks after the reading of TCNT2, then the handler's entry from sleep.
        const uint32_t first = u32(at, 4 * k) - u32(read, k);
        EXPECT_GE(first, 100u * 8) << "compare " << k;
        EXPECT_LE(first, 101u * 8 + 60) << "compare " << k;
        for (unsigned n = 1; n < 4; ++n)
            EXPECT_EQ(u32(at, 4 * k + n) - u32(at, 4 * k + n - 1), steps[k] * 8) << "compare " << k << " match " << n;
    }
}

// INT1 on falling edges of D3 only; an edge with INT1 off leaves INTF1 set, and INT1's
// handler runs as soon as INT1 is enabled; a 1 written to INTF1 clears it.
TEST(Int1, TakesFallingEdgesAndKeepsItsFlagUntilEnabledOrCleared)
{
    simulation sim(PROBE_TIMER2_ELF);
    run_timer2_probe(sim);
    const std::vector<uint8_t> at = sim.ram("int1_at", 16);
    EXPECT_EQ(sim.ram("int1_count", 1)[0], 3);
    // Both met asleep: the edges' distance.
    EXPECT_EQ(u32(at, 1) - u32(at, 0), sim.cycle_at(7ms) - sim.cycle_at(5ms));
    EXPECT_EQ(sim.ram("int1_flag", 2), (std::vector<uint8_t>{1 << 1, 0}));
    EXPECT_EQ(sim.ram("int1_count_at", 2), (std::vector<uint8_t>{3, 3}));
}
