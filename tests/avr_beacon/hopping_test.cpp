// The beacon on several bands, its time from a GPS receiver with the CPU's clock off nominal:
// each transmission's tones those of its band and offset, the band list in turn or by the
// coordinated cycle, a share of the slots drawn, offsets drawn, and the relay board's filter
// pins (D5 D6 D7 D9 D10 D11) switched only with CLK0 off and at least the settling time before
// second 1.
#include "scenario.h"

#include <cmath>
#include <set>

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const timeline UTC;

struct band {
    const char *name;
    uint32_t dial_hz;
    uint8_t pins;  // the filter pins' levels while it is sent
};

// A transmission's offset in whole Hz, read from its first tone as the chip puts it out:
// tone 0 is the offset less 1.5 spacings over the dial, and symbol 0 is tone sym0.
uint32_t offset_of(const transmission &tx, uint32_t dial_hz, uint8_t sym0)
{
    const double millihz = clk0_millihz(tx.tones.front()->registers, ratio{25000000, 1}).value();
    const double offset = (millihz - dial_hz * 1000.0 + 1.5 * 375000.0 / 256 - sym0 * 375000.0 / 256) / 1000;
    return static_cast<uint32_t>(std::lround(offset));
}

// The filter pins' levels at a cycle, and the last cycle at or before it that they changed.
uint8_t pins_at(const simulation &sim, uint64_t cycle, uint64_t *changed = nullptr)
{
    uint8_t levels = 0;
    uint64_t at = 0;
    for (const filter_change &c : sim.filter_pins())
        if (c.cycle <= cycle) {
            levels = c.levels;
            at = c.cycle;
        }
    if (changed != nullptr)
        *changed = at;
    return levels;
}

// Every transmission checked against its band, in the order of bands, and the filter pins
// against CLK0: no change from CLK0 on to CLK0 off, the band's pins in place settle or more
// before second 1. The offsets found, one a transmission.
std::vector<uint32_t> check_hops(simulation &sim, const gps_receiver &gps,
                                 const std::vector<uint64_t> &slots, const std::vector<band> &bands,
                                 true_time settle, uint32_t offset = 0)
{
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    EXPECT_EQ(UTC.slots_of(txs, sim), slots) << uart_dump(sim);
    std::vector<uint32_t> offsets;
    const std::array<uint8_t, SYMBOLS> symbols = station_symbols("QA7XYZ", "JN39WE", 27);
    for (std::size_t i = 0; i < txs.size() && i < slots.size(); ++i) {
        const band &b = bands[i];
        SCOPED_TRACE(std::string("slot ") + std::to_string(i) + " on " + b.name);
        expectation e = built_in_station(gps.second_start(slots[i] + 1));
        e.dial_hz = b.dial_hz;
        e.offset_hz = offset != 0 ? offset : offset_of(txs[i], b.dial_hz, symbols[0]);
        offsets.push_back(e.offset_hz);
        EXPECT_EQ(joined(check(txs[i], e, sim.clock())), "");
        uint64_t changed;
        EXPECT_EQ(pins_at(sim, txs[i].on->start, &changed), b.pins);
        EXPECT_LE(changed, sim.cycle_at(e.second1 - settle)) << "the filter had not settled";
        for (const filter_change &c : sim.filter_pins())
            EXPECT_FALSE(c.cycle >= txs[i].on->start && c.cycle <= txs[i].off->end)
                << "a filter pin changed with CLK0 on";
    }
    return offsets;
}

}  // namespace

// A three-band list with its filters one-hot, and in binary with a longer settling time and
// offsets drawn: each band in turn on its own slot.
struct hop_case {
    const char *elf;
    uint32_t cpu_hz;
    uint8_t pins[3];
    true_time settle;
    bool random_offset;
};

class ThreeBands : public ::testing::TestWithParam<hop_case> {};

TEST_P(ThreeBands, EachTransmissionOnTheNextBandWithItsFilter)
{
    const hop_case &c = GetParam();
    simulation sim(c.elf, {.cpu_hz = c.cpu_hz});
    // At reset the pins are outputs, low.
    sim.run_until(milliseconds(100));
    EXPECT_TRUE(sim.filter_pins_are_outputs());
    const gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    const std::vector<uint64_t> slots = {utc(13, 52), utc(13, 54), utc(13, 56), utc(13, 58),
                                         utc(14, 0),  utc(14, 2)};
    sim.run_until(gps.second_start(slots.back() + 113));
    EXPECT_EQ(pins_at(sim, sim.cycle_at(gps.second_start(slots[0]))), 0) << "before the first slot";
    const std::vector<band> bands = {{"40m", 7038600, c.pins[0]},
                                     {"30m", 10138700, c.pins[1]},
                                     {"20m", 14095600, c.pins[2]}};
    const std::vector<uint32_t> offsets =
        check_hops(sim, gps, slots, {bands[0], bands[1], bands[2], bands[0], bands[1], bands[2]},
                   c.settle, c.random_offset ? 0 : 1500);
    if (c.random_offset) {
        for (uint32_t offset : offsets) {
            EXPECT_GE(offset, 1403u);
            EXPECT_LE(offset, 1597u);
        }
        EXPECT_GE(std::set<uint32_t>(offsets.begin(), offsets.end()).size(), 4u) << "not spread";
    }
    expect_no_faults(sim);
    expect_within_budget(sim);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ThreeBands,
    ::testing::Values(hop_case{HOP_ONEHOT_ELF, 16080000, {0x01, 0x02, 0x04}, milliseconds(50), false},
                      hop_case{HOP_BINARY_ELF, 15920000, {0x01, 0x02, 0x03}, milliseconds(800), true}),
    [](const ::testing::TestParamInfo<hop_case> &info) {
        return info.index == 0 ? std::string("OneHot") : std::string("BinaryRandomOffset");
    });

// Coordinated with 40m and 20m: only the cycle's 40 m and 20 m minutes, 6 and 10 of each 20.
TEST(Hopping, CoordinatedSendsTheCyclesMinutesOfItsBands)
{
    simulation sim(HOP_COORDINATED_ELF, {.cpu_hz = 16160000});
    const gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    sim.run_until(gps.second_start(utc(14, 10) + 113));
    // After the fix at 13:50:55, 40m's next minute is 14:06 and 20m's 14:10.
    const band forty{"40m", 7038600, 0x01}, twenty{"20m", 14095600, 0x02};
    check_hops(sim, gps, {utc(14, 6), utc(14, 10)}, {forty, twenty}, milliseconds(50), 1500);
    expect_no_faults(sim);
}

// 20 % over an hour: one slot in each window of five, ten minutes from :00.
TEST(Hopping, TwentyPercentSendsOneSlotInEachTenMinutes)
{
    simulation sim(HOP_PERCENT_ELF, {.cpu_hz = 16080000});
    const gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    sim.run_until(gps.second_start(utc(15, 0) + 113));
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    const std::vector<uint64_t> sent = UTC.slots_of(txs, sim);
    std::vector<int> per_window(7, 0);
    std::set<uint64_t> places;
    for (uint64_t slot : sent) {
        ASSERT_GE(slot, utc(13, 52)) << uart_dump(sim);
        ASSERT_LT(slot, utc(15, 0)) << uart_dump(sim);
        ++per_window[(slot - utc(13, 50)) / 600];
        places.insert(slot % 600);
    }
    // The window of 13:50 holds its draw only if it falls after the fix.
    EXPECT_LE(per_window[0], 1);
    for (int w = 1; w < 7; ++w)
        EXPECT_EQ(per_window[w], 1) << "window " << w << "\n" << uart_dump(sim);
    EXPECT_GE(places.size(), 2u) << "every draw at one place in its window";
    for (std::size_t i = 0; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], built_in_station(gps.second_start(sent[i] + 1)), sim.clock())), "");
    expect_no_faults(sim);
}
