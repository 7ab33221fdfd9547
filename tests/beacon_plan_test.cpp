// beacon_plan run as a user runs it: settings in a file, the slots on standard output.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A file of settings lines that is removed with the object.
struct settings_file {
    std::string path;
    // mkstemp replaces the six X's in name with the characters it chose, so path can be taken only
    // after the call. The program opens the file by that path, so the object has to outlive the
    // run.
    explicit settings_file(const std::string &text)
    {
        char name[] = "/tmp/beacon_plan_testXXXXXX";
        const int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~settings_file() { std::remove(path.c_str()); }
};

// getline gives no empty last line for text that ends in a line feed, so the count equals the
// lines printed.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct sent_line {
    std::string band;
    unsigned dial, offset, filter;
    double tone0;
};

// Reads a slot's line past its first 22 characters, the date, time and UTC with the spaces after
// them; the line must be at least that long. A "not sent: ..." line stops after one conversion,
// since "sent:" does not match "dial", and gives false. The width 7 leaves room for the NUL in
// band.
bool parse_sent(const std::string &line, sent_line *s)
{
    char band[8];
    if (std::sscanf(line.c_str() + 22, "%7s dial %u Hz offset %u Hz tone 0 %lf Hz filter %u:", band,
                    &s->dial, &s->offset, &s->tone0, &s->filter)
        != 5)
        return false;
    s->band = band;
    return true;
}

}  // namespace

// Three bands in turn, one slot in five (a window of 10 minutes) and offsets drawn: each
// window sends once, the bands come in turn with their filters' pins, and tone 0 is the
// protocol's, 1.5 tone spacings (12000 / 8192 Hz each) below the offset over the dial, to the
// chip's last millihertz.
TEST(BeaconPlan, ThreeBandsTwentyPercentRandomOffsets)
{
    const settings_file f("set bands 40m:1 30m:2 20m:3\nset percent 20\nset offset random\n");
    // The seed is fixed so that the drawn slots and offsets are the same on each run.
    const run_result r = run_program(BEACON_PLAN_PATH, {"--from", "2026-12-21 12:01:00",
                                                        "--slots", "60", "--seed", "12345", f.path});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // The seed's line comes first, then the 60 slots, so lines[k] is the slot 2k minutes after
    // 12:00: k = 1 is 12:02 and k = 60 is 14:00.
    ASSERT_EQ(lines.size(), 61u) << r.out;
    EXPECT_EQ(lines[0], "# seed 12345");
    EXPECT_EQ(lines[1].substr(0, 22), "2026-12-21 12:02 UTC  ");
    EXPECT_EQ(lines[60].substr(0, 22), "2026-12-21 14:00 UTC  ");
    const char *const turn[3] = {"40m", "30m", "20m"};
    const unsigned dials[3] = {7038600, 10138700, 14095600};
    const char *const pins[3] = {"filter 1: D5", "filter 2: D6", "filter 3: D7"};
    int sent = 0;
    for (int window = 0; window < 12; ++window) {
        int in_window = 0;
        // The windows from 12:00; the first slot shown is 12:02.
        for (int k = window * 5; k < window * 5 + 5; ++k) {
            if (k == 0)
                continue;
            const std::string &line = lines[k];
            sent_line s;
            if (!parse_sent(line, &s)) {
                EXPECT_EQ(line.substr(22), "not sent: another slot of its window is drawn");
                continue;
            }
            ++in_window;
            // The turn follows the count of sends and not the window number, so the check holds
            // whether or not the first window shows a send.
            const int t = sent % 3;
            EXPECT_EQ(s.band, turn[t]) << line;
            EXPECT_EQ(s.dial, dials[t]);
            EXPECT_NE(line.find(pins[t]), std::string::npos) << line;
            EXPECT_GE(s.offset, 1403u);
            EXPECT_LE(s.offset, 1597u);
            // For 40m at offset 1500, tone 0 is 7038600 + 1500 - 2.197 = 7040097.803 Hz.
            EXPECT_NEAR(s.tone0, s.dial + s.offset - 1.5 * 12000.0 / 8192.0, 0.0015) << line;
            ++sent;
        }
        // The first window's draw may be 12:00, before the first slot shown.
        if (window > 0) {
            EXPECT_EQ(in_window, 1) << "window " << window;
        }
    }
}

TEST(BeaconPlan, CoordinatedSaysWhichBandIsNotInTheList)
{
    // The list is given out of band order on purpose: the four slots still go through 40m, 30m,
    // 20m and 17m, and a slot whose band is not listed stays silent.
    const settings_file f("set bands 20m:2 40m:1\nset hopping coordinated\nset every 2\n");
    const run_result r =
        run_program(BEACON_PLAN_PATH, {"--from", "2026-12-21 12:04:30", "--slots", "4", f.path});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // One line comes ahead of the four slots, so the first slot is lines[1].
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[1].substr(0, 27), "2026-12-21 12:06 UTC  40m  ");
    EXPECT_EQ(lines[2], "2026-12-21 12:08 UTC  not sent: 30m is not in the list");
    EXPECT_EQ(lines[3].substr(0, 27), "2026-12-21 12:10 UTC  20m  ");
    EXPECT_EQ(lines[4], "2026-12-21 12:12 UTC  not sent: 17m is not in the list");
}

TEST(BeaconPlan, EveryAndTheWarningForAnUnfilteredBand)
{
    // A note and a bare "ok" between the set lines are accepted, so console output that was kept
    // can be read back.
    const settings_file f("# kept from show\nset bands 40m:1 30m\nset every 4\nok\n");
    const run_result r =
        run_program(BEACON_PLAN_PATH, {"--from", "2026-12-21 12:00:00", "--slots", "3", f.path});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // Two lines come ahead of the three slots here, the first being the warning.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "# 30m has no filter: its harmonics go out unfiltered");
    EXPECT_EQ(lines[2].substr(0, 27), "2026-12-21 12:00 UTC  40m  ");
    EXPECT_EQ(lines[3], "2026-12-21 12:02 UTC  not sent: every 4 minutes");
    // The turn moves on with the send at 12:04; the silent slot at 12:02 does not use up the 30m.
    EXPECT_EQ(lines[4].substr(0, 27), "2026-12-21 12:04 UTC  30m  ");
    EXPECT_NE(lines[4].find("filter 0: (no pin high)"), std::string::npos) << lines[4];
}

TEST(BeaconPlan, RefusedLinesStopItWithTheConsolesError)
{
    // err is what follows the file's path: the number of the refused line, counted from 1, and the
    // message.
    const struct {
        const char *text;
        const char *err;
    } cases[] = {
        {"set bands 20m\nset percent 120\n", ":2: error: percent: percent: must be 0 (off) to 100\n"},
        {"set bands 20m 20m\n", ":1: error: bands: bands: a band may be listed only once\n"},
        {"save\n", ":1: error: only set lines are read: save\n"},
        {"set colour red\n", ":1: error: no such setting; settings: call locator power bands "
                             "hopping percent offset every source holdover calibrate xtal "
                             "correction drive filters settle\n"},
    };
    for (const auto &c : cases) {
        const settings_file f(c.text);
        const run_result r = run_program(BEACON_PLAN_PATH, {"--from", "2026-12-21 12:00:00", f.path});
        EXPECT_EQ(r.exit_status, 1) << c.text;
        EXPECT_EQ(r.err, f.path + c.err);
        // Nothing may reach standard output, so a refusal has to come before the first slot is
        // printed.
        EXPECT_EQ(r.out, "");
    }
    // A bad argument ends with status 2, a refused settings line with 1.
    EXPECT_EQ(run_program(BEACON_PLAN_PATH, {"--slots", "x"}).exit_status, 2);
    EXPECT_EQ(run_program(BEACON_PLAN_PATH, {"--from", "2026-13-01 00:00:00"}).exit_status, 2);
}
