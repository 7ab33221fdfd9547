#include "radio.h"

#include "report.h"
#include "serial.h"
#include "twi.h"

#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <avr/pgmspace.h>
#include <stddef.h>
#include <string.h>

namespace {

// CLK2, for the crystal's measurement, from PLL B and multisynth 2: register 18 powered,
// multisynth 2 in integer mode from PLL B, not inverted, multisynth 2 as the source, 2 mA; PLL
// B's and multisynth 2's blocks; and PLL B reset. Register 3 then turns it on alone.
constexpr uint8_t CLK2_CONTROL = 18;
constexpr uint8_t CLK2_CONTROL_VALUE = 0x40 | 0x20 | 0x0C;
constexpr uint8_t MULTISYNTH2 = 58;
constexpr uint8_t RESET_PLLB = 0x80;
constexpr uint8_t CLK2_ON = 0xFB;

// The symbols, four to a byte, symbol k in bits 2 (k mod 4) and up of byte k / 4.
uint8_t symbols[(WSPR_SYMBOL_COUNT + 3) / 4];
// The callsign aligned to its six positions for radio_encode, kept here rather than on the
// stack, which spares the call a frame (measured).
char aligned_call[6];
// The plan, and while the symbols are encoded the coded bits, which keep the stack below the
// SRAM that is left: radio_encode leaves no plan, and radio_plan follows it.
union {
    si5351_tone_plan plan;
    uint8_t coded[WSPR_SYMBOL_COUNT];
} work;
// CLK2's multisynth 2 and PLL B blocks for the nominal crystal, in the order that a plan holds
// its multisynth's block and tone 0's PLL block, so that they are taken in one copy.
uint8_t clk2_registers[2][8];
static_assert(offsetof(si5351_tone_plan, pll_registers)
                  == offsetof(si5351_tone_plan, multisynth_registers) + 8,
              "a plan's multisynth block followed by tone 0's PLL block");
bool clk2_planned;
bool planned;
// What the tones are planned with: tone 0 and the crystal in mHz, the nominal crystal and
// CLK0's drive. Kept together, so that a plan taken is one copy.
struct plan_inputs {
    uint64_t tone0_millihz;
    uint64_t crystal_millihz;
    uint32_t xtal_hz;
    uint8_t drive_ma;
};
plan_inputs planned_with;
// What the chip's start-up writes beside the tones, as it was last set up: to tell when the
// plan needs the chip set up again. Compared whole, by memcmp, which cppcheck does not follow.
struct chip_setup {
    uint16_t multisynth;  // cppcheck-suppress unusedStructMember
    uint8_t r_div;        // cppcheck-suppress unusedStructMember
    uint8_t drive_ma;     // cppcheck-suppress unusedStructMember
    uint32_t xtal_hz;     // cppcheck-suppress unusedStructMember
    bool clk2;
};
chip_setup chip;
bool ready;
bool clk2_on;

bool write_chip(uint8_t reg, const uint8_t *data, uint8_t count)
{
    return twi_write(SI5351_I2C_ADDRESS, reg, data, count) == TWI_DONE;
}

// A single byte's write sends it from a byte of its own rather than the stack, which spares
// the call a frame (measured).
uint8_t one_byte;
bool write_one(uint8_t reg, uint8_t value)
{
    one_byte = value;
    return write_chip(reg, &one_byte, 1);
}

// Not inlined: its 162 channel symbols on the stack cost radio_encode about 150 bytes more
// than the call (measured).
__attribute__((noinline)) void encode(uint64_t message)
{
    uint8_t channel[WSPR_SYMBOL_COUNT];
    wspr_fec(message, work.coded);
    wspr_interleave(work.coded, channel);
    wspr_add_sync(channel);
    // From the last symbol down, each shifted in below the ones after it, a byte stored at
    // each fourth: the last byte holds two, with zeros above them.
    uint8_t packed = 0;
    const uint8_t *symbol = channel + WSPR_SYMBOL_COUNT;
    uint8_t *byte = symbols + sizeof symbols;
    for (uint8_t k = WSPR_SYMBOL_COUNT; k-- != 0;) {
        packed = static_cast<uint8_t>(packed << 2 | *--symbol);
        if (k % 4 == 0)
            *--byte = packed;
    }
}

bool start_clk2()
{
    return clk2_planned && write_one(CLK2_CONTROL, CLK2_CONTROL_VALUE)
           && write_chip(SI5351_PLLB, clk2_registers[1], 8)
           && write_chip(MULTISYNTH2, clk2_registers[0], 8)
           && write_one(SI5351_PLL_RESET, RESET_PLLB);
}

// The setup that the plan and with_clk2 ask of the chip.
chip_setup setup_for(bool with_clk2)
{
    const chip_setup setup = {work.plan.multisynth, work.plan.r_div, planned_with.drive_ma,
                              planned_with.xtal_hz, with_clk2};
    return setup;
}

}  // namespace

const char radio_silent[] PROGMEM = "Si5351 not answering at 0x60";

void radio_print_state()
{
    print_line_P(radio_ready() ? PSTR("Si5351 ready") : radio_silent);
}

bool radio_encode(const beacon_settings &settings, const char *locator)
{
    if (wspr_align_call(settings.call, aligned_call) != WSPR_ACCEPTED)
        return false;
    encode(wspr_message(aligned_call, locator, settings.power));
    planned = false;
    return true;
}

// Not inlined: its copies of the 64-bit arithmetic cost more than the call (measured).
__attribute__((noinline)) bool radio_plan(const beacon_settings &settings, uint8_t band,
                                          uint16_t offset, int32_t ppb, uint32_t cal_clock_hz)
{
    // CLK2 at cal_clock_hz from the nominal crystal: PLL B and multisynth 2 planned as a single
    // tone, in the tones' plan before the tones take it. The nearest fraction puts it within a
    // part in 10^12 of its frequency, far below the ppb that a gate resolves.
    if (!clk2_planned || settings.xtal_hz != planned_with.xtal_hz) {
        clk2_planned = si5351_plan_tones(uint64_t{settings.xtal_hz} * 1000,
                                         uint64_t{cal_clock_hz} * 1000, 1, 1, 1, &work.plan)
                       == SI5351_ACCEPTED;
        memcpy(clk2_registers,
               reinterpret_cast<const uint8_t *>(&work.plan)
                   + offsetof(si5351_tone_plan, multisynth_registers),
               sizeof clk2_registers);
        planned = false;
    }
    const plan_inputs inputs = {wspr_tone0_millihz(beacon_band_dial(band), offset),
                                si5351_corrected_crystal(settings.xtal_hz, ppb), settings.xtal_hz,
                                settings.drive_ma};
    if (si5351_plan_tones(inputs.crystal_millihz, inputs.tone0_millihz, WSPR_TONE_SPACING_NUM,
                          WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT, &work.plan)
        != SI5351_ACCEPTED)
        return false;
    // The plan is whole again (CLK2's took it meanwhile).
    planned = true;
    planned_with = inputs;
    return true;
}

bool radio_start(const radio_build &build, bool with_clk2, bool always)
{
    const chip_setup wanted = setup_for(with_clk2);
    if (!always && ready && memcmp(&wanted, &chip, sizeof chip) == 0)
        return false;
    si5351_write writes[SI5351_STARTUP_WRITES];
    clk2_on = false;
    ready = planned
            && si5351_startup(&work.plan, planned_with.drive_ma, build.load_pf, writes)
                   == SI5351_ACCEPTED;
    for (uint8_t i = 0; ready && i < SI5351_STARTUP_WRITES; ++i)
        ready = write_chip(writes[i].reg, writes[i].data, writes[i].count);
    if (ready && with_clk2)
        ready = start_clk2();
    chip = wanted;
    return true;
}

bool radio_ready()
{
    return ready;
}

void radio_lost()
{
    ready = false;
    clk2_on = false;
}

bool radio_clk0(bool on)
{
    return write_one(SI5351_OUTPUT_ENABLE, on ? SI5351_CLK0_ON : SI5351_OUTPUTS_OFF);
}

bool radio_tone(uint8_t k)
{
    return write_chip(SI5351_PLLA, work.plan.pll_registers[k], 8);
}

uint8_t radio_symbol(uint8_t k)
{
    return symbols[k / 4] >> 2 * (k % 4) & 3;
}

void radio_clk2(bool on)
{
    if (on == clk2_on)
        return;
    clk2_on = on && chip.clk2 && write_one(SI5351_OUTPUT_ENABLE, CLK2_ON);
    if (!on)
        write_one(SI5351_OUTPUT_ENABLE, SI5351_OUTPUTS_OFF);
}

bool radio_clk2_on()
{
    return clk2_on;
}

bool radio_carrier(bool on)
{
    if (!on)
        return radio_clk0(false);
    return radio_tone(0) && radio_clk0(true);
}

uint64_t radio_tone0_millihz()
{
    return planned_with.tone0_millihz;
}


void radio_print_ratios()
{
    serial_print_P(PSTR("PLL A"));
    const si5351_fraction *ratio = work.plan.pll;
    for (uint8_t k = work.plan.count; k != 0; --k, ++ratio) {
        serial_put(' ');
        serial_print_uint(ratio->a);
        serial_put('+');
        serial_print_uint(ratio->b);
        serial_put('/');
        serial_print_uint(ratio->c);
    }
    print_line_end();
}

void radio_print_plan()
{
    serial_print_P(PSTR("tone 0 "));
    print_millihertz(planned_with.tone0_millihz);
    serial_print_P(PSTR(" Hz, crystal "));
    print_millihertz(planned_with.crystal_millihz);
    serial_print_P(PSTR(" Hz, CLK0 = PLL A / "));
    serial_print_uint(work.plan.multisynth);
    serial_print_P(PSTR(" / "));
    serial_print_uint(1u << work.plan.r_div);
    serial_print_P(report_comma);
    radio_print_ratios();
}
