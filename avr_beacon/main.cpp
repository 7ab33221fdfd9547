// A WSPR beacon: an ATmega328P at 16 MHz (Arduino Uno or Nano) keying CLK0 of a Si5351 clock
// generator on I2C, bare metal on avr-libc.
//
// At reset it encodes the station's 162 symbols, plans the four tones and sets the Si5351 up
// with CLK0 off. It keeps UTC from a GPS receiver (NMEA into RXD, the 1PPS on D8) or a DS3231
// real-time clock (on I2C, its 1 Hz output on D8), or keeps a clock of its own that a falling
// edge on D2 marks at even minutes. A transmission starts at second 1 of every minute whose
// count is a multiple of TX_EVERY_MINUTES: CLK0 on, PLL A set to each symbol's tone at that
// symbol's time, and CLK0 off 110.592 s later. With a GPS receiver it can also measure the
// Si5351's crystal against the pulses and correct every tone, and take its locator from the
// fix. The LED on D13 is lit while it transmits and blinks on a fault; the UART (9600 baud)
// says what it does and, but with a GPS receiver on RXD, takes commands.
#include "clock.h"
#include "crystal.h"
#include "serial.h"
#include "twi.h"

#include "si5351/plan.h"
#include "si5351/si5351.h"
#include "utc/utc.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <string.h>

// The beacon's settings: put your own here and rebuild. A setting that cannot work stops the
// build with its name and the reason.
//
// The station: the callsign as it is spelled, a locator of four or six characters and the power
// in dBm, 0 to 60 and ending in 0, 3 or 7.
constexpr char CALLSIGN[] = "QA7XYZ";
constexpr char LOCATOR[] = "JN39WE";
constexpr int POWER_DBM = 27;
// The transmitter; the README says how to measure the crystal's error.
constexpr uint32_t DIAL_HZ = 14095600;      // the band's dial frequency, as receivers report it
constexpr int AUDIO_OFFSET_HZ = 1500;       // the signal's centre above the dial: 1400 to 1600
constexpr uint32_t XTAL_HZ = 25000000;      // the crystal's nominal frequency: 25 to 27 MHz
constexpr int32_t XTAL_CORRECTION_PPB = 0;  // its measured error, in parts per billion: +-100000
constexpr int DRIVE_MA = 8;                 // CLK0's drive: 2, 4, 6 or 8 mA
constexpr int LOAD_PF = 10;                 // the crystal's load: 6, 8 or 10 pF
// Minutes from one transmission to the next, even, 2 to 60; WSPR etiquette is to use about one
// slot in five.
constexpr int TX_EVERY_MINUTES = 10;
// Where the time comes from; the README says how to wire each.
enum class TimeSource : uint8_t {
    even_minute_edge,  // a falling edge on D2 at even minutes; power up at one to begin
    gps,               // a GPS receiver: NMEA into D0 at 9600 baud, its 1PPS to D8
    rtc                // a DS3231 on I2C, its SQW to D8, set with a "time" line on the UART
};
constexpr TimeSource TIME_SOURCE = TimeSource::gps;
// With GPS or RTC: minutes that slots are still sent on the beacon's own clock after the last
// second the source confirmed, 0 to 60.
constexpr int HOLDOVER_MINUTES = 10;
// With GPS: send the 4-character square of the receiver's position; LOCATOR is then only a
// placeholder.
constexpr bool LOCATOR_FROM_GPS = false;
// With GPS: measure the Si5351's crystal against the 1PPS, counting CLK2 on D4, and correct
// every tone by it; XTAL_CORRECTION_PPB is used until a measurement is good.
constexpr bool CALIBRATE_FROM_GPS = true;
constexpr uint32_t CAL_CLOCK_HZ = 4000000;  // CLK2's frequency: 100 kHz to 4 MHz

// The checks of the settings, evaluated while this file compiles.
// Each rule is the libraries' own. For each setting, one assertion per refusal, which fails
// with the setting's name and that refusal's reason: a refused setting stops the build with
// one error, whose first line is that message, reported at the setting's line below.
constexpr wspr_aligned_call ALIGNED = wspr_rule_align_call(CALLSIGN);
constexpr wspr_refusal LOCATOR_REFUSAL = wspr_rule_locator(LOCATOR);
constexpr wspr_refusal POWER_REFUSAL = wspr_rule_power(POWER_DBM);
constexpr wspr_refusal OFFSET_REFUSAL = wspr_rule_audio_offset(AUDIO_OFFSET_HZ);
constexpr si5351_refusal XTAL_RANGE_REFUSAL = si5351_rule_crystal(XTAL_HZ);
constexpr si5351_refusal CORRECTION_REFUSAL = si5351_rule_crystal_correction(XTAL_CORRECTION_PPB);
constexpr si5351_refusal DRIVE_REFUSAL = si5351_rule_drive(DRIVE_MA);
constexpr si5351_refusal LOAD_REFUSAL = si5351_rule_load(LOAD_PF);
constexpr uint32_t CRYSTAL_HZ = si5351_rule_crystal_to_plan(XTAL_HZ);
constexpr uint64_t CRYSTAL_MILLIHZ =
    si5351_rule_corrected_crystal(CRYSTAL_HZ, si5351_rule_correction_to_plan(XTAL_CORRECTION_PPB));
constexpr uint64_t TONE0_MILLIHZ =
    wspr_rule_tone0_millihz(DIAL_HZ, static_cast<uint16_t>(AUDIO_OFFSET_HZ));
constexpr si5351_planned PLANNED =
    si5351_rule_plan_tones(CRYSTAL_MILLIHZ, TONE0_MILLIHZ, WSPR_TONE_SPACING_NUM,
                           WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT);
constexpr si5351_refusal PLAN_REFUSAL = PLANNED.refusal;
constexpr si5351_startup_writes STARTUP = si5351_rule_startup(PLANNED.plan, DRIVE_MA, LOAD_PF);
constexpr si5351_refusal DIAL_REFUSAL = si5351_rule_dial_refusal(PLAN_REFUSAL);
constexpr si5351_refusal XTAL_REFUSAL = si5351_rule_crystal_refusal(XTAL_RANGE_REFUSAL, PLAN_REFUSAL);
constexpr si5351_refusal TONES_REFUSAL = si5351_rule_tones_refusal(PLAN_REFUSAL);

// The assertions call these rather than compare, so that GCC reports a failed one with its
// reason alone, and no note on the values that the comparison reduced to.
constexpr bool other_than(int refusal, int code)
{
    return refusal != code;
}
constexpr bool within(int value, int lowest, int highest)
{
    return value >= lowest && value <= highest;
}
constexpr bool interval_accepted(int minutes)
{
    return within(minutes, 2, 60) && minutes % 2 == 0;
}
constexpr bool needs_gps(bool asked)
{
    return !asked || TIME_SOURCE == TimeSource::gps;
}

#define REFUSE_CALLSIGN(code, reason) \
    static_assert(other_than(ALIGNED.refusal, code), "CALLSIGN: " reason);
#define REFUSE_LOCATOR(code, reason) \
    static_assert(other_than(LOCATOR_REFUSAL, code), "LOCATOR: " reason);
#define REFUSE_POWER(code, reason) \
    static_assert(other_than(POWER_REFUSAL, code), "POWER_DBM: " reason);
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
WSPR_REFUSALS(REFUSE_CALLSIGN)
WSPR_REFUSALS(REFUSE_LOCATOR)
WSPR_REFUSALS(REFUSE_POWER)
WSPR_REFUSALS(REFUSE_OFFSET)
SI5351_REFUSALS(REFUSE_DIAL)
SI5351_REFUSALS(REFUSE_CRYSTAL)
SI5351_REFUSALS(REFUSE_CORRECTION)
SI5351_REFUSALS(REFUSE_TONES)
SI5351_REFUSALS(REFUSE_DRIVE)
SI5351_REFUSALS(REFUSE_LOAD)
#undef REFUSE_CALLSIGN
#undef REFUSE_LOCATOR
#undef REFUSE_POWER
#undef REFUSE_OFFSET
#undef REFUSE_DIAL
#undef REFUSE_CRYSTAL
#undef REFUSE_CORRECTION
#undef REFUSE_TONES
#undef REFUSE_DRIVE
#undef REFUSE_LOAD

static_assert(interval_accepted(TX_EVERY_MINUTES),
              "TX_EVERY_MINUTES: must be an even number of minutes from 2 to 60");
static_assert(within(HOLDOVER_MINUTES, 0, 60), "HOLDOVER_MINUTES: must be 0 to 60 minutes");
static_assert(needs_gps(LOCATOR_FROM_GPS), "LOCATOR_FROM_GPS: needs TIME_SOURCE gps");
static_assert(needs_gps(CALIBRATE_FROM_GPS), "CALIBRATE_FROM_GPS: needs TIME_SOURCE gps");

// CLK2 for the crystal's measurement: PLL B and multisynth 2 planned as a single tone, which
// must come out exactly at CAL_CLOCK_HZ from the nominal crystal, so that a gate's count
// compares with its seconds in whole numbers.
constexpr bool CAL_CLOCK_IN_RANGE = CAL_CLOCK_HZ >= 100000 && CAL_CLOCK_HZ <= 4000000;
constexpr si5351_planned CLK2_PLANNED =
    si5351_rule_plan_tones(uint64_t{CRYSTAL_HZ} * 1000, uint64_t{CAL_CLOCK_HZ} * 1000, 1, 1, 1);
constexpr bool exact_clk2(const si5351_planned &p)
{
    return p.refusal == SI5351_ACCEPTED
           && (uint64_t{p.plan.pll[0].a} * p.plan.pll[0].c + p.plan.pll[0].b) * CRYSTAL_HZ
                  == (uint64_t{CAL_CLOCK_HZ} * p.plan.pll[0].c * p.plan.multisynth
                      << p.plan.r_div);
}
static_assert(!CALIBRATE_FROM_GPS || CAL_CLOCK_IN_RANGE,
              "CAL_CLOCK_HZ: must be 100 kHz to 4 MHz, which Timer0 counts on T0 (at most "
              "F_CPU / 2.5)");
static_assert(!CALIBRATE_FROM_GPS || !CAL_CLOCK_IN_RANGE || exact_clk2(CLK2_PLANNED),
              "CAL_CLOCK_HZ: CLK2 cannot be made exactly from XTAL_HZ: take a rounder frequency");

namespace {

constexpr bool UTC_SOURCE = TIME_SOURCE != TimeSource::even_minute_edge;
// The UART's receiver takes commands unless a GPS receiver's sentences come in on it.
constexpr bool COMMANDS = TIME_SOURCE != TimeSource::gps;
constexpr bool CALIBRATING = CALIBRATE_FROM_GPS && TIME_SOURCE == TimeSource::gps;
// Kept above 0 for a refused TX_EVERY_MINUTES too, so that its refusal is the build's one
// error, with no division by zero after it.
constexpr uint8_t SLOT_MINUTES = TX_EVERY_MINUTES >= 2 ? TX_EVERY_MINUTES : 2;
constexpr uint32_t HOLDOVER_SECONDS = HOLDOVER_MINUTES * 60u;
// A transmission that the loop reaches later than this after its second 1 is left out: its
// symbols could no longer start on time.
constexpr int32_t LATE_LIMIT_TICKS = TICKS_PER_SECOND / 2000;
// When a slot is prepared, before its second 1: the locator taken, the crystal's gate closed
// and the tones planned again, CLK2 off.
constexpr uint32_t PREPARE_NUM = 800, PREPARE_DEN = 1000;
// Gates that resolve the crystal to 0.05 ppm or better (one count in 2 * 10^7), and at most
// about two minutes, so that a drifting crystal is followed.
constexpr uint16_t GATE_SHORTEST = static_cast<uint16_t>((20000000 + CAL_CLOCK_HZ - 1) / CAL_CLOCK_HZ);
constexpr uint16_t GATE_LONGEST = GATE_SHORTEST > 128 ? GATE_SHORTEST : 128;
// An edge on D2 this soon after the one before it comes from no even-minute source.
constexpr uint32_t EDGE_SPACING_TICKS = 90 * TICKS_PER_SECOND;
// An edge this far from an even minute of a running clock marks none.
constexpr uint8_t EDGE_WINDOW_SECONDS = 15;

// What a reset leaves, in .noinit, which the C start-up code leaves alone: MCUSR as at_reset
// found it, and a mark that the beacon was running, which power leaves random and any other
// reset keeps.
constexpr uint32_t RUNNING = 0x5EA3C0DEu;
uint8_t reset_flags __attribute__((section(".noinit")));
uint32_t running_mark __attribute__((section(".noinit")));

uint8_t symbols[WSPR_SYMBOL_COUNT];
uint8_t tone_registers[WSPR_TONE_COUNT][8];  // tone 0's also goes in the start-up writes
bool chip_ready;
uint32_t chip_tried;  // when the chip's start-up was last tried, and in which even minute
uint32_t chip_tried_even;

// The time: UTC from a source, or seconds from reset (or from the first sync edge after a
// reset at an unknown time) in the even-minute mode; the start of the last slot sent or let
// pass.
utc_clock clock;
uint32_t last_slot;
bool have_last_slot;
bool prepared;  // the next slot is prepared
bool transmitting;
bool abort_transmission;

// How the source fares, for the reports: live while it confirms seconds.
bool source_live;
bool source_expired;
uint32_t rate_reported;

int32_t crystal_ppb = XTAL_CORRECTION_PPB;
bool crystal_measured;
bool clk2_on;

// The locator sent, and the square the receiver reports with the second it first did.
char square[5];
bool have_square;
char candidate[4];
uint32_t candidate_since;
bool have_candidate;

}  // namespace

// Runs before the C start-up code: a watchdog reset leaves the watchdog on at its shortest
// period, 16 ms, until WDRF is cleared, which the start-up code could outlast. It is turned off
// and then set, as avr-libc advises after a reset; simavr 1.6 also takes only the second of two
// changes after its watchdog resets the core. Starting the clock here puts its zero at the
// reset.
static void at_reset() __attribute__((naked, used, section(".init3")));
static void at_reset()
{
    reset_flags = MCUSR;
    MCUSR = 0;
    wdt_disable();
    wdt_enable(WDTO_1S);
    clock_start();
}

namespace {

void led(bool on)
{
    if (on)
        PORTB |= _BV(PB5);
    else
        PORTB &= static_cast<uint8_t>(~_BV(PB5));
}

void print_line_end()
{
    serial_print_P(PSTR("\r\n"));
}

// The hours and minutes of the day that second falls in: "13:52".
void print_hours_minutes(uint32_t second)
{
    const uint16_t minutes = static_cast<uint16_t>(second % 86400 / 60);
    serial_print_2(static_cast<uint8_t>(minutes / 60));
    serial_put(':');
    serial_print_2(static_cast<uint8_t>(minutes % 60));
}

// Hours, minutes and seconds of the day: "13:52:07".
void print_time_of_day(uint32_t second)
{
    print_hours_minutes(second);
    serial_put(':');
    serial_print_2(static_cast<uint8_t>(second % 60));
}

// "2026-12-21 13:52:07".
void print_date_time(const utc_time &t)
{
    char text[19];
    utc_format_time(&t, text);
    serial_write(text, sizeof text);
}

// A UTC time: with its date from an RTC, which a user sets and checks; the time of day from a
// GPS receiver, whose date is not the beacon's to doubt.
void print_time(uint32_t second)
{
    if (TIME_SOURCE == TimeSource::rtc) {
        utc_time t;
        utc_time_of(second, &t);
        print_date_time(t);
    } else {
        print_time_of_day(second);
    }
    serial_print_P(PSTR(" UTC"));
}

// A slot by its minute: "13:52 UTC", or "minute 12" counted from reset.
void print_slot(uint32_t slot)
{
    if (UTC_SOURCE) {
        print_hours_minutes(slot);
        serial_print_P(PSTR(" UTC"));
    } else {
        serial_print_P(PSTR("minute "));
        serial_print_uint(slot / 60);
    }
}

// A frequency in mHz that this file compiled, as hertz with three decimals, split while it
// compiles so that no 64-bit division is needed to print it.
struct millihertz {
    uint32_t hz;
    uint16_t fraction;
};
constexpr millihertz split(uint64_t millihz)
{
    return millihertz{static_cast<uint32_t>(millihz / 1000), static_cast<uint16_t>(millihz % 1000)};
}
constexpr millihertz TONE0_PRINTED = split(TONE0_MILLIHZ);
constexpr millihertz CRYSTAL_PRINTED = split(CRYSTAL_MILLIHZ);

void print_hertz(const millihertz &f)
{
    serial_print_uint(f.hz);
    serial_put('.');
    serial_put(static_cast<char>('0' + f.fraction / 100));
    serial_print_2(static_cast<uint8_t>(f.fraction % 100));
}

const char *source_name()
{
    return TIME_SOURCE == TimeSource::gps ? PSTR("GPS: ") : PSTR("RTC: ");
}

// Whether the reset came at the start of an even minute, as the clock then reads: a power-on
// or the reset pin. After a watchdog or brown-out reset the time is unknown, and the beacon
// waits for a sync edge rather than transmit outside its slot. With no flag at all, a boot
// loader (the Uno's clears them) or a jump to 0 came first; the mark tells a power-on.
bool reset_at_even_minute()
{
    const bool was_running = running_mark == RUNNING;
    running_mark = RUNNING;
    if ((reset_flags & _BV(PORF)) != 0)
        return true;
    if ((reset_flags & (_BV(WDRF) | _BV(BORF))) != 0)
        return false;
    if ((reset_flags & _BV(EXTRF)) != 0)
        return true;
    return !was_running;
}

bool write_chip(uint8_t reg, const uint8_t *data, uint8_t count)
{
    return twi_write(SI5351_I2C_ADDRESS, reg, data, count) == TWI_DONE;
}

bool set_outputs(uint8_t value)
{
    return write_chip(SI5351_OUTPUT_ENABLE, &value, 1);
}

// The writes of a table in program memory, in order; tone_at, if not past the table, is written
// with tone 0's block as the beacon now plans it.
bool write_all_P(const si5351_write *table, uint8_t count, uint8_t tone_at = 0xFF)
{
    for (uint8_t i = 0; i < count; ++i) {
        si5351_write w;
        memcpy_P(&w, &table[i], sizeof w);
        if (i == tone_at)
            memcpy(w.data, tone_registers[0], sizeof w.data);
        if (!write_chip(w.reg, w.data, w.count))
            return false;
    }
    return true;
}

// The plan and the start-up writes for the settings, as this file compiled them; tone 0's
// block in the start-up is the one the beacon plans now, which a measurement of the crystal
// may have changed.
const si5351_tone_plan planned PROGMEM = PLANNED.plan;
const si5351_write startup_writes[SI5351_STARTUP_WRITES] PROGMEM = {
    STARTUP.writes[0], STARTUP.writes[1], STARTUP.writes[2], STARTUP.writes[3],
    STARTUP.writes[4], STARTUP.writes[5], STARTUP.writes[6]};
constexpr uint8_t STARTUP_TONE0 = 5;
static_assert(PLAN_REFUSAL != SI5351_ACCEPTED || STARTUP.refusal != SI5351_ACCEPTED
                  || STARTUP.writes[STARTUP_TONE0].reg == SI5351_PLLA,
              "the start-up writes tone 0's block fifth");

// CLK2, for the crystal's measurement, from PLL B and multisynth 2: register 18 powered,
// multisynth 2 in integer mode from PLL B, not inverted, multisynth 2 as the source, 2 mA;
// PLL B's and multisynth 2's blocks; and PLL B reset. Register 3 then turns it on alone.
constexpr uint8_t SI5351_CLK2_CONTROL = 18;
constexpr uint8_t SI5351_MULTISYNTH2 = 58;
constexpr uint8_t CLK2_ON = 0xFB;
const si5351_write clk2_writes[4] PROGMEM = {
    si5351_rule_write(SI5351_CLK2_CONTROL, 0x40 | 0x20 | 0x0C),
    si5351_rule_block_write(SI5351_PLLB, CLK2_PLANNED.plan.pll_registers[0]),
    si5351_rule_block_write(SI5351_MULTISYNTH2, CLK2_PLANNED.plan.multisynth_registers),
    si5351_rule_write(SI5351_PLL_RESET, 0x80)};

void switch_clk2(bool on)
{
    if (on == clk2_on)
        return;
    clk2_on = on && set_outputs(CLK2_ON);
    if (!on)
        set_outputs(SI5351_OUTPUTS_OFF);
    crystal_clk2(clk2_on);
}

uint32_t second_now(uint32_t now)
{
    return utc_clock_second(&clock, now);
}

bool write_startup()
{
    if (!write_all_P(startup_writes, SI5351_STARTUP_WRITES, STARTUP_TONE0))
        return false;
    if (CALIBRATING) {
        if (!write_all_P(clk2_writes, 4))
            return false;
        clk2_on = false;
        switch_clk2(true);
    }
    return true;
}

// Sets the chip up, and notes when, for the next try if it does not answer.
void start_chip(uint32_t now)
{
    chip_tried = now;
    if (utc_clock_has_time(&clock))
        chip_tried_even = second_now(now) / 120;
    chip_ready = write_startup();
}

void report_chip()
{
    serial_print_P(chip_ready ? PSTR("Si5351 ready\r\n")
                              : PSTR("Si5351 not answering at 0x60\r\n"));
}

// The station's message, packed while this file compiles: the locator from the fix is packed
// at run time.
constexpr uint64_t MESSAGE =
    wspr_rule_message(ALIGNED.call, LOCATOR, static_cast<uint8_t>(POWER_DBM));

void encode(uint64_t message)
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    wspr_fec(message, coded);
    wspr_interleave(coded, symbols);
    wspr_add_sync(symbols);
}

void print_ratios(const si5351_tone_plan &plan)
{
    serial_print_P(PSTR("PLL A"));
    for (uint8_t k = 0; k < plan.count; ++k) {
        serial_put(' ');
        serial_print_uint(plan.pll[k].a);
        serial_put('+');
        serial_print_uint(plan.pll[k].b);
        serial_put('/');
        serial_print_uint(plan.pll[k].c);
    }
    print_line_end();
}

void print_station(const si5351_tone_plan &plan)
{
    serial_print(CALLSIGN);
    serial_put(' ');
    if (LOCATOR_FROM_GPS)
        serial_print_P(PSTR("(locator from GPS)"));
    else
        serial_print(LOCATOR);
    serial_put(' ');
    serial_print_uint(POWER_DBM);
    serial_print_P(PSTR(" dBm every "));
    serial_print_uint(TX_EVERY_MINUTES);
    serial_print_P(PSTR(" min, tone 0 "));
    print_hertz(TONE0_PRINTED);
    serial_print_P(PSTR(" Hz, crystal "));
    print_hertz(CRYSTAL_PRINTED);
    serial_print_P(PSTR(" Hz, CLK0 = PLL A / "));
    serial_print_uint(plan.multisynth);
    serial_print_P(PSTR(" / "));
    serial_print_uint(1u << plan.r_div);
    serial_print_P(PSTR(", "));
    print_ratios(plan);
}

// The four tones planned anew from the crystal corrected by ppb, as measured, into *plan;
// false, and the tones as they were, if the plan is refused, which a correction within the
// 100 ppm that a measurement may take never is.
bool retune(int32_t ppb, si5351_tone_plan *plan)
{
    memcpy_P(plan, &planned, sizeof *plan);
    if (si5351_retune(plan, si5351_corrected_crystal(CRYSTAL_HZ, ppb), TONE0_MILLIHZ,
                      WSPR_TONE_SPACING_NUM, WSPR_TONE_SPACING_DEN)
        != SI5351_ACCEPTED)
        return false;
    memcpy(tone_registers, plan->pll_registers, sizeof tone_registers);
    return true;
}

// Encodes the symbols and takes the planned tones, then sets the chip up with CLK0 off.
void prepare_radio(uint32_t now)
{
    encode(MESSAGE);
    si5351_tone_plan plan;
    memcpy_P(&plan, &planned, sizeof plan);
    memcpy(tone_registers, plan.pll_registers, sizeof tone_registers);
    start_chip(now);
    print_station(plan);
    report_chip();
}

// When the write for symbol k of the slot starting at second slot begins: second 1 plus
// k * 8192 / 12000 s, less half a tone's write (11 bytes of 9 clocks at 400 kHz, and the
// steps between them: 320 us), so that the write lies across the symbol's start. CLK0 is
// switched on a write's time (3 bytes: 100 us) before symbol 0's.
constexpr uint32_t WRITE_LEAD_TICKS = TICKS_PER_SECOND / 6250;
constexpr uint32_t SWITCH_TICKS = TICKS_PER_SECOND / 10000;
uint32_t symbol_tick(uint32_t slot, uint8_t k)
{
    const uint32_t offset = uint32_t{k} * WSPR_SYMBOL_PERIOD_NUM;
    return utc_clock_tick(&clock, slot + 1 + offset / WSPR_SYMBOL_PERIOD_DEN,
                          offset % WSPR_SYMBOL_PERIOD_DEN, WSPR_SYMBOL_PERIOD_DEN)
           - WRITE_LEAD_TICKS;
}

// Whether the source has confirmed a second recently enough for a slot that starts at slot: a
// live source confirms each second within one or two, holdover or none.
constexpr uint32_t LIVE_SECONDS = 2;
// A source is reported lost when it has confirmed no second for this long, not at every
// sentence that a burst of noise spoils.
constexpr uint32_t REPORT_SECONDS = 10;
bool source_holds(uint32_t slot)
{
    return !UTC_SOURCE
           || slot + 1 - utc_clock_confirmed(&clock) <= HOLDOVER_SECONDS + LIVE_SECONDS;
}

// Whether the receiver's latest square was first reported at least 5 s before the slot's
// second 1, and so may go out in it.
bool candidate_for(uint32_t slot)
{
    return have_candidate && candidate_since + 5 <= slot + 1;
}

bool square_for(uint32_t slot)
{
    return have_square || candidate_for(slot);
}

// The start of the next slot to send, if the clock can place one: one whose second 1 has not
// passed, so that in its second 1 the slot is still the next.
bool next_slot(uint32_t now, uint32_t *slot)
{
    if (!utc_clock_has_time(&clock))
        return false;
    const uint32_t second = second_now(now);
    uint32_t s = utc_next_slot(second != 0 ? second - 1 : 0, SLOT_MINUTES, UTC_SOURCE);
    if (have_last_slot && static_cast<int32_t>(s - last_slot) <= 0)
        s = utc_next_slot(last_slot + 60, SLOT_MINUTES, UTC_SOURCE);
    *slot = s;
    return true;
}

bool slot_usable(uint32_t slot)
{
    return chip_ready && source_holds(slot) && (!LOCATOR_FROM_GPS || square_for(slot));
}

bool service(uint32_t next_deadline);

// Waits for the write of symbol k, less lead ticks, its time taken anew whenever the clock has
// taken an edge or a time meanwhile; false if the transmission is to stop.
bool wait_for_symbol(uint32_t slot, uint8_t k, uint32_t lead = 0)
{
    uint32_t deadline = symbol_tick(slot, k) - lead;
    for (;;) {
        wdt_reset();
        if (static_cast<int32_t>(clock_now() - deadline) >= 0)
            return true;
        if (service(deadline))
            deadline = symbol_tick(slot, k) - lead;
        if (!UTC_SOURCE && abort_transmission)
            return false;
        if (static_cast<int32_t>(clock_now() - deadline) >= 0)
            return true;
        clock_sleep(deadline);
    }
}

// Waits for second 1 and sends the symbols from it.
bool send_symbols(uint32_t slot)
{
    if (!wait_for_symbol(slot, 0, SWITCH_TICKS))
        return true;
    if (!set_outputs(SI5351_CLK0_ON))
        return false;
    led(true);
    for (uint8_t k = 0; k < WSPR_SYMBOL_COUNT; ++k) {
        if (k != 0 && !wait_for_symbol(slot, k))
            return true;
        if (!write_chip(SI5351_PLLA, tone_registers[symbols[k]], 8))
            return false;
        if (k == 0) {
            print_slot(slot);
            serial_print_P(PSTR(": transmitting\r\n"));
        }
    }
    wait_for_symbol(slot, WSPR_SYMBOL_COUNT, SWITCH_TICKS / 2 - WRITE_LEAD_TICKS);
    return set_outputs(SI5351_OUTPUTS_OFF);
}

// Sends the slot that starts at second slot, from its second 1. A chip that stops answering
// ends the transmission, and the start-up is tried again at the next even minute.
void transmit(uint32_t slot)
{
    transmitting = true;
    abort_transmission = false;
    utc_clock_hold(&clock, 1);
    const bool sent = send_symbols(slot);
    utc_clock_hold(&clock, 0);
    transmitting = false;
    led(false);
    print_slot(slot);
    if (!UTC_SOURCE && abort_transmission) {
        set_outputs(SI5351_OUTPUTS_OFF);
        serial_print_P(PSTR(": stopped, the clock was set by a false sync edge\r\n"));
        return;
    }
    if (sent) {
        serial_print_P(PSTR(": done\r\n"));
        if (CALIBRATING)
            switch_clk2(true);
        return;
    }
    set_outputs(SI5351_OUTPUTS_OFF);
    chip_ready = false;
    serial_print_P(PSTR(": Si5351 not answering, transmission stopped\r\n"));
}

// The crystal's measurement, as a gate ends.
void take_crystal(crystal_result result, int32_t ppb)
{
    if (result == CRYSTAL_NOTHING)
        return;
    serial_print_P(PSTR("crystal: "));
    if (result == CRYSTAL_MEASURED) {
        si5351_tone_plan plan;
        if (retune(ppb, &plan)) {
            crystal_ppb = ppb;
            crystal_measured = true;
            serial_print_signed(ppb);
            serial_print_P(PSTR(" ppb over "));
            serial_print_uint(crystal_gate_seconds());
            serial_print_P(PSTR(" s, "));
            print_ratios(plan);
        }
        return;
    }
    switch (result) {
    case CRYSTAL_NO_EDGES:
        serial_print_P(PSTR("no CLK2 edges on D4 (is CLK2 wired to D4?)"));
        break;
    case CRYSTAL_TOO_FAST:
        serial_print_P(PSTR("more than 100 ppm off, refused"));
        break;
    case CRYSTAL_MISSED:
        serial_print_P(PSTR("a gate missed a pulse or its time, refused"));
        break;
    default:
        serial_print_P(PSTR("a gate had an extra edge on D8, refused"));
        break;
    }
    serial_print_P(PSTR("; keeping "));
    serial_print_signed(crystal_ppb);
    serial_print_P(PSTR(" ppb\r\n"));
}

// The DS3231: what it answered last, and what its edges ask of the beacon.
enum class rtc_state : uint8_t { absent, time_lost, running };
rtc_state rtc = rtc_state::absent;
uint8_t rtc_status;       // its status register, as last read
uint8_t rtc_skip_edges;   // edges not to time from: the first after the square wave starts
bool rtc_read_due;        // an edge has come whose time is to be read
uint32_t rtc_tried;       // when it was last looked for
uint32_t rtc_last_edge;   // when its square wave last fell
bool rtc_reported_absent;

// The edges captured on D8 and the times named for them. The latest edge's capture waits for
// its name, which confirms it for the crystal's gate.
clock_capture latest_edge;
bool latest_unnamed;

bool take_edges()
{
    bool taken = false;
    clock_capture c;
    while (clock_take_capture(&c)) {
        taken = true;
        if (TIME_SOURCE == TimeSource::rtc) {
            rtc_last_edge = c.tick;
            // An edge that may have come early is kept from the clock altogether.
            if (rtc_skip_edges > 0) {
                --rtc_skip_edges;
                continue;
            }
            rtc_read_due = true;
        }
        const utc_edge e = utc_clock_edge(&clock, c.tick);
        if (e == UTC_EDGE_EXTRA) {
            if (CALIBRATING)
                crystal_extra_edge();
            continue;
        }
        latest_edge = c;
        latest_unnamed = true;
    }
    return taken;
}

void take_name(uint32_t second, uint32_t now)
{
    const bool had_time = utc_clock_has_time(&clock);
    const utc_label label = utc_clock_label(&clock, second, now);
    if (label == UTC_LABEL_SET && had_time) {
        serial_print_P(source_name());
        serial_print_P(PSTR("time set to "));
        print_time(second);
        print_line_end();
    }
    if (CALIBRATING && latest_unnamed
        && (label == UTC_LABEL_FOLLOWED || label == UTC_LABEL_SET)) {
        int32_t ppb = 0;
        const crystal_result result =
            crystal_edge(second, latest_edge, utc_clock_rate64(&clock) / 64, &ppb);
        take_crystal(result, ppb);
    }
    latest_unnamed = false;
}

utc_nmea_reader nmea;

void take_rmc(const utc_rmc &rmc, uint32_t now)
{
    if (!rmc.valid)
        return;
    if (rmc.has_time)
        take_name(rmc.second, now);
    if (LOCATOR_FROM_GPS && rmc.has_position && rmc.has_time) {
        char sq[4];
        utc_square(rmc.latitude, rmc.longitude, sq);
        if (!have_candidate || memcmp(sq, candidate, sizeof sq) != 0) {
            memcpy(candidate, sq, sizeof sq);
            candidate_since = rmc.second;
            have_candidate = true;
        }
    }
}


void report_rtc_absent()
{
    rtc = rtc_state::absent;
    if (!rtc_reported_absent)
        serial_print_P(PSTR("RTC not answering at 0x68\r\n"));
    rtc_reported_absent = true;
}

// Reads the DS3231's registers from its time to its status; false, and the RTC taken as
// absent, if it does not answer.
bool rtc_registers(uint8_t registers[16])
{
    if (twi_read(UTC_DS3231_ADDRESS, UTC_DS3231_TIME, registers, 16) == TWI_DONE)
        return true;
    report_rtc_absent();
    return false;
}

// Takes the status and the time from the registers: true, with the time in *t, if the
// oscillator has kept running and the registers hold a time; the RTC's state follows.
bool rtc_time(const uint8_t registers[16], utc_time *t)
{
    rtc_status = registers[UTC_DS3231_STATUS];
    const bool good = (rtc_status & UTC_DS3231_STATUS_OSF) == 0
                      && utc_ds3231_decode(registers, t) == UTC_ACCEPTED;
    rtc = good ? rtc_state::running : rtc_state::time_lost;
    return good;
}

// Looks for the DS3231 and starts its square wave, which a module that lost its power has
// stopped; says what it found when that changes.
//
// The wave's falling edge starts a second. The datasheet: "The countdown chain is reset
// whenever the seconds register is written." and "The 1Hz square-wave output, if enabled,
// transitions high 500ms after the seconds data transfer, provided the oscillator is already
// running." The wave is high for the second half of each second, then, and falls as the count
// reaches a whole second, when the seconds register moves on.
void rtc_start(uint32_t now)
{
    rtc_tried = now;
    uint8_t r[16];
    if (!rtc_registers(r))
        return;
    rtc_reported_absent = false;
    if (r[UTC_DS3231_CONTROL] != UTC_DS3231_CONTROL_1HZ) {
        const uint8_t control = UTC_DS3231_CONTROL_1HZ;
        twi_write(UTC_DS3231_ADDRESS, UTC_DS3231_CONTROL, &control, 1);
        rtc_skip_edges = 1;
    }
    const rtc_state was = rtc;
    utc_time t;
    if (!rtc_time(r, &t)) {
        if (was != rtc_state::time_lost)
            serial_print_P(PSTR("RTC: time lost (its oscillator stopped): set it with a line "
                                "time YYYY-MM-DD HH:MM:SS\r\n"));
        return;
    }
    if (was != rtc_state::running) {
        serial_print_P(PSTR("RTC: "));
        print_time(utc_seconds(&t));
        print_line_end();
    }
}

// Reads the time of the latest edge and names it.
void rtc_read(uint32_t now)
{
    rtc_read_due = false;
    uint8_t r[16];
    utc_time t;
    if (rtc_registers(r) && rtc_time(r, &t))
        take_name(utc_seconds(&t), now);
}

// Sets the DS3231 to t, the second that starts now: the seconds register first, which
// restarts its count of the second, then the rest in the same write.
void rtc_set(const utc_time &t)
{
    uint8_t r[UTC_DS3231_TIME_REGISTERS];
    utc_ds3231_encode(&t, r);
    if (twi_write(UTC_DS3231_ADDRESS, UTC_DS3231_TIME, r, sizeof r) != TWI_DONE) {
        serial_print_P(PSTR("error: RTC not answering at 0x68\r\n"));
        return;
    }
    const uint8_t status = rtc_status & static_cast<uint8_t>(~UTC_DS3231_STATUS_OSF);
    twi_write(UTC_DS3231_ADDRESS, UTC_DS3231_STATUS, &status, 1);
    rtc_status = status;
    rtc = rtc_state::running;
    // The first edge after the seconds are written may come early; the clock takes the time
    // anew from the edges after it, or, during a transmission, once they have held.
    rtc_skip_edges = 1;
    if (!transmitting)
        utc_clock_forget(&clock);
    serial_print_P(PSTR("time set "));
    print_date_time(t);
    print_line_end();
}

uint32_t carrier_until;
bool carrier_on;

void print_error(const char *reason)
{
    serial_print_P(PSTR("error: "));
    serial_print_P(reason);
    print_line_end();
}

void stop_carrier()
{
    carrier_on = false;
    set_outputs(SI5351_OUTPUTS_OFF);
    serial_print_P(PSTR("carrier: off\r\n"));
}

// "carrier N": tone 0 steadily on CLK0 for N seconds, unless a slot would start before then.
void start_carrier(const char *text, uint8_t length, uint32_t now)
{
    uint32_t seconds = 0;
    bool number = length > 0 && length <= 3;
    for (uint8_t i = 0; number && i < length; ++i) {
        number = text[i] >= '0' && text[i] <= '9';
        seconds = seconds * 10 + static_cast<uint8_t>(text[i] - '0');
    }
    if (!number || seconds < 1 || seconds > 120) {
        print_error(PSTR("carrier: give carrier N, N from 1 to 120 seconds, or carrier off"));
        return;
    }
    if (transmitting) {
        print_error(PSTR("carrier: a transmission is under way"));
        return;
    }
    if (!chip_ready) {
        print_error(PSTR("carrier: Si5351 not answering at 0x60"));
        return;
    }
    const uint32_t until = now + seconds * (utc_clock_rate64(&clock) / 64);
    uint32_t slot;
    if (next_slot(now, &slot) && slot_usable(slot) && slot - second_now(now) <= seconds) {
        serial_print_P(PSTR("error: carrier: the transmission at "));
        print_slot(slot);
        serial_print_P(PSTR(" would start before it ends\r\n"));
        return;
    }
    if (!write_chip(SI5351_PLLA, tone_registers[0], 8) || !set_outputs(SI5351_CLK0_ON)) {
        print_error(PSTR("carrier: Si5351 not answering at 0x60"));
        return;
    }
    carrier_on = true;
    carrier_until = until;
    serial_print_P(PSTR("carrier: tone 0 "));
    print_hertz(TONE0_PRINTED);
    serial_print_P(PSTR(" Hz on CLK0 for "));
    serial_print_uint(seconds);
    serial_print_P(PSTR(" s\r\n"));
}

bool starts_with(const char *line, uint8_t length, const char *word)
{
    const uint8_t n = static_cast<uint8_t>(strlen_P(word));
    return length >= n && memcmp_P(line, word, n) == 0;
}

void take_command(const char *line, uint8_t length, uint32_t now)
{
    if (length == 0)
        return;
    if (starts_with(line, length, PSTR("time "))) {
        if (TIME_SOURCE != TimeSource::rtc) {
            print_error(PSTR("time: this beacon takes its time from D2, not from an RTC"));
            return;
        }
        utc_time t;
        const utc_refusal refusal = utc_parse_time(line + 5, static_cast<uint8_t>(length - 5), &t);
        if (refusal != UTC_ACCEPTED) {
            print_error(utc_reason(refusal));
            return;
        }
        rtc_set(t);
        return;
    }
    if (length == 11 && starts_with(line, length, PSTR("carrier off"))) {
        if (carrier_on)
            stop_carrier();
        else
            serial_print_P(PSTR("carrier: off\r\n"));
        return;
    }
    if (starts_with(line, length, PSTR("carrier "))) {
        start_carrier(line + 8, static_cast<uint8_t>(length - 8), now);
        return;
    }
    print_error(TIME_SOURCE == TimeSource::rtc
                    ? PSTR("commands: time YYYY-MM-DD HH:MM:SS, carrier N, carrier off")
                    : PSTR("commands: carrier N, carrier off"));
}

constexpr uint8_t LINE_SIZE = 32;
char line[LINE_SIZE];
uint8_t line_length;
bool line_too_long;

void take_byte(uint8_t byte, uint32_t now)
{
    if (byte == '\n') {
        if (line_length > 0 && line[line_length - 1] == '\r')
            --line_length;
        if (line_too_long)
            print_error(PSTR("the line is too long"));
        else
            take_command(line, line_length, now);
        line_length = 0;
        line_too_long = false;
        return;
    }
    if (line_length == LINE_SIZE)
        line_too_long = true;
    else
        line[line_length++] = static_cast<char>(byte);
}

clock_edges edges_seen;
bool edge_seen;
// A sync taken from an edge stands only once no other edge has followed it within
// EDGE_SPACING_TICKS: until then the clock as it was is kept, to go back to.
bool provisional;
uint16_t provisional_count;
uint32_t provisional_edge;
utc_clock clock_before;
uint32_t last_slot_before;
bool have_last_slot_before;
uint32_t complained;
bool have_complained;

void complain(uint32_t now, const char *what)
{
    if (have_complained && now - complained < 60 * TICKS_PER_SECOND)
        return;
    have_complained = true;
    complained = now;
    serial_print_P(PSTR("sync: "));
    serial_print_P(what);
    serial_print_P(PSTR(", ignored; a 1 Hz pulse belongs on D8, with TIME_SOURCE gps or rtc\r\n"));
}

// The second of the clock in which tick came, tick no more than two minutes ago, and how far
// into it.
uint32_t second_at(uint32_t tick, uint32_t now, uint32_t *into)
{
    const uint32_t s = second_now(now);
    const uint32_t start = utc_clock_tick(&clock, s, 0, 1);
    uint32_t back = start - tick;  // ticks from the edge to the start of this second
    if (static_cast<int32_t>(back) <= 0) {
        *into = tick - start;
        return s;
    }
    const uint32_t whole = (back + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND;
    *into = whole * TICKS_PER_SECOND - back;
    return s - whole;
}

void sync_to(uint32_t edge, uint16_t count, uint32_t now)
{
    uint32_t target = 0;
    if (utc_clock_has_time(&clock)) {
        uint32_t into;
        const uint32_t s = second_at(edge, now, &into);
        const uint32_t into_cycle = s % 120;
        if (into_cycle >= EDGE_WINDOW_SECONDS && into_cycle < 120 - EDGE_WINDOW_SECONDS) {
            complain(now, into_cycle >= 45 && into_cycle < 75 ? PSTR("an edge at an odd minute")
                                                      : PSTR("an edge far from an even minute"));
            return;
        }
        target = into_cycle < 60 ? s - into_cycle : s - into_cycle + 120;
    } else {
        have_last_slot = false;
    }
    clock_before = clock;
    last_slot_before = last_slot;
    have_last_slot_before = have_last_slot;
    provisional = true;
    provisional_count = count;
    provisional_edge = edge;
    utc_clock_set(&clock, edge, target);
    serial_print_P(PSTR("sync: minute "));
    serial_print_uint(target / 60);
    print_line_end();
}

void take_minute_edges(uint32_t now)
{
    clock_edges e;
    clock_take_edges(&e);
    if (provisional) {
        if (e.count != provisional_count) {
            provisional = false;
            if (e.latest - provisional_edge < EDGE_SPACING_TICKS) {
                // The clock as it was, and a slot that the false time began is not counted.
                clock = clock_before;
                last_slot = last_slot_before;
                have_last_slot = have_last_slot_before;
                if (transmitting)
                    abort_transmission = true;
            }
        } else if (now - provisional_edge >= EDGE_SPACING_TICKS) {
            provisional = false;
        }
    }
    if (e.count == edges_seen.count)
        return;
    const bool several = static_cast<uint16_t>(e.count - edges_seen.count) >= 2;
    const bool before = several || edge_seen;
    const uint32_t previous = several ? e.before : edges_seen.latest;
    if (before && e.latest - previous < EDGE_SPACING_TICKS) {
        edges_seen = e;
        edge_seen = true;
        complain(now, PSTR("edges on D2 come more often than every two minutes"));
        return;
    }
    // An honest edge during a transmission takes effect when it ends.
    if (transmitting)
        return;
    edges_seen = e;
    edge_seen = true;
    sync_to(e.latest, e.count, now);
}

void report_source(uint32_t now)
{
    if (!UTC_SOURCE)
        return;
    const uint32_t rate = utc_clock_rate64(&clock);
    if (rate != rate_reported && (rate > rate_reported ? rate - rate_reported : rate_reported - rate) >= 64 * 16) {
        rate_reported = rate;
        serial_print_P(PSTR("CPU clock "));
        serial_print_uint((rate + 32) / 64);
        serial_print_P(PSTR(" Hz\r\n"));
    }
    if (!utc_clock_has_time(&clock)) {
        source_live = false;
        return;
    }
    const uint32_t second = second_now(now);
    const uint32_t quiet = second - utc_clock_confirmed(&clock);
    const bool live = quiet <= REPORT_SECONDS;
    if (live && !source_live) {
        serial_print_P(source_name());
        serial_print_P(TIME_SOURCE == TimeSource::gps ? PSTR("fix, ") : PSTR("trusted, "));
        print_time(utc_clock_confirmed(&clock));
        print_line_end();
        source_expired = false;
    } else if (!live && source_live) {
        serial_print_P(source_name());
        serial_print_P(TIME_SOURCE == TimeSource::gps ? PSTR("fix lost") : PSTR("no edges or time"));
        serial_print_P(PSTR(", the clock runs on for up to "));
        serial_print_uint(HOLDOVER_MINUTES);
        serial_print_P(PSTR(" min\r\n"));
    } else if (!live && !source_expired && quiet > HOLDOVER_SECONDS + LIVE_SECONDS) {
        source_expired = true;
        serial_print_P(source_name());
        serial_print_P(PSTR("nothing for "));
        serial_print_uint(HOLDOVER_MINUTES);
        serial_print_P(TIME_SOURCE == TimeSource::gps
                           ? PSTR(" min: waiting for the receiver\r\n")
                           : PSTR(" min: waiting for the RTC\r\n"));
    }
    source_live = live;
}

// Takes in what has come since the last call: edges, bytes, commands; keeps the clock and the
// reports current. The clock's I2C reads wait while a deadline is less than 2 ms away. True if
// the clock took an edge or a time.
bool service(uint32_t next_deadline)
{
    bool touched = false;
    uint32_t now = clock_now();
    if (UTC_SOURCE)
        touched = take_edges();
    // Bytes wait in their buffer while a deadline is less than half a millisecond away.
    uint8_t byte;
    while (static_cast<int32_t>(next_deadline - now) > static_cast<int32_t>(TICKS_PER_SECOND / 2000)
           && serial_get(&byte)) {
        if (TIME_SOURCE == TimeSource::gps) {
            utc_rmc rmc;
            if (utc_nmea_feed(&nmea, byte, &rmc) == UTC_NMEA_RMC) {
                take_rmc(rmc, now);
                touched = true;
            }
        } else {
            take_byte(byte, now);
        }
        now = clock_now();
    }
    if (TIME_SOURCE == TimeSource::rtc) {
        if (rtc_read_due && rtc != rtc_state::absent
            && static_cast<int32_t>(next_deadline - now) > static_cast<int32_t>(TICKS_PER_SECOND / 500)) {
            rtc_read(now);
            touched = true;
        }
    }
    if (TIME_SOURCE == TimeSource::even_minute_edge)
        take_minute_edges(now);
    utc_clock_run(&clock, clock_now());
    report_source(now);
    return touched;
}

// Off when all is well; blinking about twice a second while the Si5351 does not answer; a
// short flash every 2 s while the beacon waits for its time; two short flashes every 2 s
// while the time needs the user (an RTC that does not answer or has lost its time).
void show_state(uint32_t now, bool waiting)
{
    const uint8_t turn = static_cast<uint8_t>(now >> 22);  // 262 ms each
    if (!chip_ready)
        led((turn & 1) != 0);
    else if (TIME_SOURCE == TimeSource::rtc && rtc != rtc_state::running)
        led((turn & 7) == 0 || (turn & 7) == 2);
    else if (waiting)
        led((turn & 7) == 0);
    else
        led(COMMANDS && carrier_on);
}

// Readies the slot at slot for its second 1: the locator of the fix, the crystal's gate
// closed and the tones planned anew, CLK2 off.
void prepare_slot(uint32_t slot)
{
    prepared = true;
    if (LOCATOR_FROM_GPS && candidate_for(slot)
        && (!have_square || memcmp(candidate, square, 4) != 0)) {
        memcpy(square, candidate, 4);
        square[4] = '\0';
        if (wspr_check_locator(square) == WSPR_ACCEPTED) {
            encode(wspr_message(ALIGNED.call, square, static_cast<uint8_t>(POWER_DBM)));
            have_square = true;
            serial_print_P(PSTR("locator: "));
            serial_print(square);
            serial_print_P(PSTR(", from the fix\r\n"));
        }
    }
    if (CALIBRATING) {
        int32_t ppb = 0;
        const crystal_result result = crystal_close(utc_clock_rate64(&clock) / 64, &ppb);
        take_crystal(result, ppb);
        switch_clk2(false);
        if (!crystal_measured) {
            serial_print_P(PSTR("crystal: not measured yet, sending with XTAL_CORRECTION_PPB "));
            serial_print_signed(XTAL_CORRECTION_PPB);
            serial_print_P(PSTR(" ppb\r\n"));
        }
    }
}

}  // namespace

int main()
{
    DDRB |= _BV(DDB5);
    serial_init();
    twi_init();
    clock_init();
    if (TIME_SOURCE == TimeSource::even_minute_edge)
        clock_edge_init();
    else
        clock_capture_init(TIME_SOURCE == TimeSource::gps, TIME_SOURCE == TimeSource::rtc);
    if (CALIBRATING) {
        clock_counter_init();
        crystal_init(CAL_CLOCK_HZ, GATE_SHORTEST, GATE_LONGEST);
    }
    utc_nmea_init(&nmea);
    serial_listen();
    sei();

    utc_clock_init(&clock, TICKS_PER_SECOND);
    const bool known = TIME_SOURCE == TimeSource::even_minute_edge && reset_at_even_minute();
    if (known)
        utc_clock_set(&clock, CLOCK_AT_RESET, 0);
    rate_reported = utc_clock_rate64(&clock);
    prepare_radio(clock_now());
    if (TIME_SOURCE == TimeSource::even_minute_edge && !known)
        serial_print_P(PSTR("reset at an unknown time: waiting for a sync edge on D2\r\n"));
    if (TIME_SOURCE == TimeSource::gps)
        serial_print_P(PSTR("GPS: waiting for a fix\r\n"));
    if (TIME_SOURCE == TimeSource::rtc)
        rtc_start(clock_now());

    // What the loop waits for next: the input meanwhile keeps clear of it.
    uint32_t deadline = clock_now();
    for (;;) {
        wdt_reset();
        service(deadline);
        const uint32_t now = clock_now();

        // An RTC that does not answer, or whose square wave has stopped for 3 s, is looked for
        // every 2 s.
        if (TIME_SOURCE == TimeSource::rtc && now - rtc_tried >= 2 * TICKS_PER_SECOND
            && (rtc == rtc_state::absent || now - rtc_last_edge >= 3 * TICKS_PER_SECOND))
            rtc_start(now);
        // The chip's start-up is tried again at each even minute, or every two minutes by
        // ticks while the clock has no time.
        if (!chip_ready) {
            const bool minute_turned = utc_clock_has_time(&clock)
                                           ? second_now(now) / 120 != chip_tried_even
                                           : now - chip_tried >= 120 * TICKS_PER_SECOND;
            if (minute_turned) {
                start_chip(now);
                report_chip();
            }
        }
        if (COMMANDS && carrier_on && static_cast<int32_t>(now - carrier_until) >= 0)
            stop_carrier();

        uint32_t slot = 0;
        bool waiting = !next_slot(now, &slot);
        deadline = now + TICKS_PER_SECOND / 4;
        if (!waiting && slot - second_now(now) <= 1) {
            const uint32_t start = utc_clock_tick(&clock, slot + 1, 0, 1);
            if (!slot_usable(slot)) {
                waiting = chip_ready;
                if (static_cast<int32_t>(now - start) >= 0) {
                    last_slot = slot;
                    have_last_slot = true;
                }
            } else if (!prepared) {
                const uint32_t prepare_at = utc_clock_tick(&clock, slot, PREPARE_NUM, PREPARE_DEN);
                if (static_cast<int32_t>(now - prepare_at) >= 0) {
                    if (COMMANDS && carrier_on)
                        stop_carrier();
                    prepare_slot(slot);
                    continue;
                }
                if (static_cast<int32_t>(prepare_at - deadline) < 0)
                    deadline = prepare_at;
            } else {
                // Prepared: the transmission waits for its second 1 itself.
                last_slot = slot;
                have_last_slot = true;
                prepared = false;
                if (static_cast<int32_t>(now - start) <= LATE_LIMIT_TICKS)
                    transmit(slot);
                else if (CALIBRATING)
                    switch_clk2(true);
                continue;
            }
        }
        if (UTC_SOURCE && utc_clock_has_time(&clock)
            && second_now(now) - utc_clock_confirmed(&clock) > HOLDOVER_SECONDS + LIVE_SECONDS)
            waiting = true;
        show_state(now, waiting);
        clock_sleep(deadline);
    }
}
