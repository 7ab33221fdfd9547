// A WSPR beacon: an ATmega328P at 16 MHz (Arduino Uno or Nano) keying CLK0 of a Si5351 clock
// generator on I2C, bare metal on avr-libc.
//
// At reset it encodes the station's 162 symbols, plans the four tones and sets the Si5351 up
// with CLK0 off. Its clock then reads the start of an even minute, and a falling edge on D2
// marks one: the clock moves to the even minute nearest the edge. A transmission starts at
// second 1 of every TX_EVERY_MINUTES-th even minute, counting the minute of reset as the first:
// CLK0 on, the PLL set to each symbol's tone at that symbol's time counted from second 1, and
// CLK0 off 110.592 s later. The LED on D13 is lit while it transmits and blinks on a fault; the
// UART (9600 baud) says what it does.
#include "clock.h"
#include "serial.h"
#include "twi.h"

#include "si5351/plan.h"
#include "si5351/si5351.h"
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

// ---- The checks of the settings, evaluated while this file compiles. ----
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
// A refused crystal or correction is the build's one error: the plan is then made from the
// lowest crystal the chip takes, or without the correction, rather than refused as well.
constexpr uint64_t CRYSTAL_MILLIHZ = si5351_rule_corrected_crystal(
    XTAL_RANGE_REFUSAL == SI5351_ACCEPTED ? XTAL_HZ : uint32_t{SI5351_CRYSTAL_LOWEST_HZ},
    CORRECTION_REFUSAL == SI5351_ACCEPTED ? XTAL_CORRECTION_PPB : 0);
constexpr uint64_t TONE0_MILLIHZ =
    wspr_rule_tone0_millihz(DIAL_HZ, static_cast<uint16_t>(AUDIO_OFFSET_HZ));
constexpr si5351_refusal PLAN_REFUSAL =
    si5351_rule_plan_tones(CRYSTAL_MILLIHZ, TONE0_MILLIHZ, WSPR_TONE_SPACING_NUM,
                           WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT)
        .refusal;
// The plan's refusal is the dial's when it is about the tones' frequencies, the crystal's
// when it is about the crystal, and otherwise about the protocol's tone count and spacing.
constexpr si5351_refusal DIAL_REFUSAL =
    si5351_rule_about_frequency(PLAN_REFUSAL) ? PLAN_REFUSAL : SI5351_ACCEPTED;
constexpr si5351_refusal XTAL_REFUSAL =
    XTAL_RANGE_REFUSAL != SI5351_ACCEPTED ? XTAL_RANGE_REFUSAL
    : si5351_rule_about_crystal(PLAN_REFUSAL) ? PLAN_REFUSAL
    : SI5351_ACCEPTED;
constexpr si5351_refusal TONES_REFUSAL =
    si5351_rule_about_frequency(PLAN_REFUSAL) || si5351_rule_about_crystal(PLAN_REFUSAL)
        ? SI5351_ACCEPTED
        : PLAN_REFUSAL;

// The assertions call these rather than compare, so that GCC reports a failed one with its
// reason alone, and no note on the values that the comparison reduced to.
constexpr bool other_than(int refusal, int code)
{
    return refusal != code;
}
constexpr bool interval_accepted(int minutes)
{
    return minutes >= 2 && minutes <= 60 && minutes % 2 == 0;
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
// ---- End of the checks. ----

namespace {

constexpr uint32_t EVEN_MINUTE_TICKS = 120 * TICKS_PER_SECOND;
// Kept above 0 for a refused TX_EVERY_MINUTES too, so that its refusal is the build's one
// error, with no division by zero after it.
constexpr uint8_t SLOT_EVERY_EVEN_MINUTES = TX_EVERY_MINUTES >= 2 ? TX_EVERY_MINUTES / 2 : 1;
// A slot that the loop reaches later than this after its second 1 is left out: its symbols
// could no longer start on time.
constexpr int32_t SLOT_LATE_LIMIT_TICKS = TICKS_PER_SECOND / 10000;

// Symbol k starts k * 8192 / 12000 s after second 1: k * SYMBOL_NUM / SYMBOL_DEN ticks, the
// fraction in lowest terms (512000 / 3 at 16 MHz), so that every start is rounded from its
// ideal time and no error adds up from one symbol to the next.
constexpr uint64_t gcd(uint64_t a, uint64_t b)
{
    return b == 0 ? a : gcd(b, a % b);
}
constexpr uint64_t SYMBOL_SCALED = uint64_t{WSPR_SYMBOL_PERIOD_NUM} * TICKS_PER_SECOND;
constexpr uint32_t SYMBOL_NUM =
    static_cast<uint32_t>(SYMBOL_SCALED / gcd(SYMBOL_SCALED, WSPR_SYMBOL_PERIOD_DEN));
constexpr uint32_t SYMBOL_DEN =
    static_cast<uint32_t>(WSPR_SYMBOL_PERIOD_DEN / gcd(SYMBOL_SCALED, WSPR_SYMBOL_PERIOD_DEN));
static_assert(uint64_t{WSPR_SYMBOL_COUNT} * SYMBOL_NUM + SYMBOL_DEN / 2 <= UINT32_MAX,
              "symbol times need 64 bits at this F_CPU");

uint32_t symbol_start(uint8_t k)
{
    return (k * SYMBOL_NUM + SYMBOL_DEN / 2) / SYMBOL_DEN;
}

// What a reset leaves, in .noinit, which the C start-up code leaves alone: MCUSR as at_reset
// found it, and a mark that the beacon was running, which power leaves random and any other
// reset keeps.
constexpr uint32_t RUNNING = 0x5EA3C0DEu;
uint8_t reset_flags __attribute__((section(".noinit")));
uint32_t running_mark __attribute__((section(".noinit")));

uint8_t symbols[WSPR_SYMBOL_COUNT];
uint8_t tone_registers[WSPR_TONE_COUNT][8];
si5351_write startup_writes[SI5351_STARTUP_WRITES];
bool chip_ready;

// The schedule: the current even minute, counted from 0 at reset (or at the first sync edge
// after a reset at an unknown time), the tick at which it began and the last minute whose slot
// was used. The clock is trusted only while synced.
bool synced;
uint32_t minute;
uint32_t minute_start;
uint32_t last_slot;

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

void print_minute()
{
    serial_print_P(PSTR("minute "));
    serial_print_uint(2 * minute);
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

bool start_chip()
{
    for (const si5351_write &w : startup_writes) {
        // cppcheck-suppress useStlAlgorithm ; avr-libc has no C++ library
        if (!write_chip(w.reg, w.data, w.count))
            return false;
    }
    return true;
}

void report_chip()
{
    serial_print_P(chip_ready ? PSTR("Si5351 ready\r\n")
                              : PSTR("Si5351 not answering at 0x60\r\n"));
}

void encode()
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    wspr_fec(wspr_message(ALIGNED.call, LOCATOR, static_cast<uint8_t>(POWER_DBM)), coded);
    wspr_interleave(coded, symbols);
    wspr_add_sync(symbols);
}

void print_station(const si5351_tone_plan &plan)
{
    serial_print(CALLSIGN);
    serial_put(' ');
    serial_print(LOCATOR);
    serial_put(' ');
    serial_print_uint(POWER_DBM);
    serial_print_P(PSTR(" dBm every "));
    serial_print_uint(TX_EVERY_MINUTES);
    serial_print_P(PSTR(" min, tone 0 "));
    serial_print_milli(TONE0_MILLIHZ);
    serial_print_P(PSTR(" Hz, crystal "));
    serial_print_milli(CRYSTAL_MILLIHZ);
    serial_print_P(PSTR(" Hz, CLK0 = PLL A / "));
    serial_print_uint(plan.multisynth);
    serial_print_P(PSTR(" / "));
    serial_print_uint(1u << plan.r_div);
    serial_print_P(PSTR(", PLL A"));
    for (uint8_t k = 0; k < plan.count; ++k) {
        serial_put(' ');
        serial_print_uint(plan.pll[k].a);
        serial_put('+');
        serial_print_uint(plan.pll[k].b);
        serial_put('/');
        serial_print_uint(plan.pll[k].c);
    }
    serial_print_P(PSTR("\r\n"));
}

// Encodes the symbols and plans the tones, then sets the chip up with CLK0 off. False if the
// plan is refused, which the checks above rule out for the built-in settings.
bool prepare()
{
    encode();
    si5351_tone_plan plan;
    si5351_refusal refusal =
        si5351_plan_tones(CRYSTAL_MILLIHZ, TONE0_MILLIHZ, WSPR_TONE_SPACING_NUM,
                          WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT, &plan);
    if (refusal == SI5351_ACCEPTED)
        refusal = si5351_startup(&plan, DRIVE_MA, LOAD_PF, startup_writes);
    if (refusal != SI5351_ACCEPTED) {
        serial_print_P(si5351_reason(refusal));
        serial_print_P(PSTR("\r\n"));
        return false;
    }
    memcpy(tone_registers, plan.pll_registers, sizeof tone_registers);
    chip_ready = start_chip();
    print_station(plan);
    report_chip();
    return true;
}

void wait_until(uint32_t deadline)
{
    while (static_cast<int32_t>(clock_now() - deadline) < 0) {
        wdt_reset();
        clock_sleep(deadline);
    }
}

bool send_symbols(uint32_t t0)
{
    if (!set_outputs(SI5351_CLK0_ON))
        return false;
    led(true);
    for (uint8_t k = 0; k < WSPR_SYMBOL_COUNT; ++k) {
        wait_until(t0 + symbol_start(k));
        if (!write_chip(SI5351_PLLA, tone_registers[symbols[k]], 8))
            return false;
        if (k == 0) {
            print_minute();
            serial_print_P(PSTR(": transmitting\r\n"));
        }
    }
    wait_until(t0 + symbol_start(WSPR_SYMBOL_COUNT));
    return set_outputs(SI5351_OUTPUTS_OFF);
}

// Sends the symbols from second 1, t0. A chip that stops answering ends the transmission, and
// the start-up is tried again at the next even minute.
void transmit(uint32_t t0)
{
    const bool sent = send_symbols(t0);
    led(false);
    print_minute();
    if (sent) {
        serial_print_P(PSTR(": done\r\n"));
        return;
    }
    set_outputs(SI5351_OUTPUTS_OFF);
    chip_ready = false;
    serial_print_P(PSTR(": Si5351 not answering, transmission stopped\r\n"));
}

// edge marks the start of an even minute: the one nearest it by the clock, or, before the
// clock is trusted, the first minute of the schedule.
void sync_to(uint32_t edge)
{
    if (synced) {
        const int32_t since = static_cast<int32_t>(edge - minute_start);
        const int32_t x = since + static_cast<int32_t>(EVEN_MINUTE_TICKS / 2);
        const int32_t p = static_cast<int32_t>(EVEN_MINUTE_TICKS);
        minute += static_cast<uint32_t>(x >= 0 ? x / p : -((p - 1 - x) / p));
    } else {
        synced = true;
        minute = 0;
        last_slot = minute - 1;
    }
    minute_start = edge;
    serial_print_P(PSTR("sync: "));
    print_minute();
    serial_print_P(PSTR("\r\n"));
}

// Keeps minute_start the start of the current even minute, and tries the chip's start-up again
// at each one while it does not answer.
void follow_minutes(uint32_t now)
{
    while (now - minute_start >= EVEN_MINUTE_TICKS) {
        minute_start += EVEN_MINUTE_TICKS;
        ++minute;
        if (!chip_ready) {
            chip_ready = start_chip();
            report_chip();
        }
    }
}

// The LED between transmissions: off when all is well, blinking about twice a second while the
// Si5351 does not answer, a short flash every 2 s while the beacon waits for a sync edge.
void show_state(uint32_t now)
{
    const uint8_t turn = static_cast<uint8_t>(now >> 16);  // 262 ms each
    if (!chip_ready)
        led((turn & 1) != 0);
    else if (!synced)
        led((turn & 7) == 0);
    else
        led(false);
}

}  // namespace

int main()
{
    DDRB |= _BV(DDB5);
    serial_init();
    twi_init();
    clock_init();
    sei();

    synced = reset_at_even_minute();
    minute_start = CLOCK_AT_RESET;
    last_slot = minute - 1;
    if (!prepare()) {
        // Nothing to send; the UART has said why.
        wdt_disable();
        for (;;)
            sleep_mode();
    }
    if (!synced)
        serial_print_P(PSTR("reset at an unknown time: waiting for a sync edge on D2\r\n"));

    for (;;) {
        wdt_reset();
        uint32_t edge;
        if (clock_take_edge(&edge))
            sync_to(edge);
        const uint32_t now = clock_now();
        follow_minutes(now);

        const uint32_t slot = minute_start + TICKS_PER_SECOND;
        const bool slot_ahead = synced && chip_ready && minute % SLOT_EVERY_EVEN_MINUTES == 0
                                && static_cast<int32_t>(minute - last_slot) > 0;
        if (slot_ahead) {
            const int32_t late = static_cast<int32_t>(now - slot);
            if (late >= 0) {
                last_slot = minute;
                if (late <= SLOT_LATE_LIMIT_TICKS)
                    transmit(slot);
                continue;
            }
        }
        show_state(now);
        clock_sleep(slot_ahead ? slot : minute_start + EVEN_MINUTE_TICKS);
    }
}
