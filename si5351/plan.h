// The arithmetic and rules of si5351.h as inline functions that are constexpr from C++14
// on, so that a program or firmware can refuse its built-in settings while it compiles:
//
//   constexpr si5351_planned PLANNED = si5351_rule_plan_tones(25000000000, 14097097803,
//                                                             375, 256, 4);
//   static_assert(PLANNED.refusal != SI5351_CRYSTAL_RATIO, "crystal refused");
//
// The functions of si5351.h apply these same rules for C and C++11 callers.
#ifndef SI5351_PLAN_H
#define SI5351_PLAN_H

#ifndef __cplusplus
#error "si5351/plan.h is C++; C callers use the functions of si5351.h"
#endif

#include "si5351.h"

#if __cplusplus >= 201402L
#define SI5351_RULE static constexpr
#else
#define SI5351_RULE static inline
#endif
#ifdef __GNUC__
#define SI5351_OUTLINE __attribute__((__noinline__))
#else
#define SI5351_OUTLINE
#endif

struct si5351_planned {
    si5351_refusal refusal;
    si5351_tone_plan plan;  // all 0 when refused
};

struct si5351_startup_writes {
    si5351_refusal refusal;
    si5351_write writes[SI5351_STARTUP_WRITES];  // all 0 when refused
};

// A product of up to 96 bits as two words, for exact comparisons without a 128-bit type.
struct si5351_wide {
    uint64_t high, low;
};

SI5351_RULE si5351_wide si5351_rule_multiply(uint64_t x, uint32_t y)
{
    const uint64_t low_part = (x & 0xFFFFFFFFu) * y;
    const uint64_t high_part = (x >> 32) * y;
    const uint64_t low = low_part + (high_part << 32);
    return si5351_wide{(high_part >> 32) + (low < low_part ? 1u : 0u), low};
}

SI5351_RULE bool si5351_rule_less(si5351_wide x, si5351_wide y)
{
    return x.high < y.high || (x.high == y.high && x.low < y.low);
}

// One step of Euclid's algorithm: x / y, with x and y then replaced by y and x mod y. Returns
// the quotient, or UINT32_MAX for a quotient of 2^32 or more; for y = 0, UINT32_MAX, leaving
// x and y as they were. Out of line, so that the 64-bit division's set-up is not copied into
// every caller; x and y are read once into values and written before the quotient is taken,
// so that an 8-bit core need not keep the references and the quotient at once.
SI5351_OUTLINE SI5351_RULE uint32_t si5351_rule_euclid(uint64_t &x, uint64_t &y)
{
    const uint64_t a = x, b = y;
    if (b == 0)
        return UINT32_MAX;
    x = b;
    y = a % b;
    const uint64_t t = a / b;
    return (t >> 32) != 0 ? UINT32_MAX : static_cast<uint32_t>(t);
}

// Whether t + y / x < c / d, for 0 <= y < x and d above 0, with t a saturated quotient of
// si5351_rule_euclid, which no c / d reaches; x and y are taken over for the work. Both sides
// are worked out as continued fractions at once: their whole parts decide unless they are
// equal, and then their fractional parts do, turned over into the next terms, which reverses
// the comparison. c / d ends within 47 terms, as every fraction of 32-bit numbers does.
SI5351_RULE bool si5351_rule_below(uint32_t t, uint64_t &x, uint64_t &y, uint32_t c, uint32_t d)
{
    for (bool reversed = false;; reversed = !reversed) {
        if (t != c / d)
            return (t < c / d) != reversed;
        c %= d;
        // The whole parts are equal and c / d has no fractional part: the left side is not
        // below it, and at a reversed term, which asks whether the left side is above, it is
        // when its own fractional part is not 0.
        if (c == 0)
            return reversed && y != 0;
        const uint32_t next = d;
        d = c;
        c = next;
        t = si5351_rule_euclid(x, y);
    }
}

// Best approximation with a bounded denominator, from the continued fraction of the
// fractional part r / den. Euclid's remainders s_k double as the errors of the convergents
// p_k / q_k: |q_k r - p_k den| = s_k, with alternating signs. Once the next convergent's
// denominator would pass the limit, the nearest fraction is either the last convergent or
// the semiconvergent (p_{k-1} + t p_k) / (q_{k-1} + t q_k) with the largest t the limit
// allows, whose error is s_{k-1} - t s_k; the two errors, each over its own denominator,
// are compared exactly: the semiconvergent is the nearer when (s_{k-1} - t s_k) / s_k, which
// is a - t + s_{k+1} / s_k for the partial quotient a, is below (q_{k-1} + t q_k) / q_k.
//
// Euclid's step takes x and y from s_{k-1} and s_k to s_k and s_{k+1}.
SI5351_RULE si5351_fraction si5351_rule_best_fraction(uint64_t num, uint64_t den)
{
    uint64_t x = num, y = den;
    uint32_t whole = si5351_rule_euclid(x, y);
    uint32_t p_prev = 1, q_prev = 0, p = 0, q = 1;
    // A remainder of 0 ends the continued fraction: its partial quotient, taken as UINT32_MAX,
    // passes any room, and the semiconvergent, infinitely far off, is not the nearer.
    for (;;) {
        const uint32_t a = si5351_rule_euclid(x, y);
        const uint32_t room = (SI5351_MAX_DENOMINATOR - q_prev) / q;
        // Within the room the new denominator stays within the limit; past it, t = room
        // gives the semiconvergent.
        const uint32_t t = a > room ? room : a;
        const uint32_t p_next = p_prev + t * p;
        const uint32_t q_next = q_prev + t * q;
        if (a > room) {
            if (si5351_rule_below(a - room, x, y, q_next, q)) {
                p = p_next;
                q = q_next;
            }
            break;
        }
        p_prev = p;
        q_prev = q;
        p = p_next;
        q = q_next;
    }
    // The fractions above are in lowest terms and none passes 1, so p >= q only for 1 / 1:
    // the fractional part rounds up to 1, and gives the next whole number. That does not fit
    // when whole is the largest, and the nearest fraction below it is then the largest one
    // short of 1.
    if (p >= q) {
        if (whole != UINT32_MAX) {
            ++whole;
            p = 0;
        } else {
            p = SI5351_MAX_DENOMINATOR - 1;
            q = SI5351_MAX_DENOMINATOR;
        }
    }
    return si5351_fraction{whole, p, q};
}

// b = floor(r c / den) by binary long multiplication, keeping b den + s = r times the bits
// of c taken so far, with s < den, so that nothing overflows for den below 2^63.
SI5351_RULE si5351_fraction si5351_rule_floor_fraction(uint64_t num, uint64_t den, uint32_t c)
{
    const uint64_t r = num % den;
    uint32_t b = 0;
    uint64_t s = 0;
    for (int bit = 31; bit >= 0; --bit) {
        b <<= 1;
        s <<= 1;
        if (s >= den) {
            s -= den;
            ++b;
        }
        if ((c >> bit & 1) != 0) {
            s += r;
            if (s >= den) {
                s -= den;
                ++b;
            }
        }
    }
    return si5351_fraction{static_cast<uint32_t>(num / den), b, c};
}

SI5351_RULE si5351_params si5351_rule_params(si5351_fraction f)
{
    // 128 b - c q, the remainder of the same division.
    const uint32_t q = 128 * f.b / f.c;
    return si5351_params{128 * f.a + q - 512, 128 * f.b % f.c, f.c};
}

SI5351_RULE void si5351_rule_register_block(si5351_fraction f, uint8_t r_div, uint8_t *block)
{
    const si5351_params p = si5351_rule_params(f);
    block[0] = static_cast<uint8_t>(p.p3 >> 8);
    block[1] = static_cast<uint8_t>(p.p3);
    block[2] = static_cast<uint8_t>((r_div & 7) << 4 | (p.p1 >> 16 & 3));
    block[3] = static_cast<uint8_t>(p.p1 >> 8);
    block[4] = static_cast<uint8_t>(p.p1);
    block[5] = static_cast<uint8_t>((p.p3 >> 16 & 0xF) << 4 | (p.p2 >> 16 & 0xF));
    block[6] = static_cast<uint8_t>(p.p2 >> 8);
    block[7] = static_cast<uint8_t>(p.p2);
}

SI5351_RULE uint64_t si5351_rule_corrected_crystal(uint32_t xtal_hz, int32_t ppb)
{
    // xtal_hz * 1000 plus or minus the shift, xtal_hz * |ppb| / 10^6 rounded by its magnitude,
    // is xtal_hz (10^9 +- |ppb|) / 10^6 rounded up from 1/2 above, or from 1/2 below when
    // the shift is taken off, and one product and quotient give it. The factor 10^9 + ppb
    // stays below 2^32, as ppb < 2^31, and is the 32-bit sum with ppb's two's complement
    // when ppb is below 0; nothing is left once ppb reaches -10^9.
    if (ppb <= -1000000000)
        return 0;
    const uint32_t factor = 1000000000u + static_cast<uint32_t>(ppb);
    return (uint64_t{xtal_hz} * factor + (ppb < 0 ? 499999 : 500000)) / 1000000;
}

SI5351_RULE si5351_refusal si5351_rule_crystal(uint32_t xtal_hz)
{
    return xtal_hz >= SI5351_CRYSTAL_LOWEST_HZ && xtal_hz <= SI5351_CRYSTAL_HIGHEST_HZ
               ? SI5351_ACCEPTED
               : SI5351_CRYSTAL_RANGE;
}

SI5351_RULE si5351_refusal si5351_rule_crystal_correction(int32_t ppb)
{
    return ppb >= -SI5351_CORRECTION_LIMIT_PPB && ppb <= SI5351_CORRECTION_LIMIT_PPB
               ? SI5351_ACCEPTED
               : SI5351_CRYSTAL_CORRECTION;
}

// The crystal, in Hz, and the correction that a program plans from: a crystal outside the
// chip's range as the lowest it takes, a correction beyond the limit as none, so that a
// refused setting is the build's one error and the plan adds no refusal of its own.
SI5351_RULE uint32_t si5351_rule_crystal_to_plan(uint32_t xtal_hz)
{
    return si5351_rule_crystal(xtal_hz) == SI5351_ACCEPTED ? xtal_hz
                                                           : uint32_t{SI5351_CRYSTAL_LOWEST_HZ};
}

SI5351_RULE int32_t si5351_rule_correction_to_plan(int32_t ppb)
{
    return si5351_rule_crystal_correction(ppb) == SI5351_ACCEPTED ? ppb : 0;
}

// Whether a + b / c lies in the PLL's range of feedback ratios, 15 to 90.
SI5351_RULE bool si5351_rule_pll_ratio(si5351_fraction f)
{
    return f.a >= 15 && (f.a < 90 || (f.a == 90 && f.b == 0));
}

// Whether the nearest fraction to num / den lies in the PLL's range. Out of line, so that the
// fraction stays out of its caller's stack frame.
SI5351_OUTLINE SI5351_RULE bool si5351_rule_ratio_fits(uint64_t num, uint64_t den)
{
    return si5351_rule_pll_ratio(si5351_rule_best_fraction(num, den));
}

// The PLL ratios of count tones from a crystal of xtal_millihz, with the multisynth divide d
// and R = 2^r. Frequencies are in mHz times spacing_den, and times R, so that every tone is an
// integer: tone k is (tone0 * den + k * num * 1000) * R, d times that its VCO. Every refusal
// is settled before plan is written; a fresh plan is then cleared and takes d, R, count and
// the multisynth's registers, while a retuned one keeps all but its tones' ratios. Both
// si5351_rule_plan and si5351_rule_retune end here, so that on a small core its body and the
// register blocks' arithmetic are there once, and the plan needs no copy of its own. It is
// left to the compiler whether to inline it: a program that plans but never retunes has it
// inlined into si5351_rule_plan, which spares passing its many 64-bit arguments (measured: 198
// bytes of the beacon firmware).
SI5351_RULE si5351_refusal si5351_rule_tone_ratios(
    si5351_tone_plan &plan, uint16_t d, uint8_t r, uint8_t count, bool fresh,
    uint64_t xtal_millihz, uint64_t tone0_millihz, uint16_t spacing_num, uint16_t spacing_den)
{
    if (spacing_den == 0)
        return SI5351_TONE_SPACING;
    if (xtal_millihz == 0)
        return SI5351_CRYSTAL_NONE;
    // Far beyond any crystal the PLL takes; refused here so that den cannot overflow.
    if (xtal_millihz >= uint64_t{1} << 40)
        return SI5351_CRYSTAL_RATIO;
    // d R times the first and the last tone, and times the step from one tone to the next:
    // the VCOs that the ratios take over the crystal; (x << r) d and x (d << r) agree modulo
    // 2^64, so d R is taken once. With r 0 to 7, d R is below 2^23 and num * 1000 below 2^26,
    // so both are 32-bit, which spares a 64-bit shift on a small core. Tone 0 is written as
    // si5351_rule_plan writes it, so that where it is inlined there it is worked out once;
    // count is 1 to 8, so the span from the first tone to the last fits 32 bits, and d R
    // times it is a 32-bit product.
    const uint64_t den = xtal_millihz * spacing_den;
    const uint32_t d_r = uint32_t{d} << r;
    const uint64_t first = tone0_millihz * spacing_den;
    const uint32_t span = static_cast<uint32_t>(count - 1u) * spacing_num * 1000;
    uint64_t vco = d_r * first;
    const uint64_t vco_step = uint64_t{uint32_t{spacing_num} * 1000} * d_r;
    const uint64_t last = vco + static_cast<uint64_t>(span) * d_r;
    // The ratios rise with the tones, and so do their nearest fractions: the first and the
    // last tone's tell whether all lie in range. A ratio of 2^32 or more, which no fraction
    // holds, comes out of si5351_rule_best_fraction's saturated quotient as a whole part of
    // UINT32_MAX, and is refused with the others out of range.
    if (!si5351_rule_ratio_fits(vco, den) || !si5351_rule_ratio_fits(last, den))
        return SI5351_CRYSTAL_RATIO;
    if (fresh) {
        plan = si5351_tone_plan{};
        plan.multisynth = d;
        plan.r_div = r;
        plan.count = count;
        si5351_rule_register_block(si5351_fraction{d, 0, 1}, r, plan.multisynth_registers);
    }
    for (uint8_t k = 0; k < count; ++k, vco += vco_step) {
        plan.pll[k] = si5351_rule_best_fraction(vco, den);
        si5351_rule_register_block(plan.pll[k], 0, plan.pll_registers[k]);
    }
    return SI5351_ACCEPTED;
}

// The PLL ratios of plan's tones from a crystal of xtal_millihz, with its multisynth divide d
// and R kept.
SI5351_RULE si5351_refusal si5351_rule_retune(si5351_tone_plan &plan, uint64_t xtal_millihz,
                                              uint64_t tone0_millihz, uint16_t spacing_num,
                                              uint16_t spacing_den)
{
    return si5351_rule_tone_ratios(plan, plan.multisynth, plan.r_div, plan.count, false,
                                   xtal_millihz, tone0_millihz, spacing_num, spacing_den);
}

// R and d for the tones, then their ratios by si5351_rule_tone_ratios. Frequencies are in mHz
// times spacing_den, so that every tone is an integer (tone k is tone0 * den + k * num * 1000):
// first and last are the first and the last tone, R times them the R divider's input, and
// d R times them their VCOs.
SI5351_RULE si5351_refusal si5351_rule_plan(uint64_t xtal_millihz, uint64_t tone0_millihz,
                                            uint16_t spacing_num, uint16_t spacing_den,
                                            uint8_t count, si5351_tone_plan &plan)
{
    const uint32_t lowest_output = 500000000;     // 500 kHz, a multisynth's lowest
    const uint64_t highest_tone = 150000000000;  // 150 MHz: 900 MHz over the least d, 6
    const uint64_t vco_low = 600000000000;
    const uint64_t vco_high = 900000000000;

    if (count == 0 || count > SI5351_MAX_TONES)
        return SI5351_TONE_COUNT;
    if (spacing_den == 0)
        return SI5351_TONE_SPACING;
    if (xtal_millihz == 0)
        return SI5351_CRYSTAL_NONE;
    // Checked first so that tone 0 times the denominator below cannot overflow.
    if (tone0_millihz > highest_tone)
        return SI5351_FREQUENCY_RANGE;

    // A tone 0 below 500 kHz fits 32 bits, and so does every tone0 << r the loop tries: the
    // one before it was below 500 kHz, so this one is below 1 MHz. No 64-bit shift is needed.
    uint8_t r = 0;
    if (tone0_millihz < lowest_output) {
        const uint32_t tone0 = static_cast<uint32_t>(tone0_millihz);
        while (r < 8 && (tone0 << r) < lowest_output)
            ++r;
        if (r == 8)
            return SI5351_FREQUENCY_RANGE;
    }

    // R is applied to the quotient rather than to last, as floor(x / (y R)) is
    // floor(floor(x / y) / R), and to d rather than to first, so that only 32-bit shifts are
    // needed: R lifts tone 0 to 500 kHz, so the quotient is at most 900 MHz over 500 kHz / R,
    // below 2^18, and d at most 1800.
    const uint64_t first = tone0_millihz * spacing_den;
    const uint64_t last = first + static_cast<uint32_t>(count - 1u) * spacing_num * 1000;
    const uint32_t d = static_cast<uint32_t>(vco_high * spacing_den / last) >> r & ~uint32_t{1};
    if (d < 6)
        return SI5351_FREQUENCY_RANGE;
    // d as the 16 bits that si5351_rule_tone_ratios takes, so that tone 0's VCO here is the
    // same product as there.
    const uint32_t d_r = static_cast<uint32_t>(static_cast<uint16_t>(d)) << r;
    if (d_r * first < vco_low * spacing_den)
        return SI5351_FREQUENCY_SPAN;
    return si5351_rule_tone_ratios(plan, static_cast<uint16_t>(d), r, count, true, xtal_millihz,
                                   tone0_millihz, spacing_num, spacing_den);
}

SI5351_RULE si5351_planned si5351_rule_plan_tones(uint64_t xtal_millihz, uint64_t tone0_millihz,
                                                  uint16_t spacing_num, uint16_t spacing_den,
                                                  uint8_t count)
{
    si5351_planned planned{};
    planned.refusal = si5351_rule_plan(xtal_millihz, tone0_millihz, spacing_num, spacing_den,
                                       count, planned.plan);
    return planned;
}

// Whether a refusal of si5351_rule_plan_tones is about the tones' frequencies, or about the
// crystal, so that a program can name the setting behind it; the others are about the tone
// count and spacing.
SI5351_RULE bool si5351_rule_about_frequency(si5351_refusal r)
{
    return r == SI5351_FREQUENCY_RANGE || r == SI5351_FREQUENCY_SPAN;
}

SI5351_RULE bool si5351_rule_about_crystal(si5351_refusal r)
{
    return r == SI5351_CRYSTAL_NONE || r == SI5351_CRYSTAL_RATIO;
}

// The refusal that a program names its dial frequency for, its crystal for (the crystal's range
// first, then the plan's refusals about the crystal), and that of the tones themselves (their
// count and spacing, which the protocol fixes): SI5351_ACCEPTED for the others, so that one
// refused setting gives one refusal.
SI5351_RULE si5351_refusal si5351_rule_dial_refusal(si5351_refusal plan)
{
    return si5351_rule_about_frequency(plan) ? plan : SI5351_ACCEPTED;
}

SI5351_RULE si5351_refusal si5351_rule_crystal_refusal(si5351_refusal range, si5351_refusal plan)
{
    return range != SI5351_ACCEPTED           ? range
           : si5351_rule_about_crystal(plan) ? plan
                                              : SI5351_ACCEPTED;
}

SI5351_RULE si5351_refusal si5351_rule_tones_refusal(si5351_refusal plan)
{
    return si5351_rule_about_frequency(plan) || si5351_rule_about_crystal(plan) ? SI5351_ACCEPTED
                                                                                 : plan;
}

SI5351_RULE si5351_refusal si5351_rule_drive(int drive_ma)
{
    return drive_ma == 2 || drive_ma == 4 || drive_ma == 6 || drive_ma == 8 ? SI5351_ACCEPTED
                                                                            : SI5351_DRIVE;
}

SI5351_RULE si5351_refusal si5351_rule_load(int load_pf)
{
    return load_pf == 6 || load_pf == 8 || load_pf == 10 ? SI5351_ACCEPTED : SI5351_LOAD;
}

SI5351_RULE si5351_write si5351_rule_write(uint8_t reg, uint8_t value)
{
    return si5351_write{reg, 1, {value, 0, 0, 0, 0, 0, 0, 0}};
}

SI5351_RULE si5351_write si5351_rule_block_write(uint8_t reg, const uint8_t *block)
{
    return si5351_write{
        reg, 8, {block[0], block[1], block[2], block[3], block[4], block[5], block[6], block[7]}};
}

// Sets w to count bytes of data for registers reg on: the bytes of si5351_rule_write or
// si5351_rule_block_write, made in place. Out of line, so that on a small core the start-up
// sequence is seven calls rather than seven writes built and copied.
SI5351_OUTLINE SI5351_RULE void si5351_rule_put(si5351_write &w, uint8_t reg, uint8_t count,
                                                const uint8_t *data)
{
    w.reg = reg;
    w.count = count;
    for (uint8_t i = 0; i < 8; ++i)
        w.data[i] = i < count ? data[i] : 0;
}

// The start-up writes for plan into writes, when drive_ma and load_pf are accepted; writes
// is left alone otherwise. si5351_startup fills its caller's array with it directly.
SI5351_RULE si5351_refusal si5351_rule_startup_into(const si5351_tone_plan &plan, int drive_ma,
                                                    int load_pf, si5351_write *writes)
{
    si5351_refusal refusal = si5351_rule_drive(drive_ma);
    if (refusal == SI5351_ACCEPTED)
        refusal = si5351_rule_load(load_pf);
    if (refusal != SI5351_ACCEPTED)
        return refusal;
    // Register 183: the load in bits 7:6 (01 6 pF, 10 8 pF, 11 10 pF) over the bits 5:0
    // that must be written as 010010.
    const uint8_t load = static_cast<uint8_t>((load_pf / 2 - 2) << 6 | 0x12);
    // Register 16: powered up (bit 7 clear), integer mode (bit 6), PLL A (bit 5 clear), not
    // inverted (bit 4 clear), multisynth 0 as the source (bits 3:2 = 11), and the drive in
    // bits 1:0 (00 2 mA to 11 8 mA).
    const uint8_t control = static_cast<uint8_t>(0x40 | 0x0C | (drive_ma / 2 - 1));
    // The writes of one byte, each its register and value, by one loop; the last of them
    // comes after the two blocks.
    const uint8_t single[5][2] = {{SI5351_OUTPUT_ENABLE, SI5351_OUTPUTS_OFF},
                                  {SI5351_SPREAD_SPECTRUM, 0x00},
                                  {SI5351_CRYSTAL_LOAD, load},
                                  {SI5351_CLK0_CONTROL, control},
                                  {SI5351_PLL_RESET, SI5351_RESET_PLLA}};
    for (uint8_t i = 0; i < 5; ++i)
        si5351_rule_put(writes[i < 4 ? i : 6], single[i][0], 1, &single[i][1]);
    si5351_rule_put(writes[4], SI5351_MULTISYNTH0, 8, plan.multisynth_registers);
    si5351_rule_put(writes[5], SI5351_PLLA, 8, plan.pll_registers[0]);
    return SI5351_ACCEPTED;
}

SI5351_RULE si5351_startup_writes si5351_rule_startup(const si5351_tone_plan &plan, int drive_ma,
                                                      int load_pf)
{
    si5351_startup_writes startup{};
    startup.refusal = si5351_rule_startup_into(plan, drive_ma, load_pf, startup.writes);
    return startup;
}

#undef SI5351_RULE
#undef SI5351_OUTLINE

#endif
