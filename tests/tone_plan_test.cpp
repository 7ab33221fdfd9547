#include "run_program.h"
#include "si5351_model.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using model::wide;

// The constants at the top of a tone_plan's main.cpp.
struct settings {
    uint32_t dial_hz;
    int audio_offset_hz;
    uint32_t xtal_hz;
    int32_t xtal_correction_ppb;
    int drive_ma;
    int load_pf;
};

static std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "output does not end in a newline";
    return lines;
}

// n / d rounded to the nearest, halves away from 0; d > 0.
static wide rounded(wide n, wide d)
{
    return n < 0 ? -((-n + d / 2) / d) : (n + d / 2) / d;
}

// Reads a value printed as [sign]units.fraction with the given number of decimals, in
// units of 10^-decimals; advances p past it.
static bool read_fixed(const char *&p, int decimals, bool sign, wide &value)
{
    bool negative = false;
    if (sign) {
        if (*p != '+' && *p != '-')
            return false;
        negative = *p++ == '-';
    }
    wide v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        v = v * 10 + (*p - '0');
    if (digits == 0 || *p++ != '.')
        return false;
    for (int i = 0; i < decimals; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    value = negative ? -v : v;
    return true;
}

static bool read_text(const char *&p, const char *text)
{
    const size_t n = strlen(text);
    if (strncmp(p, text, n) != 0)
        return false;
    p += n;
    return true;
}

static bool read_bytes(const char *&p, uint8_t *bytes)
{
    for (int i = 0; i < 8; ++i) {
        unsigned v;
        int used = 0;
        if (sscanf(p, " %2X%n", &v, &used) != 1 || used != 3)
            return false;
        bytes[i] = static_cast<uint8_t>(v);
        p += used;
    }
    return true;
}

// What the program must print for s, checked against the model: the crystal, the dividers
// the plan must use, each ratio the nearest fraction with its exact error and registers,
// the start-up and transmission writes, and the worst errors of both methods.
static void check_tone_plan(const char *program, const settings &s)
{
    SCOPED_TRACE(program);
    const run_result r = run_program(program, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 19u) << r.out;

    const wide crystal = wide{s.xtal_hz} * 1000 + rounded(wide{s.xtal_hz} * s.xtal_correction_ppb, 1000000);
    const wide sd = 256;                                          // tone k: (f0 + k step) / sd mHz
    const wide f0 = rounded((wide{s.dial_hz} + s.audio_offset_hz) * 512000 - 1125000, 512) * sd;
    const wide step = 375 * 1000;
    const model::dividers want = model::dividers_for(f0, f0 + 3 * step, sd);
    ASSERT_TRUE(want.reachable);
    const wide divide = wide{want.d} << want.r;

    const char *p = lines[0].c_str();
    wide printed_crystal, vco_low, vco_high;
    char tail[64];
    int d = 0, big_r = 0;
    ASSERT_TRUE(read_text(p, "crystal ") && read_fixed(p, 3, false, printed_crystal)) << lines[0];
    ASSERT_EQ(sscanf(p, " Hz, multisynth divide %d, R %d, VCO %63s", &d, &big_r, tail), 3) << lines[0];
    p = strstr(p, "VCO ") + 4;
    ASSERT_TRUE(read_fixed(p, 3, false, vco_low) && read_text(p, " Hz to ")
                && read_fixed(p, 3, false, vco_high) && read_text(p, " Hz") && *p == '\0')
        << lines[0];
    EXPECT_TRUE(printed_crystal == crystal) << lines[0];
    EXPECT_EQ(d, want.d);
    EXPECT_EQ(big_r, 1 << want.r);
    EXPECT_TRUE(vco_low == rounded(divide * f0, sd)) << lines[0];
    EXPECT_TRUE(vco_high == rounded(divide * (f0 + 3 * step), sd)) << lines[0];

    uint8_t multisynth[8];
    p = lines[1].c_str();
    ASSERT_TRUE(read_text(p, "registers 42-49:") && read_bytes(p, multisynth) && *p == '\0') << lines[1];
    EXPECT_TRUE(model::block_holds(multisynth, want.d, 0, 1)) << lines[1];
    EXPECT_EQ(model::decode(multisynth).r_div, unsigned(want.r)) << lines[1];

    uint8_t blocks[4][8];
    wide worst = 0, worst_fixed = 0;
    for (int k = 0; k < 4; ++k) {
        const std::string &line = lines[2 + k];
        const wide fk = f0 + k * step;
        const uint64_t num = static_cast<uint64_t>(divide * fk), den = static_cast<uint64_t>(crystal * sd);
        int index = -1, used = 0;
        wide target, error;
        uint32_t a, b, c;
        p = line.c_str();
        ASSERT_EQ(sscanf(p, "tone %d %n", &index, &used), 1) << line;
        p += used;
        ASSERT_TRUE(read_fixed(p, 3, false, target)) << line;
        ASSERT_EQ(sscanf(p, " Hz  ratio %" SCNu32 " + %" SCNu32 " / %" SCNu32 "  error %n", &a, &b, &c, &used), 3) << line;
        p += used;
        ASSERT_TRUE(read_fixed(p, 9, true, error) && read_text(p, " Hz  registers 26-33:")
                    && read_bytes(p, blocks[k]) && *p == '\0')
            << line;
        EXPECT_EQ(index, k);
        EXPECT_TRUE(target == rounded(fk, sd)) << line;
        EXPECT_TRUE(model::is_nearest(num, den, a, b, c)) << line;
        EXPECT_TRUE(a >= 15 && (a < 90 || (a == 90 && b == 0))) << line;
        EXPECT_TRUE(model::block_holds(blocks[k], a, b, c)) << line;
        // Achieved minus target in nHz: (crystal (a c + b) / c - divide fk / sd) / divide.
        const wide achieved = crystal * (wide(a) * c + b) * sd;
        const wide exact = rounded((achieved - divide * fk * c) * 1000000, wide(c) * sd * divide);
        EXPECT_TRUE(error == exact) << line;
        // The fixed denominator: b rounded down from the fraction times 1048575.
        const wide fixed_b = wide{num % den} * model::LIMIT / den;
        const wide fixed_numerator = wide{num / den} * model::LIMIT + fixed_b;
        const wide fixed_difference = crystal * fixed_numerator * sd - divide * fk * model::LIMIT;
        const wide fixed = rounded(fixed_difference * 1000000, wide{model::LIMIT} * sd * divide);
        if ((exact < 0 ? -exact : exact) > (worst < 0 ? -worst : worst))
            worst = exact;
        if ((fixed < 0 ? -fixed : fixed) > (worst_fixed < 0 ? -worst_fixed : worst_fixed))
            worst_fixed = fixed;
    }

    const char *loads[] = {"52", "92", "D2"};            // 6, 8, 10 pF in bits 7:6 over 010010
    const char *drives[] = {"4C", "4D", "4E", "4F"};     // 2 to 8 mA over integer mode, multisynth 0
    auto block_write = [](int first, const uint8_t *bytes) {
        std::string w;
        for (int i = 0; i < 8; ++i) {
            char item[16];
            snprintf(item, sizeof item, "%s%d=%02X", i == 0 ? "" : " ", first + i, bytes[i]);
            w += item;
        }
        return w;
    };
    const std::vector<std::string> writes = {
        "start-up writes:",
        "3=FF",
        "149=00",
        std::string("183=") + loads[s.load_pf / 2 - 3],
        std::string("16=") + drives[s.drive_ma / 2 - 1],
        block_write(42, multisynth),
        block_write(26, blocks[0]),
        "177=20",
        "transmission writes:",
        "3=FE",
    };
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(lines[6 + i], writes[i]);
    EXPECT_EQ(lines[16].rfind("26-33", 0), 0u) << lines[16];
    EXPECT_EQ(lines[17], "3=FF");

    wide printed_worst, printed_fixed;
    p = lines[18].c_str();
    ASSERT_TRUE(read_text(p, "worst error ") && read_fixed(p, 9, true, printed_worst)
                && read_text(p, " Hz, with c = 1048575 rounded down ")
                && read_fixed(p, 9, true, printed_fixed) && read_text(p, " Hz") && *p == '\0')
        << lines[18];
    EXPECT_TRUE(printed_worst == worst) << lines[18];
    EXPECT_TRUE(printed_fixed == worst_fixed) << lines[18];
}

TEST(TonePlan, PrintsThePlanOfItsOwnSettings)
{
    check_tone_plan(TONE_PLAN_PATH, {SHIPPED_DIAL_HZ, SHIPPED_AUDIO_OFFSET_HZ, SHIPPED_XTAL_HZ,
                                     SHIPPED_XTAL_CORRECTION_PPB, SHIPPED_DRIVE_MA, SHIPPED_LOAD_PF});
}

// The shipped settings give this: the 20 m plan from a 25 MHz crystal, as the tone plan's
// own arithmetic puts it (tone 0 at 14097097.803 Hz, 62 times that for the VCO).
TEST(TonePlan, BuiltInSettings)
{
    const run_result r = run_program(TONE_PLAN_BUILTIN_PATH, {"--help"});
    EXPECT_EQ(r.exit_status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "crystal 25000000.000 Hz, multisynth divide 62, R 1, VCO 874020063.786 Hz to 874020336.247 Hz");
    EXPECT_EQ(lines[1], "registers 42-49: 00 01 00 1D 00 00 00 00");
    EXPECT_EQ(lines[2].rfind("tone 0 14097097.803 Hz  ratio 34 + 450381 / 468755  error -0.000000221 Hz", 0), 0u) << lines[2];
    check_tone_plan(TONE_PLAN_BUILTIN_PATH, {14095600, 1500, 25000000, 0, 8, 10});
}

// tone_plan rebuilt for other transmitters: the lowest and the highest band, 27 MHz and
// corrected crystals, the other drives and loads, and the crystals at either end of the
// chip's range corrected by the most that is taken, 100 ppm.
TEST(TonePlan, OtherTransmitters)
{
    check_tone_plan(TONE_PLAN_2M_PATH, {144489000, 1600, 27000000, 1500, 2, 6});
    check_tone_plan(TONE_PLAN_2200M_PATH, {136000, 1400, 25000000, -3000, 4, 8});
    check_tone_plan(TONE_PLAN_4M_PATH, {70091000, 1471, 25000000, 0, 6, 10});
    check_tone_plan(TONE_PLAN_LOWEST_CRYSTAL_PATH, {1836600, 1500, 25000000, -100000, 8, 10});
    check_tone_plan(TONE_PLAN_HIGHEST_CRYSTAL_PATH, {50293000, 1500, 27000000, 100000, 8, 10});
}
