#include "plan.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

struct si5351_fraction si5351_best_fraction(uint64_t num, uint64_t den)
{
    return si5351_rule_best_fraction(num, den);
}

struct si5351_fraction si5351_floor_fraction(uint64_t num, uint64_t den, uint32_t c)
{
    return si5351_rule_floor_fraction(num, den, c);
}

struct si5351_params si5351_params_of(struct si5351_fraction f)
{
    return si5351_rule_params(f);
}

void si5351_register_block(struct si5351_fraction f, uint8_t r_div, uint8_t block[8])
{
    si5351_rule_register_block(f, r_div, block);
}

enum si5351_refusal si5351_check_crystal(uint32_t xtal_hz)
{
    return si5351_rule_crystal(xtal_hz);
}

enum si5351_refusal si5351_check_crystal_correction(int32_t ppb)
{
    return si5351_rule_crystal_correction(ppb);
}

uint64_t si5351_corrected_crystal(uint32_t xtal_hz, int32_t ppb)
{
    return si5351_rule_corrected_crystal(xtal_hz, ppb);
}

enum si5351_refusal si5351_plan_tones(uint64_t xtal_millihz, uint64_t tone0_millihz,
                                      uint16_t spacing_num, uint16_t spacing_den,
                                      uint8_t count, struct si5351_tone_plan *plan)
{
    return si5351_rule_plan(xtal_millihz, tone0_millihz, spacing_num, spacing_den, count, *plan);
}

enum si5351_refusal si5351_retune(struct si5351_tone_plan *plan, uint64_t xtal_millihz,
                                  uint64_t tone0_millihz, uint16_t spacing_num,
                                  uint16_t spacing_den)
{
    return si5351_rule_retune(*plan, xtal_millihz, tone0_millihz, spacing_num, spacing_den);
}

enum si5351_refusal si5351_startup(const struct si5351_tone_plan *plan, int drive_ma,
                                   int load_pf,
                                   struct si5351_write writes[SI5351_STARTUP_WRITES])
{
    return si5351_rule_startup_into(*plan, drive_ma, load_pf, writes);
}

// Each reason is an array of its own, and so is the table of them, so that on AVR all of
// it sits in program memory: a string literal, or a switch turned into a jump table,
// would be copied into RAM at start-up there.
#define SI5351_REASON_ARRAY(code, reason) static const char code##_REASON[] SI5351_PROGMEM = reason;
SI5351_REFUSALS(SI5351_REASON_ARRAY)
#undef SI5351_REASON_ARRAY
static const char NO_REASON[] SI5351_PROGMEM = "";

// Entry i is the reason of code i, SI5351_ACCEPTED's being empty.
#define SI5351_REASON_ENTRY(code, reason) code##_REASON,
static const char *const REASONS[] SI5351_PROGMEM = {NO_REASON,
                                                     SI5351_REFUSALS(SI5351_REASON_ENTRY)};
#undef SI5351_REASON_ENTRY

const char *si5351_reason(enum si5351_refusal refusal)
{
    const unsigned i = static_cast<unsigned>(refusal);
    if (i >= sizeof REASONS / sizeof REASONS[0])
        return NO_REASON;
#ifdef __AVR__
    return static_cast<const char *>(pgm_read_ptr(&REASONS[i]));
#else
    return REASONS[i];
#endif
}
