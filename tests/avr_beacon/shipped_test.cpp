// The image built from avr_beacon/main.cpp as it is, with the station, band and time source
// that a builder put there (SHIPPED_<NAME>, read from the file while the tests were
// configured), run for one transmission and judged against the host's encoder and tone plan
// for those constants. A failure's first line names its cause; the image's own UART log is
// written to a file the test names, so that a builder sees their station's lines.
//
// The same judgement is tried on images of known settings, one of each time source, which it
// must pass, and on broken images and boards, whose cause it must name.
#include "calendar.h"
#include "scenario.h"

#include "beacon/beacon.h"
#include "beacon/rules.h"
#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// True times as these tests write them (cppcheck reads no chrono literals).
using std::chrono::seconds;

namespace {

// A build's settings, as the test knows them apart from its image.
struct build {
    const char *name;  // of its UART log
    const char *elf;
    const char *callsign;
    const char *locator;  // or "gps"
    int power_dbm;
    const char *bands;  // the band list; the first slot is sent on its first band
    uint32_t offset_hz;
    uint32_t xtal_hz;
    int32_t correction_ppb;
    const char *source;  // "gps", "rtc" or "even_minute_edge"
    bool calibrate;
};

// What the board does wrong, to try the judgement on.
struct board_fault {
    uint32_t cpu_hz = 0;           // the CPU's true clock; 0: as the judgement runs it
    bool si5351_silent = false;    // the chip never answers
    int32_t crystal_ppb = 0;       // the crystal's true error beyond the build's correction
};

// A run's judgement: cause is empty if the image sent its station as it should, and is
// otherwise one line; details follow it.
struct verdict {
    std::string cause;
    std::vector<std::string> details;
    std::string log;                // the file that holds the image's UART lines
    std::vector<std::string> lines;  // those lines, without their times
};

std::string report(const verdict &v)
{
    std::string all = v.cause + "\n";
    for (const std::string &d : v.details)
        all += "  " + d + "\n";
    return all + "  the image's UART log: " + v.log + "\n";
}

long count_containing(const std::vector<std::string> &problems, const char *text)
{
    return std::count_if(problems.begin(), problems.end(),
                         [text](const std::string &p) { return p.find(text) != std::string::npos; });
}

std::string ms_text(true_time t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f ms", static_cast<double>(t.count()) / 1e6);
    return buffer;
}

// The first of a transmission's problems that explains the rest, in one line.
std::string transmission_cause(const std::vector<std::string> &problems, const worst_case &worst,
                               const build &b, const char *locator, uint32_t dial_hz, uint32_t cpu_hz)
{
    const long off_tone = count_containing(problems, "is near no tone");
    const long wrong_tone = count_containing(problems, ": tone ");
    const long mistimed = count_containing(problems, " written from ");
    if (count_containing(problems, " symbols") + count_containing(problems, "CLK0 never off") != 0)
        return "the transmission stopped short of its 162 symbols";
    if (off_tone != 0) {
        char tone0[32];
        std::snprintf(tone0, sizeof tone0, "%.3f Hz",
                      ideal_tone_millihz(dial_hz, b.offset_hz, 0).value() / 1000);
        return std::to_string(off_tone) + " of 162 symbols on none of the four tones of "
               + std::string(b.bands).substr(0, std::string(b.bands).find_first_of(" :")) + " at +"
               + std::to_string(b.offset_hz) + " Hz, tone 0 " + tone0;
    }
    if (wrong_tone != 0)
        return std::to_string(wrong_tone) + " of 162 symbols on another tone than those of "
               + b.callsign + " " + locator + " " + std::to_string(b.power_dbm) + " dBm";
    if (mistimed != 0) {
        std::string cause = std::to_string(mistimed) + " of 162 symbols off their start, up to "
                            + ms_text(worst.early) + " early and " + ms_text(worst.late)
                            + " late (1 ms allowed)";
        if (std::strcmp(b.source, "even_minute_edge") == 0 && cpu_hz != 16000000)
            cause += "; with sync edges the CPU's clock, here " + std::to_string(cpu_hz)
                     + " Hz, times every symbol, and nothing measures it";
        return cause;
    }
    return "CLK0 switched on or off away from its time, or another register written while it sent";
}

// Runs the image of b for its first slot, 00:00 UTC 40 s after power-up (a multiple of any
// interval), and judges what it sent. With `edge` time the CPU runs as built, 16 MHz: nothing
// in that mode measures it. With GPS or RTC time it runs 0.5 % fast, as an Uno's resonator
// may, which the firmware measures against the source's seconds.
verdict judge(const build &b, const board_fault &fault = {})
{
    const bool edge = std::strcmp(b.source, "even_minute_edge") == 0;
    const uint32_t cpu_hz = fault.cpu_hz != 0 ? fault.cpu_hz : edge ? 16000000u : 16080000u;
    const uint64_t slot = seconds_since_2000({2026, 12, 22, 0, 0, 0});
    const timeline UTC{.utc_at_start = slot - 41};

    simulation sim(b.elf, {.cpu_hz = cpu_hz});
    sim.si5351().crystal(b.xtal_hz, b.correction_ppb + fault.crystal_ppb);
    if (fault.si5351_silent)
        sim.si5351().present(true_time(0), false);
    true_time second1 = seconds(1);  // the even-minute mode's clock starts at power-up
    if (std::strcmp(b.source, "gps") == 0) {
        second1 = sim.add_gps(UTC.receiver(seconds(5))).second_start(slot + 1);
    } else if (std::strcmp(b.source, "rtc") == 0) {
        sim.add_ds3231(UTC.rtc());
        second1 = UTC.second_start(slot + 1);
    }
    const true_time end = second1 + seconds(112);
    verdict v;
    v.log = std::string(SIMULATION_LOG_DIR) + "/" + b.name + ".log";
    try {
        sim.run_until(end);
    } catch (const std::exception &e) {
        v.cause = std::string("the simulated CPU stopped: ") + e.what();
    }

    std::ofstream log(v.log);
    log << "# " << b.name << ": the UART's lines, at their true time from power-up; the CPU at "
        << cpu_hz << " Hz\n";
    for (const uart_line &l : sim.uart()) {
        const std::string t = seconds_text(sim.time_of(l.cycle));
        log << std::string(t.size() < 11 ? 11 - t.size() : 0, ' ') << t << "  " << l.text << "\n";
        v.lines.push_back(l.text);
    }

    const char *locator = std::strcmp(b.locator, "gps") == 0 ? "JN39" : b.locator;
    const beacon_list_rule list = beacon_rule_list(b.bands);
    const int band = list.refusal == BEACON_ACCEPTED ? beacon_entry_band(list.entries[0]) : -1;
    expectation e{};
    e.second1 = second1;
    e.symbols = station_symbols(b.callsign, locator, b.power_dbm);
    e.dial_hz = band < 0 ? 0 : beacon_band_dial(static_cast<uint8_t>(band));
    e.offset_hz = b.offset_hz;
    e.crystal_hz = sim.si5351().true_crystal();
    if (b.calibrate)
        e.tone_ppb = 100;  // from the crystal as measured
    const std::vector<transmission> txs = transmissions(sim.si5351().writes());
    const std::string last = v.lines.empty() ? "nothing" : "\"" + v.lines.back() + "\"";
    worst_case worst;
    std::vector<std::string> problems;
    if (!v.cause.empty()) {
        // the CPU's stop says it all
    } else if (band < 0) {
        v.cause = std::string("the test knows no band list ") + b.bands;
    } else if (!sim.faults().empty()) {
        v.cause = "the image used what the simulation leaves out, at "
                  + seconds_text(sim.time_of(sim.faults().front().cycle)) + ": "
                  + sim.faults().front().what;
    } else if (!sim.resets().empty()) {
        v.cause = "the image was reset at " + seconds_text(sim.time_of(sim.resets().front()))
                  + " (its watchdog, or a jump to 0)";
    } else if (txs.empty()) {
        v.cause = "nothing sent by " + seconds_text(end) + " for the slot whose second 1 is at "
                  + seconds_text(second1) + "; the image's last line: " + last;
    } else {
        problems = check(txs[0], e, sim.clock(), &worst);
        if (!problems.empty())
            v.cause = transmission_cause(problems, worst, b, locator, e.dial_hz, cpu_hz);
    }

    // Planned from the set correction, each tone's registers are the host plan's.
    if (v.cause.empty() && !b.calibrate) {
        si5351_tone_plan plan{};
        if (si5351_plan_tones(si5351_corrected_crystal(b.xtal_hz, b.correction_ppb),
                              wspr_tone0_millihz(e.dial_hz, b.offset_hz), WSPR_TONE_SPACING_NUM,
                              WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT, &plan)
            != SI5351_ACCEPTED) {
            v.cause = "the host's tone plan refuses the build's frequency settings";
        } else {
            for (std::size_t k = 0; k < txs[0].tones.size(); ++k) {
                const uint8_t *planned = plan.pll_registers[e.symbols[k]];
                if (txs[0].tones[k]->data != std::vector<uint8_t>(planned, planned + 8))
                    problems.push_back("symbol " + std::to_string(k)
                                       + ": PLL A's registers are not the host's plan");
            }
            if (!problems.empty())
                v.cause = std::to_string(problems.size())
                          + " of 162 symbols' registers differ from the host's tone plan for "
                            "XTAL_HZ and XTAL_CORRECTION_PPB";
        }
    }

    const footprint f = sim.measure();
    std::printf("flash %u bytes, static SRAM %u bytes, stack high-water mark %u bytes: SRAM %u "
                "bytes in all\n",
                f.flash, f.static_sram, f.stack_peak, f.static_sram + f.stack_peak);
    if (v.cause.empty() && f.flash > 30u * 1024)
        v.cause = "flash: " + std::to_string(f.flash) + " bytes, over the 30720 allowed";
    if (v.cause.empty() && f.static_sram + f.stack_peak > 1536u)
        v.cause = "SRAM: " + std::to_string(f.static_sram + f.stack_peak)
                  + " bytes with the stack's peak, over the 1536 allowed";
    if (v.cause.empty() && sim.serial().overruns() != 0)
        v.cause = std::to_string(sim.serial().overruns()) + " console bytes lost to the USART's overrun";

    constexpr std::size_t shown = 8;
    for (std::size_t i = 0; i < std::min(problems.size(), shown); ++i)
        v.details.push_back(problems[i]);
    if (problems.size() > shown)
        v.details.push_back("and " + std::to_string(problems.size() - shown) + " more");
    if (!v.cause.empty() && !txs.empty())
        v.details.push_back("the image's last line: " + last);
    return v;
}

}  // namespace

TEST(ShippedImage, SendsItsOwnStationOnItsOwnTones)
{
    const build shipped{"shipped", SHIPPED_ELF, SHIPPED_CALLSIGN, SHIPPED_LOCATOR,
                        SHIPPED_POWER_DBM, SHIPPED_BANDS, SHIPPED_AUDIO_OFFSET_HZ, SHIPPED_XTAL_HZ,
                        SHIPPED_XTAL_CORRECTION_PPB, SHIPPED_TIME_SOURCE,
                        SHIPPED_CALIBRATE_FROM_GPS};
    const verdict v = judge(shipped);
    std::printf("the image's UART log: %s\n", v.log.c_str());
    if (!v.cause.empty())
        ADD_FAILURE() << report(v);
}

namespace {

// The built-in settings of the test's images (tests/avr_beacon/CMakeLists.txt), with the time
// source and calibration of each.
constexpr build known(const char *name, const char *elf, const char *source,
                      const char *locator = "JN39WE", bool calibrate = false)
{
    return {name, elf, "QA7XYZ", locator, 27, "20m", 1500, 25000000, 0, source, calibrate};
}

const build valid_builds[] = {
    known("check_edge", BUILT_IN_ELF, "even_minute_edge"),
    {"check_other_settings", OTHER_SETTINGS_ELF, "QA7XYZ", "JN39WE", 27, "40m", 1450, 27000000,
     2345, "even_minute_edge", false},
    known("check_gps", GPS_ELF, "gps"),
    known("check_gps_everything", GPS_EVERYTHING_ELF, "gps", "gps", true),
    known("check_rtc", RTC_ELF, "rtc"),
};

void PrintTo(const build &b, std::ostream *os)
{
    *os << b.name;
}

struct broken {
    const char *name;
    build settings;
    board_fault fault;
    const char *cause;  // what the one line must say
    const char *also = "";
};

void PrintTo(const broken &b, std::ostream *os)
{
    *os << b.name;
}

const broken broken_cases[] = {
    // Each tone written 10 ms before its symbol starts.
    {"early_writes", known("check_early_writes", EARLY_WRITES_ELF, "even_minute_edge"), {},
     "162 of 162 symbols off their start, up to 9.9"},
    // Sync edges and a CPU 0.5 % fast: each symbol comes early by 0.08 / 16.08 of its time from
    // power-up, symbol 161's (110.909 s less the write's lead) by 551.9 ms; the cause names the
    // clock.
    {"fast_cpu_with_edges", known("check_fast_cpu", BUILT_IN_ELF, "even_minute_edge"),
     {.cpu_hz = 16080000}, "162 of 162 symbols off their start, up to 551.9",
     "the CPU's clock, here 16080000 Hz, times every symbol"},
    // An image not built from the settings it is judged by: another power.
    {"stale_image",
     {"check_stale_image", BUILT_IN_ELF, "QA7XYZ", "JN39WE", 30, "20m", 1500, 25000000, 0,
      "even_minute_edge", false},
     {}, "of 162 symbols on another tone than those of QA7XYZ JN39WE 30 dBm"},
    {"crystal_off", known("check_crystal_off", BUILT_IN_ELF, "even_minute_edge"),
     {.crystal_ppb = 50000}, "162 of 162 symbols on none of the four tones of 20m at +1500 Hz"},
    {"silent_si5351", known("check_silent_si5351", BUILT_IN_ELF, "even_minute_edge"),
     {.si5351_silent = true}, "nothing sent by 113.000 s"},
};

}  // namespace

class OwnImageCheck : public testing::TestWithParam<build> {};

// A valid build of each time source passes, and its log holds every line the image sent.
TEST_P(OwnImageCheck, PassesAValidBuild)
{
    const verdict v = judge(GetParam());
    EXPECT_EQ(v.cause, "") << report(v);
    std::ifstream log(v.log);
    std::string line;
    ASSERT_TRUE(std::getline(log, line)) << v.log;
    EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
    std::vector<std::string> logged;
    while (std::getline(log, line)) {
        const std::size_t gap = line.find(" s  ");  // after the time
        ASSERT_NE(gap, std::string::npos) << line;
        logged.push_back(line.substr(gap + 4));
    }
    EXPECT_EQ(logged, v.lines);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string &l) { return l.ends_with(": transmitting"); }))
        << v.log;
}

INSTANTIATE_TEST_SUITE_P(EachTimeSource, OwnImageCheck, testing::ValuesIn(valid_builds),
                         [](const testing::TestParamInfo<build> &info) { return info.param.name; });

class OwnImageCheckOfBroken : public testing::TestWithParam<broken> {};

TEST_P(OwnImageCheckOfBroken, NamesTheCauseInOneLineFirst)
{
    const broken &c = GetParam();
    const verdict v = judge(c.settings, c.fault);
    EXPECT_EQ(v.cause.find('\n'), std::string::npos) << v.cause;
    EXPECT_NE(v.cause.find(c.cause), std::string::npos)
        << "expected a cause with \"" << c.cause << "\"\n" << report(v);
    EXPECT_NE(v.cause.find(c.also), std::string::npos) << c.also;
}

INSTANTIATE_TEST_SUITE_P(Broken, OwnImageCheckOfBroken, testing::ValuesIn(broken_cases),
                         [](const testing::TestParamInfo<broken> &info) { return info.param.name; });
