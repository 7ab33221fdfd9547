/* Si5351 clock generator: the divider fractions and register values that put a set of
   evenly spaced tones on one output, each as close to its target as the chip's 20-bit
   fractions allow.

     struct si5351_tone_plan plan;
     if (si5351_plan_tones(25000000000, 14097097803, 375, 256, 4, &plan) == SI5351_ACCEPTED)
         ... write plan.pll_registers[k] to registers 26-33 to send tone k ...

   Tone k is output by CLK0 from multisynth 0, with the integer divide plan.multisynth and
   the R divider 2^plan.r_div, both fixed for the whole plan; PLL A runs at crystal times
   plan.pll[k]. Changing tone rewrites only PLL A's eight registers and needs no PLL reset.

   Frequencies are in millihertz. Every function keeps no state, allocates nothing, uses no
   floating point and writes only the caller's buffers, so all of them are re-entrant. The
   header reads as C11 and as C++11 and later; the functions have C linkage. C++14 code can
   apply the same rules while it compiles with si5351/plan.h. */
#ifndef SI5351_SI5351_H
#define SI5351_SI5351_H

#include <stdint.h>

#ifdef __AVR__
#define SI5351_PROGMEM __attribute__((__progmem__))
#else
#define SI5351_PROGMEM
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* The largest denominator c of a divider fraction: its register field has 20 bits. */
    SI5351_MAX_DENOMINATOR = 1048575,
    /* The most tones one plan holds. */
    SI5351_MAX_TONES = 8,
    /* Writes in the start-up sequence of si5351_startup. */
    SI5351_STARTUP_WRITES = 7
};

/* The chip's 7-bit I2C address and the registers that a tone plan writes. */
enum {
    SI5351_I2C_ADDRESS = 0x60,
    SI5351_OUTPUT_ENABLE = 3,        /* bit n set turns CLKn off */
    SI5351_CLK0_CONTROL = 16,
    SI5351_PLLA = 26,                /* PLL A's feedback divider, registers 26-33 */
    SI5351_PLLB = 34,                /* PLL B's, registers 34-41 */
    SI5351_MULTISYNTH0 = 42,         /* multisynth n at 42 + 8n, eight registers each */
    SI5351_SPREAD_SPECTRUM = 149,
    SI5351_PLL_RESET = 177,
    SI5351_CRYSTAL_LOAD = 183
};

/* Values written to SI5351_OUTPUT_ENABLE and SI5351_PLL_RESET. */
enum {
    SI5351_OUTPUTS_OFF = 0xFF,
    SI5351_CLK0_ON = 0xFE,
    SI5351_RESET_PLLA = 0x20
};

/* The divide ratio a + b / c, with 1 <= c <= SI5351_MAX_DENOMINATOR and b < c. */
struct si5351_fraction {
    uint32_t a, b, c;
};

/* The three register parameters of a divider fraction. */
struct si5351_params {
    uint32_t p1, p2, p3;
};

struct si5351_tone_plan {
    uint16_t multisynth;    /* output multisynth divide d, an even integer */
    uint8_t r_div;          /* R divider code: R = 2^r_div, 0 to 7 */
    uint8_t count;
    struct si5351_fraction pll[SI5351_MAX_TONES];     /* PLL feedback ratio of tone k */
    uint8_t multisynth_registers[8];                  /* for registers 42-49 */
    uint8_t pll_registers[SI5351_MAX_TONES][8];       /* for registers 26-33 */
};

/* One I2C write: count bytes to registers reg, reg + 1, ... (the chip's address counter
   steps by itself). */
struct si5351_write {
    uint8_t reg;
    uint8_t count;
    uint8_t data[8];
};

/* Why a plan or a setting cannot work on the chip: each refusal's code and its reason,
   which names the field first. The functions return SI5351_ACCEPTED (0) or one of these
   codes, numbered from 1 in this order; new codes join at the end, so that each keeps its
   number. */
#define SI5351_REFUSALS(X)                                                                   \
    X(SI5351_TONE_COUNT, "tones: must be 1 to 8")                                            \
    X(SI5351_TONE_SPACING, "tones: the spacing's denominator must not be 0")                 \
    X(SI5351_CRYSTAL_NONE, "crystal: must not be 0")                                         \
    X(SI5351_CRYSTAL_RATIO, "crystal: puts a PLL feedback ratio outside 15 to 90")           \
    X(SI5351_FREQUENCY_RANGE, "frequency: the chip puts out 3906.25 Hz to 150 MHz")          \
    X(SI5351_FREQUENCY_SPAN, "frequency: the tones lie too far apart for one output divider") \
    X(SI5351_DRIVE, "drive: must be 2, 4, 6 or 8 mA")                                        \
    X(SI5351_LOAD, "load: must be 6, 8 or 10 pF")                                            \
    X(SI5351_CRYSTAL_RANGE, "crystal: the chip takes 25 to 27 MHz")                          \
    X(SI5351_CRYSTAL_CORRECTION, "crystal correction: must be within 100 ppm, +-100000 ppb")

#define SI5351_REFUSAL_CODE(code, reason) code,
enum si5351_refusal { SI5351_ACCEPTED = 0, SI5351_REFUSALS(SI5351_REFUSAL_CODE) };
#undef SI5351_REFUSAL_CODE

/* The a + b / c nearest to num / den among all fractions with 1 <= c <=
   SI5351_MAX_DENOMINATOR and 0 <= b < c; of two equally near, either. Needs den > 0,
   num and den below 2^63 and num / den below 2^32; exact, in 64-bit integers. */
struct si5351_fraction si5351_best_fraction(uint64_t num, uint64_t den);

/* num / den as a + b / c with the given denominator c (at least 1): a the integer quotient,
   b the fractional part times c, rounded down. Same bounds on num and den as above. */
struct si5351_fraction si5351_floor_fraction(uint64_t num, uint64_t den, uint32_t c);

/* The register parameters of f: with q = floor(128 b / c), P1 = 128 a + q - 512,
   P2 = 128 b - c q and P3 = c, in unsigned 32-bit arithmetic that wraps (P1 does for
   a < 4). f.c must not be 0. */
struct si5351_params si5351_params_of(struct si5351_fraction f);

/* Writes the eight register bytes of divider f to block, in register order: P3[15:8],
   P3[7:0], P1[17:16] with r_div (0 to 7) in bits 6:4, P1[15:8], P1[7:0], P3[19:16] and
   P2[19:16], P2[15:8], P2[7:0]. A PLL's block takes r_div 0. */
void si5351_register_block(struct si5351_fraction f, uint8_t r_div, uint8_t block[8]);

/* The crystals the chip takes, in Hz, and the largest correction of one that
   si5351_check_crystal_correction accepts, in parts per billion (100 ppm). */
#define SI5351_CRYSTAL_LOWEST_HZ 25000000UL
#define SI5351_CRYSTAL_HIGHEST_HZ 27000000UL
#define SI5351_CORRECTION_LIMIT_PPB 100000L

/* SI5351_ACCEPTED for a crystal of 25 to 27 MHz, the chip's range, or SI5351_CRYSTAL_RANGE.
   A firmware that takes its crystal at run time checks it here; si5351_plan_tones itself
   plans from any reference. */
enum si5351_refusal si5351_check_crystal(uint32_t xtal_hz);

/* SI5351_ACCEPTED for a measured crystal error of ppb parts per billion within 100 ppm
   (-100000 to 100000), or SI5351_CRYSTAL_CORRECTION. */
enum si5351_refusal si5351_check_crystal_correction(int32_t ppb);

/* The crystal xtal_hz corrected by its measured error of ppb parts per billion, in mHz:
   xtal_hz * 1000 + xtal_hz * ppb / 10^6, rounded to the nearest (halves away from 0);
   0 when the correction leaves nothing. */
uint64_t si5351_corrected_crystal(uint32_t xtal_hz, int32_t ppb);

/* Plans count tones on CLK0: tone k at tone0_millihz + k * spacing_num / spacing_den Hz,
   from a crystal of xtal_millihz. R is the smallest power of 2 up to 128 that lifts tone 0
   to 500 kHz; the multisynth divide d the largest even integer that keeps the highest
   tone's VCO, d * R * f, at most 900 MHz, and tone 0's VCO must reach 600 MHz with d at
   least 6; tone k's PLL ratio is si5351_best_fraction of d * R * f_k / crystal, within 15
   to 90. Returns SI5351_ACCEPTED and fills *plan (entries past count are 0), or returns
   the refusal and leaves *plan alone. Any inputs are safe; exact for crystals below 2^40
   mHz, as every crystal the PLL takes is. */
enum si5351_refusal si5351_plan_tones(uint64_t xtal_millihz, uint64_t tone0_millihz,
                                      uint16_t spacing_num, uint16_t spacing_den,
                                      uint8_t count, struct si5351_tone_plan *plan);

/* Plans the tones of plan anew from a crystal of xtal_millihz, as for a crystal measured after
   si5351_plan_tones made plan for these same tones (tone0_millihz and the spacing): plan's
   multisynth divide and R stay, and each tone's PLL ratio is the nearest fraction, as
   si5351_plan_tones takes it, within 15 to 90. Returns SI5351_ACCEPTED with plan->pll and
   plan->pll_registers updated, or the refusal, and plan is then untouched. */
enum si5351_refusal si5351_retune(struct si5351_tone_plan *plan, uint64_t xtal_millihz,
                                  uint64_t tone0_millihz, uint16_t spacing_num,
                                  uint16_t spacing_den);

/* The writes that set the chip up for plan with CLK0 off, in order: 3=FF (outputs off),
   149=00 (no spread spectrum), 183 (crystal load of load_pf: 6, 8 or 10 pF), 16 (CLK0 on
   multisynth 0 in integer mode, from PLL A, driving drive_ma: 2, 4, 6 or 8 mA),
   registers 42-49, tone 0's registers 26-33, and 177=20 (PLL A reset, once). Fills writes
   and returns SI5351_ACCEPTED, or returns SI5351_DRIVE or SI5351_LOAD and writes nothing.
   A transmission then writes 3=FE, tone blocks to 26-33, and 3=FF. */
enum si5351_refusal si5351_startup(const struct si5351_tone_plan *plan, int drive_ma,
                                   int load_pf,
                                   struct si5351_write writes[SI5351_STARTUP_WRITES]);

/* The reason for refusal, such as "crystal: must not be 0", or "" for SI5351_ACCEPTED and
   for any value that is no refusal. A static string; on AVR it is in program memory, to be
   read with pgm_read_byte or printed with printf_P's "%S". */
const char *si5351_reason(enum si5351_refusal refusal);

#ifdef __cplusplus
}
#endif

#endif
