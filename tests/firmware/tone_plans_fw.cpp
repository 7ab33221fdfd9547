// Plans every known tone set on the target with the si5351 library as it is built there and
// compares each plan, and the start-up writes of the first, with the known answers; reads
// the refusal reasons the way a sketch must, from program memory on AVR; checks the crystal's
// range and correction; and reports the cycles that the first plan, 20 m WSPR, takes where
// the board can count them.
#include "board.h"
#include "known_plans.h"
#include "print.h"
#include "si5351/si5351.h"
#include "tables.h"

#include <stdint.h>
#include <string.h>

// The plan at entry i, the first one timed.
static bool check(const known_plan &k, uint8_t i)
{
    board_print("plan ");
    print_uint(i);
    board_print(": ");
    si5351_tone_plan plan;
    memset(&plan, 0, sizeof plan);
    if (i == 0)
        board_cycles_start();
    const si5351_refusal refusal = si5351_plan_tones(k.xtal_millihz, k.tone0_millihz, k.spacing_num,
                                                     k.spacing_den, k.count, &plan);
    const uint32_t cycles = board_cycles();
    if (refusal != k.refusal) {
        board_print("refusal ");
        print_uint(refusal);
        board_print(", expected ");
        print_uint(k.refusal);
        board_print("\n");
        return false;
    }
    bool ok = true;
    if (refusal == SI5351_ACCEPTED) {
        ok = plan.multisynth == k.multisynth && plan.r_div == k.r_div && plan.count == k.count
            && memcmp(plan.pll, k.pll, sizeof plan.pll) == 0
            && memcmp(plan.multisynth_registers, k.multisynth_registers, 8) == 0
            && memcmp(plan.pll_registers, k.pll_registers, sizeof plan.pll_registers) == 0;
    }
    board_print(!ok ? "differs from the known plan\n"
                : refusal == SI5351_ACCEPTED ? "dividers, ratios and registers agree"
                                             : "refused as expected\n");
    if (ok && refusal == SI5351_ACCEPTED) {
        if (cycles != 0 && i == 0) {
            board_print(", in ");
            print_uint(cycles);
            board_print(" cycles");
        }
        board_print("\n");
    }
    if (ok && i == 0) {
        // The start-up writes: 3=FF, 149=00, 183 for 10 pF, 16 for 8 mA, the multisynth's
        // and tone 0's blocks, 177=20.
        si5351_write writes[SI5351_STARTUP_WRITES];
        ok = si5351_startup(&plan, 8, 10, writes) == SI5351_ACCEPTED;
        const uint8_t single[][2] = {{3, 0xFF}, {149, 0x00}, {183, 0xD2}, {16, 0x4F}};
        for (uint8_t w = 0; w < 4; ++w)
            ok = ok && writes[w].reg == single[w][0] && writes[w].count == 1 && writes[w].data[0] == single[w][1];
        ok = ok && writes[4].reg == 42 && writes[4].count == 8
            && memcmp(writes[4].data, k.multisynth_registers, 8) == 0;
        ok = ok && writes[5].reg == 26 && writes[5].count == 8
            && memcmp(writes[5].data, k.pll_registers[0], 8) == 0;
        ok = ok && writes[6].reg == 177 && writes[6].count == 1 && writes[6].data[0] == 0x20;
        ok = ok && si5351_startup(&plan, 3, 10, writes) == SI5351_DRIVE
            && si5351_startup(&plan, 8, 7, writes) == SI5351_LOAD;
        board_print(ok ? "start-up writes agree\n" : "start-up writes differ\n");
    }
    return ok;
}

// Each refusal's reason against its text in the header's list, which also numbers them.
static bool check_reasons()
{
    bool ok = same_text(si5351_reason(SI5351_ACCEPTED), TABLE_TEXT(""));
#define CHECK_REASON(code, reason) ok = same_text(si5351_reason(code), TABLE_TEXT(reason)) && ok;
    SI5351_REFUSALS(CHECK_REASON)
#undef CHECK_REASON
    board_print(ok ? "si5351_reason texts read back as expected\n"
                   : "si5351_reason texts read back wrong\n");
    return ok;
}

// The crystal's range and the correction's limit at their edges, where a 16-bit int would
// cut the bounds short.
static bool check_crystal()
{
    const bool ok = si5351_check_crystal(24999999) == SI5351_CRYSTAL_RANGE
                    && si5351_check_crystal(25000000) == SI5351_ACCEPTED
                    && si5351_check_crystal(27000000) == SI5351_ACCEPTED
                    && si5351_check_crystal(27000001) == SI5351_CRYSTAL_RANGE
                    && si5351_check_crystal_correction(-100001) == SI5351_CRYSTAL_CORRECTION
                    && si5351_check_crystal_correction(-100000) == SI5351_ACCEPTED
                    && si5351_check_crystal_correction(100000) == SI5351_ACCEPTED
                    && si5351_check_crystal_correction(100001) == SI5351_CRYSTAL_CORRECTION;
    board_print(ok ? "crystal checks agree\n" : "crystal checks differ\n");
    return ok;
}

int main()
{
    board_init();
    bool passed = check_reasons();
    passed = check_crystal() && passed;
    for (uint8_t i = 0; i < sizeof KNOWN_PLANS / sizeof KNOWN_PLANS[0]; ++i) {
        known_plan k;
        copy_from_table(&k, &KNOWN_PLANS[i], sizeof k);
        passed = check(k, i) && passed;
    }
    board_finish(passed);
}
