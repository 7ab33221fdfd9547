// The console on the USB serial port (USART, 9600 8N1) of the one image every beacon runs: the
// settings set, shown and refused line by line, saved to EEPROM and taken at the next start, a
// power cut at any byte of a save, and the GPS on D3 with the console busy at once. Each
// answer is judged by its text, each transmission in true time against the host's encoder and
// tone plan for the settings the console gave.
#include "scenario.h"

#include "beacon/beacon.h"
#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// What the GPS image says once a minute with no receiver on D3, as in these tests.
const std::string NO_RECEIVER = "GPS: nothing on D3: is the receiver's TX wired to D3?";

// The lines the UART sent from the index from on, but NO_RECEIVER.
std::vector<std::string> texts_from(const simulation &sim, std::size_t from)
{
    std::vector<std::string> texts;
    for (std::size_t i = from; i < sim.uart().size(); ++i)
        if (sim.uart()[i].text != NO_RECEIVER)
            texts.push_back(sim.uart()[i].text);
    return texts;
}

// Types line (its "\n" added) at at; returns when its last byte has arrived.
true_time type(simulation &sim, true_time at, const std::string &line)
{
    return sim.serial().send(at, line + "\n");
}

// The answer to show, typed at at and given two seconds: its lines up to its "ok".
std::vector<std::string> show(simulation &sim, true_time at)
{
    sim.run_until(at);
    const std::size_t from = sim.uart().size();
    sim.run_until(type(sim, at, "show") + seconds(2));
    std::vector<std::string> lines = texts_from(sim, from);
    const auto ok = std::find(lines.begin(), lines.end(), "ok");
    EXPECT_NE(ok, lines.end()) << uart_dump(sim);
    if (ok != lines.end())
        lines.erase(ok + 1, lines.end());
    return lines;
}

struct station {
    const char *call;
    const char *locator;
    int power;
    uint32_t dial_hz;
    uint32_t offset_hz;
};

// What transmission tx must be for st from second1, each tone's registers those of the host's
// plan for the station's band and offset from a 25 MHz crystal.
void expect_station(const transmission &tx, const station &st, true_time second1,
                    const simulation &sim)
{
    expectation e{};
    e.second1 = second1;
    e.symbols = station_symbols(st.call, st.locator, st.power);
    e.dial_hz = st.dial_hz;
    e.offset_hz = st.offset_hz;
    e.crystal_hz = ratio{25000000, 1};
    EXPECT_EQ(joined(check(tx, e, sim.clock())), "") << uart_dump(sim);
    si5351_tone_plan plan{};
    ASSERT_EQ(si5351_plan_tones(25000000000, wspr_tone0_millihz(st.dial_hz, st.offset_hz),
                                WSPR_TONE_SPACING_NUM, WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT,
                                &plan),
              SI5351_ACCEPTED);
    for (std::size_t k = 0; k < std::min<std::size_t>(tx.tones.size(), SYMBOLS); ++k)
        ASSERT_EQ(tx.tones[k]->data, std::vector<uint8_t>(plan.pll_registers[e.symbols[k]],
                                                          plan.pll_registers[e.symbols[k]] + 8))
            << "symbol " << k;
}

const station BUILT_IN_STATION{"QA7XYZ", "JN39WE", 27, 14095600, 1500};
// Typed in lower case, with a locator of six characters, of which four are sent.
const station NEW_STATION{"K1ABC", "FN42", 37, 7038600, 1420};
const char *const NEW_STATION_LINES[] = {"set call k1abc", "set locator fn42mp", "set power 37",
                                         "set band 40m", "set offset 1420"};

}  // namespace

// The even-minute image transmits from 1 s to 111.6 s. The new station is set and saved at
// 5 s: the transmission under way finishes as it began, the save waits for its end, and the
// next slot, at 121 s, carries the new station. Powered up again with what the EEPROM then
// holds, the beacon takes the saved copy and sends the new station from its first slot.
TEST(Console, SettingsSetAndSavedCarryTheNextSlotsAndTheNextStart)
{
    simulation sim(BUILT_IN_ELF);
    true_time at = seconds(5);
    const std::size_t from = sim.uart().size();
    for (const char *line : NEW_STATION_LINES)
        // cppcheck-suppress useStlAlgorithm ; each line is typed after the one before
        at = type(sim, at + milliseconds(200), line);
    type(sim, at + milliseconds(200), "save");
    sim.run_until(seconds(240));

    const std::vector<std::string> texts = texts_from(sim, from);
    std::vector<std::string> answers;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(answers), [](const std::string &t) {
        return t == "ok" || t == "saved" || t.rfind("error:", 0) == 0;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok", "saved"}))
        << uart_dump(sim);
    const auto saved = std::find_if(sim.uart().begin(), sim.uart().end(),
                                    [](const uart_line &l) { return l.text == "saved"; });
    ASSERT_NE(saved, sim.uart().end());
    EXPECT_GE(sim.time_of(saved->cycle), seconds(111)) << "the save waits for the transmission";
    EXPECT_LT(sim.time_of(saved->cycle), seconds(113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(starts_ms(txs, sim), (std::vector<int64_t>{1000, 121000})) << uart_dump(sim);
    expect_station(txs[0], BUILT_IN_STATION, seconds(1), sim);
    expect_station(txs[1], NEW_STATION, seconds(121), sim);
    expect_no_faults(sim);

    simulation again(BUILT_IN_ELF, {.eeprom = sim.eeprom()});
    again.run_until(seconds(115));
    EXPECT_EQ(again.uart().front().text, "settings: using copy 1");
    // The station as it is sent.
    EXPECT_TRUE(has_line_starting(again, "K1ABC FN42 37 dBm every 2 min, tone 0 7040017.803 Hz"))
        << uart_dump(again);
    const std::vector<transmission> next = transmissions(again.si5351().writes());
    ASSERT_EQ(next.size(), 1u);
    expect_station(next[0], NEW_STATION, seconds(1), again);
}

// Every line the console refuses answers "error:" with its reason and changes nothing: show
// says the same before and after, and the next slot carries the station as it was. A line cut
// off by a reset leaves its rest to arrive as a line of its own, refused too.
TEST(Console, RefusedLinesChangeNothing)
{
    struct refused_line {
        std::string line;
        std::string answer;
    };
    const std::string bands =
        "bands: 2200m 630m 160m 80m 60m 60m-eu 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m";
    const refused_line lines[] = {
        {"set call PJ4/K1ABC", "error: call: callsign: a compound callsign (with /) needs another message type"},
        {"set call K1ABCDE", "error: call: callsign: at most three letters may follow its digit"},
        {"set call K1 ABC", "error: call: callsign: may not hold a space between its characters"},
        {"set call ABCDEF", "error: call: callsign: its second or third character must be a digit"},
        {"set locator ZZ99", "error: locator: locator: its first two characters must be letters A to R"},
        {"set locator FN4", "error: locator: locator: must have four characters, or six"},
        {"set locator GPS", "error: locator: locator: must have four characters, or six"},
        {"set power 28", "error: power: power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)"},
        {"set power 23.5", "error: power: must be a whole number, in digits"},
        {"set power 63", "error: power: power: must be 0 to 60 dBm"},
        {"set power 99999999999", "error: power: power: must be 0 to 60 dBm"},
        {"set band 14.0956", "error: bands: band: not a WSPR band; " + bands},
        {"set band 20M", "error: bands: band: not a WSPR band; " + bands},
        {"set bands 40m:1 30m:7", "error: bands: filter: write band:F with F from 0 (none) to 6"},
        {"set bands 40m 40m", "error: bands: bands: a band may be listed only once"},
        {"set percent 101", "error: percent: percent: must be 0 (off) to 100"},
        {"set settle 1001", "error: settle: settle: must be 0 to 1000 ms"},
        {"set offset 1700", "error: offset: audio offset: must be 1400 to 1600 Hz, the band's 200 Hz window"},
        {"set every 5", "error: every: every: must be an even number of minutes from 2 to 60"},
        {"set every 0", "error: every: every: must be an even number of minutes from 2 to 60"},
        {"set source ntp", "error: source: source: must be gps, rtc or edge"},
        {"set holdover 61", "error: holdover: holdover: must be 0 to 60 minutes"},
        {"set calibrate yes", "error: calibrate: must be on or off"},
        {"set xtal 24999999", "error: xtal: crystal: the chip takes 25 to 27 MHz"},
        {"set xtal 25e6", "error: xtal: must be a whole number, in digits"},
        {"set correction 100001", "error: correction: crystal correction: must be within 100 ppm, +-100000 ppb"},
        {"set drive 5", "error: drive: drive: must be 2, 4, 6 or 8 mA"},
        {"set power", "error: power: needs a value: set NAME VALUE"},
        {"set dial 14095600", "error: no such setting; settings: call locator power bands hopping "
                              "percent offset every source holdover calibrate xtal correction "
                              "drive filters settle"},
        {"SHOW", "error: unknown command; commands: show set save defaults time carrier status"},
        {"show me", "error: unknown command; commands: show set save defaults time carrier status"},
        {std::string("set call K1\x01" "ABC"), "error: unknown command; commands: show set save defaults time carrier status"},
        {std::string("\xff\xfe\x80\x00 garbage", 12), "error: unknown command; commands: show set save defaults time carrier status"},
        {"set call " + std::string(56, 'A'), "error: line: longer than 64 characters"},
    };

    // The GPS image without a receiver: no time, no transmission, the console alone.
    simulation sim(GPS_ELF);
    const std::vector<std::string> before = show(sim, seconds(1));
    true_time at = seconds(4);
    for (const refused_line &l : lines) {
        const std::size_t from = sim.uart().size();
        at = type(sim, at, l.line) + milliseconds(300);
        sim.run_until(at);
        EXPECT_EQ(texts_from(sim, from), std::vector<std::string>{l.answer})
            << "for the line \"" << l.line << "\"";
    }
    EXPECT_EQ(show(sim, at), before);
    expect_no_faults(sim);

    // Half a line, then the board resets (its watchdog, after a hang): the rest is refused.
    sim.serial().send(at + seconds(1), "set call K1");
    sim.hang(sim.cycle_at(at + seconds(1) + milliseconds(20)));
    const std::size_t from = sim.uart().size();
    type(sim, at + seconds(4), "ABC");
    sim.run_until(at + seconds(5));
    const std::vector<std::string> after_reset = texts_from(sim, from);
    EXPECT_EQ(std::count(after_reset.begin(), after_reset.end(),
                         "error: unknown command; commands: show set save defaults time carrier status"),
              1)
        << uart_dump(sim);
    EXPECT_EQ(sim.resets().size(), 1u);
    EXPECT_EQ(show(sim, at + seconds(6)), before);
}

// show's lines, typed back, give the same settings; defaults brings the built-in ones back.
TEST(Console, ShowTypedBackGivesTheSameSettings)
{
    simulation sim(GPS_ELF);
    true_time at = seconds(1);
    for (const char *line : {"set call g4abc", "set locator io91wm", "set power 0",
                             "set bands 2m:1 40m:2", "set hopping coordinated", "set percent 20",
                             "set offset 1600", "set every 60", "set source rtc", "set holdover 0",
                             "set calibrate off", "set xtal 27000000", "set correction -1121",
                             "set drive 2", "set filters binary", "set settle 300"})
        // cppcheck-suppress useStlAlgorithm ; each line is typed after the one before
        at = type(sim, at, line) + milliseconds(300);
    const std::vector<std::string> changed = show(sim, at + seconds(1));
    EXPECT_EQ(changed, (std::vector<std::string>{
                           "set call G4ABC", "set locator IO91WM", "set power 0",
                           "set bands 2m:1 40m:2", "set hopping coordinated", "set percent 20",
                           "set offset 1600", "set every 60", "set source rtc", "set holdover 0",
                           "set calibrate off", "set xtal 27000000", "set correction -1121",
                           "set drive 2", "set filters binary", "set settle 300", "ok"}));
    at += seconds(4);
    type(sim, at, "defaults");
    const std::vector<std::string> built_in = show(sim, at + seconds(1));
    ASSERT_FALSE(built_in.empty());
    EXPECT_EQ(built_in.front(), "set call QA7XYZ");
    at += seconds(4);
    for (const std::string &line : changed) {
        if (line != "ok")
            // cppcheck-suppress useStlAlgorithm ; each line is typed after the one before
            at = type(sim, at, line) + milliseconds(300);
    }
    EXPECT_EQ(show(sim, at + seconds(1)), changed);
    expect_no_faults(sim);
}

// A power cut at any byte of a save. Two saves before it leave both copies valid, the new
// settings in the older one; the third save writes over that copy. Each point of the third
// save is cut in a run of its own, with the byte being written left holding another value;
// the next start must have the old settings or the new ones, whole, and say which copy.
namespace {

const char *const FIRST[] = {"set call k1abc", "save"};
const char *const SECOND[] = {"set call w1aw", "set band 40m", "save"};
const char *const THIRD[] = {"set call g4abc", "set locator io91", "set power 13", "set band 10m",
                             "set offset 1410", "set every 20", "set holdover 3",
                             "set correction -2500", "set drive 4", "save"};

// Types the lines one after another, each after the answer to the one before, from at.
true_time type_all(simulation &sim, true_time at, const char *const *lines, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        at = type(sim, at, lines[i]) + milliseconds(400);
        sim.run_until(at);
    }
    return at;
}

// The EEPROM after the first two saves, from erased.
const std::vector<uint8_t> &two_saves()
{
    static const std::vector<uint8_t> eeprom = [] {
        simulation sim(GPS_ELF);
        true_time at = type_all(sim, seconds(1), FIRST, std::size(FIRST));
        type_all(sim, at, SECOND, std::size(SECOND));
        EXPECT_EQ(count_lines_starting(sim, "saved"), 2);
        return sim.eeprom();
    }();
    return eeprom;
}

// show's answer of a beacon started with eeprom, and the line that says which copy it used.
std::pair<std::string, std::vector<std::string>> start_with(const std::vector<uint8_t> &eeprom)
{
    simulation sim(GPS_ELF, {.eeprom = eeprom});
    const std::vector<std::string> shown = show(sim, milliseconds(500));
    return {sim.uart().front().text, shown};
}

}  // namespace

class PowerCut : public ::testing::TestWithParam<unsigned> {};

TEST_P(PowerCut, LeavesTheOldSettingsOrTheNewOnesWhole)
{
    static const auto old_ones = start_with(two_saves());
    static const std::vector<uint8_t> after_third = [] {
        simulation sim(GPS_ELF, {.eeprom = two_saves()});
        type_all(sim, seconds(1), THIRD, std::size(THIRD));
        return sim.eeprom();
    }();
    static const auto new_ones = start_with(after_third);
    ASSERT_EQ(old_ones.first, "settings: using copy 2");
    ASSERT_EQ(new_ones.first, "settings: using copy 1");
    ASSERT_NE(old_ones.second, new_ones.second);

    // The third save, up to the write of the byte this run cuts at.
    const unsigned cut = GetParam();
    simulation sim(GPS_ELF, {.eeprom = two_saves()});
    const true_time save_typed = type_all(sim, seconds(1), THIRD, std::size(THIRD) - 1);
    const std::size_t writes_before = sim.eeprom_writes().size();
    type(sim, save_typed, "save");
    true_time t = save_typed;
    while (sim.eeprom_writes().size() < writes_before + cut + 1 && t < save_typed + seconds(2)) {
        t += milliseconds(1);
        sim.run_until(t);
    }
    if (sim.eeprom_writes().size() < writes_before + cut + 1) {
        // Past the save's last byte: it is whole, and the new settings stand.
        EXPECT_TRUE(has_line(sim, "saved"));
        EXPECT_EQ(start_with(sim.eeprom()), new_ones);
        return;
    }
    ASSERT_TRUE(sim.eeprom_busy().has_value());
    for (const uint8_t garbage : {uint8_t{0x00}, uint8_t{0xA5}, sim.eeprom_busy()->value}) {
        const auto started = start_with(sim.eeprom_after_power_cut(garbage));
        const bool old_settings = started.second == old_ones.second;
        const bool new_settings = started.second == new_ones.second;
        EXPECT_TRUE(old_settings || new_settings) << "cut at write " << cut << ", byte " << int{garbage};
        // The copy being written is damaged, or still whole with what it held.
        if (old_settings)
            EXPECT_TRUE(started.first == "settings: copy 1 damaged, using copy 2"
                        || started.first == "settings: using copy 2")
                << started.first;
        else
            EXPECT_EQ(started.first, "settings: using copy 1");
    }
}

// The third save writes at most the record's bytes and the version byte twice; one run more
// cuts after its last write.
INSTANTIATE_TEST_SUITE_P(EveryByte, PowerCut, ::testing::Range(0u, BEACON_RECORD_SIZE + 2u));

// The GPS on D3 with the CPU clock off nominal, and the console busy at once: show typed again
// and again through the transmissions, and a save during one. Every slot goes out on time; the
// save answers when its transmission has ended, and the next slot carries the saved power.
class GpsWithConsole : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GpsWithConsole, SlotsOnTimeWithTheConsoleInUse)
{
    const timeline UTC;
    simulation sim(GPS_ELF, {.cpu_hz = GetParam()});
    const gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(15)));
    const uint64_t slots[] = {utc(13, 52), utc(13, 54), utc(13, 56)};
    // The line sends in the order it is given lines, so they are given in their order of time.
    const true_time during = gps.second_start(slots[0] + 30);
    for (true_time at = seconds(20); at < gps.second_start(slots[2] + 112); at += seconds(7)) {
        if (at > during && at - seconds(7) <= during) {
            type(sim, during, "set power 30");
            type(sim, during + milliseconds(300), "save");
        }
        type(sim, at, "show");
    }
    sim.run_until(gps.second_start(slots[2] + 113));

    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(UTC.slots_of(txs, sim), (std::vector<uint64_t>(std::begin(slots), std::end(slots))))
        << uart_dump(sim);
    worst_case worst;
    for (std::size_t i = 0; i < 3; ++i) {
        expectation e = built_in_station(gps.second_start(slots[i] + 1));
        if (i > 0)
            e.symbols = station_symbols("QA7XYZ", "JN39WE", 30);
        EXPECT_EQ(joined(check(txs[i], e, sim.clock(), &worst)), "") << "slot " << i;
    }
    std::printf("at %u Hz with the console in use: symbols written from %.1f us before to %.1f us "
                "after their starts\n",
                GetParam(), static_cast<double>(worst.early.count()) / 1e3,
                static_cast<double>(worst.late.count()) / 1e3);
    const auto saved = std::find_if(sim.uart().begin(), sim.uart().end(),
                                    [](const uart_line &l) { return l.text == "saved"; });
    ASSERT_NE(saved, sim.uart().end()) << uart_dump(sim);
    EXPECT_GT(sim.time_of(saved->cycle), gps.second_start(slots[0] + 111));
    EXPECT_GE(count_lines_starting(sim, "set call QA7XYZ"), 30);
    expect_no_faults(sim);
    expect_within_budget(sim);
}

INSTANTIATE_TEST_SUITE_P(CpuOffNominal, GpsWithConsole,
                         ::testing::Values(15840000, 16080000, 16160000),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return "At" + std::to_string(info.param) + "Hz";
                         });

// The time source changed over the console: a beacon on sync edges, its first slot sent on its
// own clock, is set to take GPS time while a receiver is wired. The change is taken as the next
// slot is prepared, which the new source then has no time for; the receiver is started, and its
// slots go out at their UTC seconds 1, at the CPU clock the pulses measure, off nominal.
TEST(Console, ATimeSourceSetIsStartedAndKeepsTheSlots)
{
    const timeline UTC;
    simulation sim(BUILT_IN_ELF, {.cpu_hz = 16080000});
    const gps_receiver &gps = sim.add_gps(UTC.receiver(seconds(130)));
    type(sim, seconds(115), "set source gps");
    sim.run_until(gps.second_start(utc(13, 56) + 113));

    EXPECT_TRUE(has_line(sim, "GPS: waiting for a fix")) << uart_dump(sim);
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    ASSERT_EQ(txs.size(), 3u) << uart_dump(sim);  // its own clock's at 1 s, then the GPS's
    const std::vector<uint64_t> slots = UTC.slots_of(txs, sim);
    EXPECT_EQ(std::vector<uint64_t>(slots.begin() + 1, slots.end()),
              (std::vector<uint64_t>{utc(13, 54), utc(13, 56)}))
        << uart_dump(sim);
    for (std::size_t i = 1; i < txs.size(); ++i)
        EXPECT_EQ(joined(check(txs[i], built_in_station(gps.second_start(slots[i] + 1)), sim.clock())),
                  "");
    expect_no_faults(sim);
}
