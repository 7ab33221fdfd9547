// Prints how a Si5351 puts the four WSPR tones on CLK0 from PLL A: the crystal and the
// dividers, each tone's fraction, error and registers, the writes that set the chip up and
// those of a transmission, and the worst error beside that of a fixed denominator.
#include "si5351/plan.h"
#include "si5351/si5351.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

// The transmitter: put your own here and rebuild. A setting that the chip cannot take
// stops the build with its name and the reason.
constexpr uint32_t DIAL_HZ = 14095600;      // the band's dial frequency, as receivers report it
constexpr int AUDIO_OFFSET_HZ = 1500;       // the signal's centre above the dial: 1400 to 1600
constexpr uint32_t XTAL_HZ = 25000000;      // the crystal's nominal frequency: 25 to 27 MHz
constexpr int32_t XTAL_CORRECTION_PPB = 0;  // its measured error, in parts per billion: +-100000
constexpr int DRIVE_MA = 8;                 // CLK0's drive: 2, 4, 6 or 8 mA
constexpr int LOAD_PF = 10;                 // the crystal's load: 6, 8 or 10 pF

constexpr wspr_refusal OFFSET_REFUSAL = wspr_rule_audio_offset(AUDIO_OFFSET_HZ);
constexpr si5351_refusal XTAL_RANGE_REFUSAL = si5351_rule_crystal(XTAL_HZ);
constexpr si5351_refusal CORRECTION_REFUSAL = si5351_rule_crystal_correction(XTAL_CORRECTION_PPB);
constexpr si5351_refusal DRIVE_REFUSAL = si5351_rule_drive(DRIVE_MA);
constexpr si5351_refusal LOAD_REFUSAL = si5351_rule_load(LOAD_PF);

constexpr uint64_t CRYSTAL_MILLIHZ =
    si5351_rule_corrected_crystal(si5351_rule_crystal_to_plan(XTAL_HZ),
                                  si5351_rule_correction_to_plan(XTAL_CORRECTION_PPB));
constexpr uint64_t TONE0_MILLIHZ =
    wspr_rule_tone0_millihz(DIAL_HZ, static_cast<uint16_t>(AUDIO_OFFSET_HZ));
constexpr si5351_refusal PLAN_REFUSAL =
    si5351_rule_plan_tones(CRYSTAL_MILLIHZ, TONE0_MILLIHZ, WSPR_TONE_SPACING_NUM,
                           WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT)
        .refusal;
constexpr si5351_refusal DIAL_REFUSAL = si5351_rule_dial_refusal(PLAN_REFUSAL);
constexpr si5351_refusal XTAL_REFUSAL = si5351_rule_crystal_refusal(XTAL_RANGE_REFUSAL, PLAN_REFUSAL);
constexpr si5351_refusal TONES_REFUSAL = si5351_rule_tones_refusal(PLAN_REFUSAL);

// Whether a setting's refusal is other than code. The assertions call it rather than compare,
// so that GCC reports a failed one with its reason alone, and no note on the codes that the
// comparison reduced to.
constexpr bool other_than(int refusal, int code)
{
    return refusal != code;
}

// For each setting, one assertion per refusal, which fails with the setting's name and that
// refusal's reason: a refused setting stops the build with one error, whose first line is
// that message, reported at the setting's line below. The tone count and spacing are the
// protocol's, so their refusals name no setting.
#define REFUSE_OFFSET(code, reason) \
    static_assert(other_than(OFFSET_REFUSAL, code), "AUDIO_OFFSET_HZ: " reason);
#define REFUSE_DIAL(code, reason) \
    static_assert(other_than(DIAL_REFUSAL, code), "DIAL_HZ: " reason);
#define REFUSE_CRYSTAL(code, reason) \
    static_assert(other_than(XTAL_REFUSAL, code), "XTAL_HZ: " reason);
#define REFUSE_CORRECTION(code, reason) \
    static_assert(other_than(CORRECTION_REFUSAL, code), "XTAL_CORRECTION_PPB: " reason);
#define REFUSE_TONES(code, reason) \
    static_assert(other_than(TONES_REFUSAL, code), reason);
#define REFUSE_DRIVE(code, reason) \
    static_assert(other_than(DRIVE_REFUSAL, code), "DRIVE_MA: " reason);
#define REFUSE_LOAD(code, reason) \
    static_assert(other_than(LOAD_REFUSAL, code), "LOAD_PF: " reason);
WSPR_REFUSALS(REFUSE_OFFSET)
SI5351_REFUSALS(REFUSE_DIAL)
SI5351_REFUSALS(REFUSE_CRYSTAL)
SI5351_REFUSALS(REFUSE_CORRECTION)
SI5351_REFUSALS(REFUSE_TONES)
SI5351_REFUSALS(REFUSE_DRIVE)
SI5351_REFUSALS(REFUSE_LOAD)
#undef REFUSE_OFFSET
#undef REFUSE_DIAL
#undef REFUSE_CRYSTAL
#undef REFUSE_CORRECTION
#undef REFUSE_TONES
#undef REFUSE_DRIVE
#undef REFUSE_LOAD

// Tone k's frequency in units of 1 / WSPR_TONE_SPACING_DEN mHz, so that it is an integer.
static uint64_t scaled_tone(uint8_t k)
{
    return TONE0_MILLIHZ * WSPR_TONE_SPACING_DEN + uint64_t{k} * WSPR_TONE_SPACING_NUM * 1000;
}

static uint64_t absolute(int64_t x)
{
    return x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
}

// What tone k comes out at with PLL ratio f, less its target, in nHz, rounded to the
// nearest. With x = num / den the exact ratio, the error is (f - x) crystal / (d R); den is
// the crystal times the spacing's denominator, so the crystal cancels and the error is
// e / (c den_s d R) mHz, for e = (a c + b) den - num c. f lies within 1 / c of x, so |e| is
// below den and comes out exact from 64-bit arithmetic that wraps.
static int64_t error_nanohz(const si5351_tone_plan &plan, uint8_t k, si5351_fraction f)
{
    const uint64_t divide = uint64_t{plan.multisynth} << plan.r_div;
    const uint64_t num = divide * scaled_tone(k);
    const uint64_t den = CRYSTAL_MILLIHZ * WSPR_TONE_SPACING_DEN;
    const int64_t e = static_cast<int64_t>((uint64_t{f.a} * f.c + f.b) * den - num * f.c);
    const uint64_t unit = uint64_t{f.c} * WSPR_TONE_SPACING_DEN * divide;
    // |e| / unit mHz, carried on to nHz three digits at a time; unit is below 2^46.
    uint64_t nanohz = absolute(e) / unit;
    uint64_t rest = absolute(e) % unit;
    for (int digits = 0; digits < 2; ++digits) {
        rest *= 1000;
        nanohz = nanohz * 1000 + rest / unit;
        rest %= unit;
    }
    if (2 * rest >= unit)
        ++nanohz;
    return e < 0 ? -static_cast<int64_t>(nanohz) : static_cast<int64_t>(nanohz);
}

static void print_millihz(uint64_t millihz)
{
    printf("%" PRIu64 ".%03" PRIu64 " Hz", millihz / 1000, millihz % 1000);
}

static void print_nanohz(int64_t nanohz)
{
    printf("%c%" PRIu64 ".%09" PRIu64 " Hz", nanohz < 0 ? '-' : '+', absolute(nanohz) / 1000000000,
           absolute(nanohz) % 1000000000);
}

static void print_bytes(const uint8_t *bytes)
{
    for (uint8_t i = 0; i < 8; ++i)
        printf(" %02X", bytes[i]);
}

static void print_write(const si5351_write &w)
{
    for (uint8_t i = 0; i < w.count; ++i)
        printf("%s%d=%02X", i == 0 ? "" : " ", w.reg + i, w.data[i]);
    printf("\n");
}

int main()
{
    si5351_tone_plan plan;
    si5351_write startup[SI5351_STARTUP_WRITES];
    si5351_refusal refusal = si5351_plan_tones(CRYSTAL_MILLIHZ, TONE0_MILLIHZ, WSPR_TONE_SPACING_NUM,
                                               WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT, &plan);
    if (refusal == SI5351_ACCEPTED)
        refusal = si5351_startup(&plan, DRIVE_MA, LOAD_PF, startup);
    if (refusal != SI5351_ACCEPTED) {
        fprintf(stderr, "tone_plan: %s\n", si5351_reason(refusal));
        return 2;
    }

    const uint64_t divide = uint64_t{plan.multisynth} << plan.r_div;
    const uint8_t last = plan.count - 1;
    printf("crystal ");
    print_millihz(CRYSTAL_MILLIHZ);
    printf(", multisynth divide %d, R %u, VCO ", plan.multisynth, 1u << plan.r_div);
    print_millihz((divide * scaled_tone(0) + WSPR_TONE_SPACING_DEN / 2) / WSPR_TONE_SPACING_DEN);
    printf(" to ");
    print_millihz((divide * scaled_tone(last) + WSPR_TONE_SPACING_DEN / 2) / WSPR_TONE_SPACING_DEN);
    printf("\nregisters 42-49:");
    print_bytes(plan.multisynth_registers);
    printf("\n");

    int64_t worst = 0;
    int64_t worst_fixed = 0;
    for (uint8_t k = 0; k < plan.count; ++k) {
        const si5351_fraction f = plan.pll[k];
        const int64_t error = error_nanohz(plan, k, f);
        printf("tone %d ", k);
        print_millihz((scaled_tone(k) + WSPR_TONE_SPACING_DEN / 2) / WSPR_TONE_SPACING_DEN);
        printf("  ratio %" PRIu32 " + %" PRIu32 " / %" PRIu32 "  error ", f.a, f.b, f.c);
        print_nanohz(error);
        printf("  registers 26-33:");
        print_bytes(plan.pll_registers[k]);
        printf("\n");

        const si5351_fraction fixed = si5351_floor_fraction(
            divide * scaled_tone(k), CRYSTAL_MILLIHZ * WSPR_TONE_SPACING_DEN, SI5351_MAX_DENOMINATOR);
        const int64_t fixed_error = error_nanohz(plan, k, fixed);
        if (absolute(error) > absolute(worst))
            worst = error;
        if (absolute(fixed_error) > absolute(worst_fixed))
            worst_fixed = fixed_error;
    }

    printf("start-up writes:\n");
    for (const si5351_write &w : startup)
        print_write(w);
    printf("transmission writes:\n%d=%02X\n", SI5351_OUTPUT_ENABLE, SI5351_CLK0_ON);
    printf("%d-%d: the block of each symbol's tone, %d times\n", SI5351_PLLA, SI5351_PLLA + 7,
           WSPR_SYMBOL_COUNT);
    printf("%d=%02X\n", SI5351_OUTPUT_ENABLE, SI5351_OUTPUTS_OFF);
    printf("worst error ");
    print_nanohz(worst);
    printf(", with c = %d rounded down ", SI5351_MAX_DENOMINATOR);
    print_nanohz(worst_fixed);
    printf("\n");

    // A full disk or a closed stdout must not pass for a complete plan.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "tone_plan: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
