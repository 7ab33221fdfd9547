// A WSPR beacon: an ATmega328P at 16 MHz (Arduino Uno or Nano) keying CLK0 of a Si5351 clock
// generator on I2C, bare metal on avr-libc.
//
// One image for every beacon: its settings are set over the USB serial console and kept in
// EEPROM (console.h), and those below are the ones it starts with until then. It keeps UTC from
// a GPS receiver (NMEA on D3, the 1PPS on D8) or a DS3231 real-time clock (on I2C, its 1 Hz
// output on D8), or a clock of its own that a falling edge on D2 marks at even minutes
// (time_source.h). A transmission starts at second 1 of every minute whose count is a multiple
// of the interval: CLK0 on, PLL A set to each symbol's tone at that symbol's time, and CLK0 off
// 110.592 s later (radio.h). With a GPS receiver it can also measure the Si5351's crystal
// against the pulses and correct every tone, and take its locator from the fix. The LED on D13
// is lit while it transmits and blinks on a fault.
#include "clock.h"
#include "console.h"
#include "filter_pins.h"
#include "radio.h"
#include "report.h"
#include "serial.h"
#include "time_source.h"
#include "twi.h"

#include "beacon/beacon.h"
#include "beacon/rules.h"
#include "si5351/plan.h"
#include "si5351/si5351.h"
#include "utc/utc.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <string.h>

// The beacon's built-in settings: those it runs with until settings are saved over the
// console, and those that the console's "defaults" brings back. A setting that cannot work stops
// the build with its name and the reason, the same reason the console gives.
//
// The station: the callsign as it is spelled, a locator of four or six characters (or "gps":
// the square of the GPS fix) and the power in dBm, 0 to 60 and ending in 0, 3 or 7.
constexpr char CALLSIGN[] = "QA7XYZ";
constexpr char LOCATOR[] = "JN39WE";
constexpr auto POWER_DBM = 27;
// The transmitter; the README says how to measure the crystal's error.
constexpr auto AUDIO_OFFSET_HZ = 1500;     // the signal's centre above the dial: 1400 to 1600
constexpr bool OFFSET_RANDOM = false;      // or each transmission at an offset of 1403 to 1597
constexpr auto XTAL_HZ = 25000000;         // the crystal's nominal frequency: 25 to 27 MHz
constexpr auto XTAL_CORRECTION_PPB = 0;    // its measured error, in parts per billion: +-100000
constexpr auto DRIVE_MA = 8;               // CLK0's drive: 2, 4, 6 or 8 mA
// Minutes from one transmission to the next, even, 2 to 60; WSPR etiquette is to use about one
// slot in five.
constexpr auto TX_EVERY_MINUTES = 10;
// Where the time comes from; the README says how to wire each.
enum class TimeSource : uint8_t {
    gps,              // a GPS receiver: NMEA into D3, its 1PPS to D8
    rtc,              // a DS3231 on I2C, its SQW to D8, set with a "time" line on the console
    even_minute_edge  // a falling edge on D2 at even minutes; power up at one to begin
};
constexpr TimeSource TIME_SOURCE = TimeSource::gps;
// With GPS or RTC: minutes that slots are still sent on the beacon's own clock after the last
// second the source confirmed, 0 to 60.
constexpr auto HOLDOVER_MINUTES = 10;
// With GPS: measure the Si5351's crystal against the 1PPS, counting CLK2 on D4, and correct
// every tone by it; XTAL_CORRECTION_PPB is used until a measurement is good. Kept, idle, with
// another time source.
constexpr bool CALIBRATE_FROM_GPS = true;
// The bands, 1 to 8 of 2200m 630m 160m 80m 60m 60m-eu 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m,
// each once and with its low-pass filter after a colon, 1 to 6, or none: "40m:1 30m:2 20m:3".
constexpr char BANDS[] = "20m";
// How the band changes: each transmission on the next band of the list, or on the band the
// coordinated 20-minute cycle gives its minute (a slot of a band not in the list is not sent).
enum class Hopping : uint8_t { list, coordinated };
constexpr Hopping HOPPING = Hopping::list;
// 0: every TX_EVERY_MINUTES; 1 to 100: that share of the slots, one drawn in each window.
constexpr auto PERCENT = 0;
// The filter pins D5 D6 D7 D9 D10 D11: filter F drives the F-th high (onehot), or F in binary
// on D5 D6 D7; and how long they settle before a transmission, in ms, 0 to 1000.
enum class Filters : uint8_t { onehot, binary };
constexpr Filters FILTERS = Filters::onehot;
constexpr auto SETTLE_MS = 50;

// Settings of the build alone, which the console does not change.
constexpr auto LOAD_PF = 10;                // the crystal's load: 6, 8 or 10 pF
constexpr auto CAL_CLOCK_HZ = 4000000;      // CLK2's frequency: 100 kHz to 4 MHz
constexpr auto GPS_BAUD = 9600;             // the receiver's rate on D3: 9600 or 4800

// The checks of the settings, evaluated while this file compiles. Each rule is the libraries'
// own. For each setting, one assertion per refusal, which fails with the setting's name and that
// refusal's reason: a refused setting stops the build with one error, whose first line is that
// message, reported at the setting's line below. A number with a fraction is refused as such,
// and its other rules are left out.
template <typename T> constexpr bool whole_number(T)
{
    return true;
}
constexpr bool whole_number(double)
{
    return false;
}
constexpr bool whole_number(long double)
{
    return false;
}
constexpr bool whole_number(float)
{
    return false;
}
template <typename T> constexpr long as_long(T value)
{
    return whole_number(value) ? static_cast<long>(value) : 0;
}

constexpr wspr_aligned_call ALIGNED = wspr_rule_align_call(CALLSIGN);
constexpr bool LOCATOR_GPS = beacon_rule_locator_gps(LOCATOR);
constexpr wspr_refusal LOCATOR_REFUSAL = LOCATOR_GPS ? WSPR_ACCEPTED : wspr_rule_locator(LOCATOR);
constexpr wspr_refusal POWER_REFUSAL =
    whole_number(POWER_DBM) ? wspr_rule_power(static_cast<int>(as_long(POWER_DBM))) : WSPR_ACCEPTED;
constexpr beacon_list_rule BAND_LIST = beacon_rule_list(BANDS);
constexpr beacon_refusal BANDS_REFUSAL = BAND_LIST.refusal;
constexpr int BAND_INDEX = BANDS_REFUSAL == BEACON_ACCEPTED ? BAND_LIST.entries[0] & 0x0F : -1;
constexpr beacon_refusal PERCENT_REFUSAL =
    whole_number(PERCENT) ? beacon_rule_percent(static_cast<int>(as_long(PERCENT))) : BEACON_ACCEPTED;
constexpr beacon_refusal SETTLE_REFUSAL =
    whole_number(SETTLE_MS) ? beacon_rule_settle(static_cast<int>(as_long(SETTLE_MS))) : BEACON_ACCEPTED;
constexpr wspr_refusal OFFSET_REFUSAL =
    whole_number(AUDIO_OFFSET_HZ) ? wspr_rule_audio_offset(static_cast<int>(as_long(AUDIO_OFFSET_HZ)))
                           : WSPR_ACCEPTED;
constexpr si5351_refusal XTAL_RANGE_REFUSAL =
    whole_number(XTAL_HZ) ? si5351_rule_crystal(static_cast<uint32_t>(as_long(XTAL_HZ))) : SI5351_ACCEPTED;
constexpr si5351_refusal CORRECTION_REFUSAL =
    whole_number(XTAL_CORRECTION_PPB)
        ? si5351_rule_crystal_correction(static_cast<int32_t>(as_long(XTAL_CORRECTION_PPB)))
        : SI5351_ACCEPTED;
constexpr si5351_refusal DRIVE_REFUSAL =
    whole_number(DRIVE_MA) ? si5351_rule_drive(static_cast<int>(as_long(DRIVE_MA))) : SI5351_ACCEPTED;
constexpr si5351_refusal LOAD_REFUSAL =
    whole_number(LOAD_PF) ? si5351_rule_load(static_cast<int>(as_long(LOAD_PF))) : SI5351_ACCEPTED;
constexpr beacon_refusal EVERY_REFUSAL =
    whole_number(TX_EVERY_MINUTES) ? beacon_rule_every(static_cast<int>(as_long(TX_EVERY_MINUTES)))
                            : BEACON_ACCEPTED;
constexpr beacon_refusal HOLDOVER_REFUSAL =
    whole_number(HOLDOVER_MINUTES) ? beacon_rule_holdover(static_cast<int>(as_long(HOLDOVER_MINUTES)))
                            : BEACON_ACCEPTED;

// The tones are planned from settings that are accepted, or from the lowest that are, so that
// a refused setting is the build's one error.
constexpr uint32_t CRYSTAL_HZ =
    si5351_rule_crystal_to_plan(static_cast<uint32_t>(as_long(XTAL_HZ)));
constexpr uint64_t CRYSTAL_MILLIHZ = si5351_rule_corrected_crystal(
    CRYSTAL_HZ, si5351_rule_correction_to_plan(static_cast<int32_t>(as_long(XTAL_CORRECTION_PPB))));
constexpr uint16_t OFFSET_PLANNED =
    OFFSET_REFUSAL == WSPR_ACCEPTED && whole_number(AUDIO_OFFSET_HZ)
        ? static_cast<uint16_t>(as_long(AUDIO_OFFSET_HZ))
        : 1500;
constexpr uint64_t TONE0_MILLIHZ = wspr_rule_tone0_millihz(
    beacon_rule_band_dial(BAND_INDEX >= 0 ? BAND_INDEX : 0), OFFSET_PLANNED);
constexpr si5351_planned PLANNED =
    si5351_rule_plan_tones(CRYSTAL_MILLIHZ, TONE0_MILLIHZ, WSPR_TONE_SPACING_NUM,
                           WSPR_TONE_SPACING_DEN, WSPR_TONE_COUNT);
constexpr si5351_refusal PLAN_REFUSAL = PLANNED.refusal;
constexpr si5351_refusal XTAL_REFUSAL = si5351_rule_crystal_refusal(XTAL_RANGE_REFUSAL, PLAN_REFUSAL);
constexpr si5351_refusal TONES_REFUSAL =
    si5351_rule_crystal_refusal(SI5351_ACCEPTED, PLAN_REFUSAL) == SI5351_ACCEPTED ? PLAN_REFUSAL
                                                                                  : SI5351_ACCEPTED;

// The assertions call these rather than compare, so that GCC reports a failed one with its
// reason alone, and no note on the values that the comparison reduced to.
constexpr bool other_than(int refusal, int code)
{
    return refusal != code;
}
constexpr bool within(long value, long lowest, long highest)
{
    return value >= lowest && value <= highest;
}

#define REFUSE_CALLSIGN(code, reason) \
    static_assert(other_than(ALIGNED.refusal, code), "CALLSIGN: " reason);
#define REFUSE_LOCATOR(code, reason) \
    static_assert(other_than(LOCATOR_REFUSAL, code), "LOCATOR: " reason);
#define REFUSE_POWER(code, reason) \
    static_assert(other_than(POWER_REFUSAL, code), "POWER_DBM: " reason);
#define REFUSE_OFFSET(code, reason) \
    static_assert(other_than(OFFSET_REFUSAL, code), "AUDIO_OFFSET_HZ: " reason);
#define REFUSE_BANDS(code, reason) \
    static_assert(other_than(BANDS_REFUSAL, code), "BANDS: " reason);
#define REFUSE_PERCENT(code, reason) \
    static_assert(other_than(PERCENT_REFUSAL, code), "PERCENT: " reason);
#define REFUSE_SETTLE(code, reason) \
    static_assert(other_than(SETTLE_REFUSAL, code), "SETTLE_MS: " reason);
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
#define REFUSE_EVERY(code, reason) \
    static_assert(other_than(EVERY_REFUSAL, code), "TX_EVERY_MINUTES: " reason);
#define REFUSE_HOLDOVER(code, reason) \
    static_assert(other_than(HOLDOVER_REFUSAL, code), "HOLDOVER_MINUTES: " reason);
WSPR_REFUSALS(REFUSE_CALLSIGN)
WSPR_REFUSALS(REFUSE_LOCATOR)
static_assert(whole_number(POWER_DBM), "POWER_DBM: must be a whole number, in digits");
WSPR_REFUSALS(REFUSE_POWER)
BEACON_REFUSALS(REFUSE_BANDS)
static_assert(whole_number(AUDIO_OFFSET_HZ), "AUDIO_OFFSET_HZ: must be a whole number, in digits");
WSPR_REFUSALS(REFUSE_OFFSET)
static_assert(whole_number(XTAL_HZ), "XTAL_HZ: must be a whole number, in digits");
SI5351_REFUSALS(REFUSE_CRYSTAL)
static_assert(whole_number(XTAL_CORRECTION_PPB), "XTAL_CORRECTION_PPB: must be a whole number, in digits");
SI5351_REFUSALS(REFUSE_CORRECTION)
SI5351_REFUSALS(REFUSE_TONES)
static_assert(whole_number(DRIVE_MA), "DRIVE_MA: must be a whole number, in digits");
SI5351_REFUSALS(REFUSE_DRIVE)
static_assert(whole_number(LOAD_PF), "LOAD_PF: must be a whole number, in digits");
SI5351_REFUSALS(REFUSE_LOAD)
static_assert(whole_number(TX_EVERY_MINUTES), "TX_EVERY_MINUTES: must be a whole number, in digits");
BEACON_REFUSALS(REFUSE_EVERY)
static_assert(whole_number(HOLDOVER_MINUTES), "HOLDOVER_MINUTES: must be a whole number, in digits");
BEACON_REFUSALS(REFUSE_HOLDOVER)
static_assert(whole_number(PERCENT), "PERCENT: must be a whole number, in digits");
BEACON_REFUSALS(REFUSE_PERCENT)
static_assert(whole_number(SETTLE_MS), "SETTLE_MS: must be a whole number, in digits");
BEACON_REFUSALS(REFUSE_SETTLE)
#undef REFUSE_CALLSIGN
#undef REFUSE_LOCATOR
#undef REFUSE_POWER
#undef REFUSE_OFFSET
#undef REFUSE_BANDS
#undef REFUSE_PERCENT
#undef REFUSE_SETTLE
#undef REFUSE_CRYSTAL
#undef REFUSE_CORRECTION
#undef REFUSE_TONES
#undef REFUSE_DRIVE
#undef REFUSE_LOAD
#undef REFUSE_EVERY
#undef REFUSE_HOLDOVER

// CLK2 is counted by Timer0 on T0, which takes at most F_CPU / 2.5.
static_assert(whole_number(CAL_CLOCK_HZ) && within(as_long(CAL_CLOCK_HZ), 100000, 4000000),
              "CAL_CLOCK_HZ: must be 100 kHz to 4 MHz, which Timer0 counts on T0 (at most "
              "F_CPU / 2.5)");
static_assert(as_long(GPS_BAUD) == 9600 || as_long(GPS_BAUD) == 4800,
              "GPS_BAUD: must be 9600 or 4800");

namespace {

// The built-in settings as the console holds them, in program memory.
constexpr beacon_settings built_in_settings()
{
    beacon_settings s{};
    for (uint8_t i = 0; i < 6 && CALLSIGN[i] != '\0'; ++i)
        s.call[i] = wspr_rule_upper(CALLSIGN[i]);
    for (uint8_t i = 0; !LOCATOR_GPS && i < 6 && LOCATOR[i] != '\0'; ++i)
        s.locator[i] = wspr_rule_upper(LOCATOR[i]);
    s.locator_gps = LOCATOR_GPS ? 1 : 0;
    s.power = static_cast<uint8_t>(as_long(POWER_DBM));
    for (uint8_t i = 0; i < BEACON_LIST_MOST; ++i)
        s.bands[i] = BAND_LIST.entries[i];
    s.hopping = HOPPING == Hopping::list ? BEACON_HOPPING_LIST : BEACON_HOPPING_COORDINATED;
    s.percent = static_cast<uint8_t>(as_long(PERCENT));
    s.offset = static_cast<uint16_t>(as_long(AUDIO_OFFSET_HZ));
    s.offset_random = OFFSET_RANDOM ? 1 : 0;
    s.every = static_cast<uint8_t>(as_long(TX_EVERY_MINUTES));
    s.source = TIME_SOURCE == TimeSource::gps   ? BEACON_SOURCE_GPS
               : TIME_SOURCE == TimeSource::rtc ? BEACON_SOURCE_RTC
                                                : BEACON_SOURCE_EDGE;
    s.holdover = static_cast<uint8_t>(as_long(HOLDOVER_MINUTES));
    s.calibrate = CALIBRATE_FROM_GPS ? 1 : 0;
    s.xtal_hz = static_cast<uint32_t>(as_long(XTAL_HZ));
    s.correction_ppb = static_cast<int32_t>(as_long(XTAL_CORRECTION_PPB));
    s.drive_ma = static_cast<uint8_t>(as_long(DRIVE_MA));
    s.filters = FILTERS == Filters::onehot ? BEACON_FILTERS_ONEHOT : BEACON_FILTERS_BINARY;
    s.settle_ms = static_cast<uint16_t>(as_long(SETTLE_MS));
    return s;
}
const beacon_settings built_in PROGMEM = built_in_settings();

constexpr radio_build RADIO_BUILD{static_cast<uint8_t>(as_long(LOAD_PF)),
                                  static_cast<uint32_t>(as_long(CAL_CLOCK_HZ))};
constexpr time_build TIME_BUILD{static_cast<uint32_t>(as_long(CAL_CLOCK_HZ)),
                                static_cast<uint32_t>(as_long(GPS_BAUD))};

// The loop comes round at least this often between transmissions.
constexpr uint32_t LOOP_TICKS = TICKS_PER_SECOND / 4;
// Settings are taken from the console once it has been quiet this long, so that a few lines of
// them are planned once.
constexpr uint32_t SETTINGS_QUIET_TICKS = 2 * TICKS_PER_SECOND;
// A transmission that the loop reaches later than this after its second 1 is left out: its
// symbols could no longer start on time.
constexpr int32_t LATE_LIMIT_TICKS = TICKS_PER_SECOND / 2000;
// When a slot is prepared: this long before its second 1, and the filter's settling time
// before that: the locator taken, the crystal's gate closed, the tones of its band and offset
// planned and the chip set up for them, CLK2 off, and its filter switched in.
constexpr uint32_t PREPARE_TICKS = TICKS_PER_SECOND / 5;
constexpr uint32_t TICKS_PER_MS = TICKS_PER_SECOND / 1000;

// What a reset leaves, in .noinit, which the C start-up code leaves alone: MCUSR as at_reset
// found it, and a mark that the beacon was running, which power leaves random and any other
// reset keeps.
constexpr uint32_t RUNNING = 0x5EA3C0DEu;
uint8_t reset_flags __attribute__((section(".noinit")));
uint32_t running_mark __attribute__((section(".noinit")));

// The settings that the radio and the time source run with, taken from the console's between
// transmissions; the locator sent; and the slot whose band and offset the tones are planned
// for.
beacon_settings active;
char locator[5];  // four characters and a NUL, which only the fix's square writes, as one
beacon_slot planned;
// The loop's own state in one struct, whose fields the code reaches from one pointer rather
// than each by its address.
struct loop_state {
    bool seeded;
    bool chip_tried_by_minute;
    uint32_t chip_tried;  // when the chip's start-up was last tried, and in which even minute
    uint32_t chip_tried_even;
    bool prepared;  // the next slot is prepared
    bool transmitting;
    beacon_schedule schedule;  // seeded once the clock first has a time
};
loop_state lp;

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

bool calibrating()
{
    return active.calibrate != 0 && active.source == BEACON_SOURCE_GPS;
}

// The count of even minutes at now, as the clock reads it. Not inlined: smaller as a call
// (measured).
__attribute__((noinline)) uint32_t even_minute(uint32_t now)
{
    return time_second(now) / 120;
}

// Sets the chip up, and notes when, for the next try if it does not answer.
void start_chip(uint32_t now, bool always)
{
    lp.chip_tried = now;
    lp.chip_tried_by_minute = utc_clock_has_time(&time_clock());
    if (lp.chip_tried_by_minute)
        lp.chip_tried_even = even_minute(now);
    const bool was_ready = radio_ready();
    const bool with_clk2 = calibrating();
    if (!radio_start(RADIO_BUILD, with_clk2, always))
        return;
    if (radio_ready() && with_clk2)
        time_clk2_free();
    if (always || radio_ready() != was_ready)
        radio_print_state();
}

// The station as it is sent (the callsign in upper case, the locator's four characters) and
// its plan, as the radio now has them.
void print_station()
{
    serial_print(active.call);
    serial_put(' ');
    if (active.locator_gps)
        serial_print_P(PSTR("(locator from GPS)"));
    else
        serial_print(locator);
    serial_put(' ');
    serial_print_uint(active.power);
    serial_print_P(PSTR(" dBm every "));
    serial_print_uint(active.every);
    serial_print_P(PSTR(" min, "));
    radio_print_plan();
}

// Switches in filter (0 sets every pin low) as the settings' filters drive the pins. Not
// inlined: smaller as a call (measured).
__attribute__((noinline)) void switch_filter(uint8_t filter)
{
    filter_pins_set(beacon_filter_pins(active.filters, filter));
}

bool plan_tones(int32_t ppb)
{
    return radio_plan(active, planned.band, planned.offset, ppb, RADIO_BUILD.cal_clock_hz);
}

// Takes the console's settings, if they have changed: a change of source starts that source
// anew, and the tones are planned and the chip set up again as they need. True if they had.
bool apply_settings(uint32_t now, bool first)
{
    const beacon_settings &wanted = console_settings();
    if (!first && memcmp(&wanted, &active, sizeof active) == 0)
        return false;
    const bool new_source = first || wanted.source != active.source;
    active = wanted;
    if (!active.locator_gps)
        memcpy(locator, active.locator, 4);
    // A source started anew has measured nothing yet.
    if (!new_source)
        time_follow(active);
    const int32_t ppb = new_source ? active.correction_ppb : time_crystal_ppb();
    lp.schedule.by_day = active.source != BEACON_SOURCE_EDGE;
    // Until a slot is prepared, the plan is the first band's at the offset set, and so is the
    // filter, for a carrier; at reset the pins stay low until the first slot.
    planned.band = beacon_entry_band(active.bands[0]);
    planned.offset = active.offset;
    if (!first && !console_carrier_on())
        switch_filter(beacon_entry_filter(active.bands[0]));
    if (radio_encode(active, locator) && plan_tones(ppb)) {
        print_station();
        start_chip(now, first);
    }
    if (new_source)
        time_start(TIME_BUILD, active, first && reset_at_even_minute());
    return true;
}

// When the write for symbol k of the slot starting at second slot begins: second 1 plus
// k * 8192 / 12000 s, less half a tone's write (11 bytes of 9 clocks at 400 kHz, and the
// steps between them: 320 us), so that the write lies across the symbol's start. CLK0 is
// switched on a write's time (3 bytes: 100 us) before symbol 0's.
constexpr uint32_t WRITE_LEAD_TICKS = TICKS_PER_SECOND / 6250;
constexpr int16_t SWITCH_TICKS = TICKS_PER_SECOND / 10000;
// The symbol's period in lowest terms, 256 / 375 s, so that 16 bits hold k times it up to the
// end of the last symbol, and the division is a 16-bit one.
constexpr uint16_t SYMBOL_NUM = WSPR_SYMBOL_PERIOD_NUM / 32;
constexpr uint16_t SYMBOL_DEN = WSPR_SYMBOL_PERIOD_DEN / 32;
static_assert(SYMBOL_NUM * 32 == WSPR_SYMBOL_PERIOD_NUM && SYMBOL_DEN * 32 == WSPR_SYMBOL_PERIOD_DEN
                  && WSPR_SYMBOL_COUNT * static_cast<uint32_t>(SYMBOL_NUM) <= 0xFFFF,
              "the symbol's period in lowest terms, k times it in 16 bits");
uint32_t symbol_tick(uint32_t slot, uint8_t k)
{
    const uint16_t offset = static_cast<uint16_t>(k * SYMBOL_NUM);
    return utc_clock_tick(&time_clock(), slot + 1 + offset / SYMBOL_DEN, offset % SYMBOL_DEN,
                          SYMBOL_DEN)
           - WRITE_LEAD_TICKS;
}

bool slot_usable(uint32_t slot)
{
    return radio_ready() && time_holds(slot + 1) && (!active.locator_gps || time_has_square(slot));
}

// Takes in what has come since the last call: the source's edges and bytes, the console's
// lines; keeps the clock and the reports current. True if the clock took an edge or a time.
bool service(uint32_t next_deadline)
{
    const bool touched = time_service(next_deadline);
    console_service(next_deadline);
    time_report(clock_now());
    return touched;
}

// Waits for the write of symbol k, less lead ticks (after it, if negative), its time taken anew
// whenever the clock has taken an edge or a time meanwhile; false if the transmission is to stop.
bool wait_for_symbol(uint32_t slot, uint8_t k, int16_t lead)
{
    uint32_t deadline = symbol_tick(slot, k) - lead;
    for (;;) {
        wdt_reset();
        if (static_cast<int32_t>(clock_now() - deadline) >= 0)
            return true;
        if (service(deadline))
            deadline = symbol_tick(slot, k) - lead;
        if (time_abort())
            return false;
        if (static_cast<int32_t>(clock_now() - deadline) >= 0)
            return true;
        clock_sleep(deadline);
    }
}

// Waits for second 1 and sends the symbols from it: CLK0 switched on just before symbol 0, and
// off half a write after the last symbol's end. One wait serves every symbol and the end, so
// that it is inlined here, off the stack under the console's work (measured: 54 bytes and 15
// bytes of stack less than three calls of it).
bool send_symbols(uint32_t slot)
{
    for (uint8_t k = 0;; ++k) {
        int16_t lead = 0;
        if (k == 0)
            lead = SWITCH_TICKS;
        else if (k == WSPR_SYMBOL_COUNT)
            lead = SWITCH_TICKS / 2 - static_cast<int16_t>(WRITE_LEAD_TICKS);
        const bool on_time = wait_for_symbol(slot, k, lead);
        if (k == WSPR_SYMBOL_COUNT)
            return radio_clk0(false);
        if (!on_time)
            return true;
        if (k == 0) {
            if (!radio_clk0(true))
                return false;
            led(true);
        }
        if (!radio_tone(radio_symbol(k)))
            return false;
        if (k == 0) {
            time_print_slot(slot);
            print_line_P(PSTR(": transmitting"));
        }
    }
}

// Sends the slot that starts at second slot, from its second 1. A chip that stops answering
// ends the transmission, and the start-up is tried again at the next even minute.
void transmit(uint32_t slot)
{
    lp.transmitting = true;
    time_transmitting(true);
    const bool sent = send_symbols(slot);
    time_transmitting(false);
    lp.transmitting = false;
    beacon_schedule_sent(&active, &lp.schedule);
    led(false);
    time_print_slot(slot);
    if (sent && !time_abort()) {
        print_line_P(PSTR(": done"));
        if (calibrating())
            time_clk2_free();
        return;
    }
    radio_clk0(false);
    if (time_abort()) {
        print_line_P(PSTR(": stopped, the clock was set by a false sync edge"));
        return;
    }
    radio_lost();
    print_line_P(PSTR(": Si5351 not answering, transmission stopped"));
}

// Readies the slot for its second 1: the locator of the fix, the crystal's gate closed, the
// tones of its band and offset planned anew and the chip set up for them, CLK2 off, then its
// filter switched in with CLK0 off.
void prepare_slot(const beacon_slot &slot, uint32_t now)
{
    lp.prepared = true;
    planned = slot;
    if (active.locator_gps) {
        char sq[5];
        sq[4] = '\0';
        // The tones are planned again below, as the encoder's work asks.
        if (time_new_square(slot.start, sq) && wspr_check_locator(sq) == WSPR_ACCEPTED
            && radio_encode(active, sq)) {
            memcpy(locator, sq, sizeof locator);
            serial_print_P(PSTR("locator: "));
            serial_print(locator);
            print_line_P(PSTR(", from the fix"));
        }
    }
    time_prepare();
    plan_tones(time_crystal_ppb());
    start_chip(now, false);
    switch_filter(slot.filter);
}

// The next slot the schedule sends, seeding its draws once the clock first has a time.
bool next_slot(uint32_t now, beacon_slot *slot)
{
    if (!utc_clock_has_time(&time_clock()))
        return false;
    // How every's minutes are counted is the settings', which set it whenever they are taken.
    if (!lp.seeded) {
        beacon_schedule_init(&lp.schedule, beacon_seed(active.call, time_first_edge()),
                             lp.schedule.by_day);
        lp.seeded = true;
    }
    return time_next_slot(now, active, lp.schedule, slot);
}

// Off when all is well; blinking about twice a second while the Si5351 does not answer; a
// short flash every 2 s while the beacon waits for its time; two short flashes every 2 s
// while the time needs the user (an RTC that does not answer or has lost its time); three
// while the time source's wiring shows a fault.
// Each pattern is the LED in eight turns of 262 ms, the first turn in the lowest bit.
void show_state(uint32_t now, bool waiting)
{
    uint8_t pattern;
    if (!radio_ready())
        pattern = 0b10101010;
    else if (time_needs_user())
        pattern = 0b00000101;
    else if (time_wired_wrong())
        pattern = 0b00010101;
    else if (waiting)
        pattern = 0b00000001;
    else
        pattern = console_carrier_on() ? 0b11111111 : 0;
    // The turn is bits 22 to 24 of the tick, shifted out of its upper half in 16 bits.
    const uint8_t turn = static_cast<uint8_t>(static_cast<uint16_t>(now >> 16) >> 6) & 7;
    led((pattern >> turn & 1) != 0);
}

// The next slot that will be sent, from now on: false if none can be now. Not inlined: smaller
// as a call (measured).
__attribute__((noinline)) bool usable_next_slot(uint32_t now, beacon_slot *slot)
{
    return next_slot(now, slot) && slot_usable(slot->start);
}

}  // namespace

bool loop_transmitting()
{
    return lp.transmitting;
}

bool loop_slot_within(uint32_t now, uint32_t seconds, uint32_t *slot)
{
    beacon_slot next;
    if (!usable_next_slot(now, &next))
        return false;
    *slot = next.start;
    return *slot - time_second(now) <= seconds;
}

void loop_print_next_slot()
{
    beacon_slot next;
    serial_print_P(PSTR("next slot: "));
    if (!usable_next_slot(clock_now(), &next)) {
        print_line_P(PSTR("none now"));
        return;
    }
    time_print_slot(next.start);
    serial_print_P(report_comma);
    print_band(next.band);
    serial_print_P(report_comma);
    serial_print_uint(next.offset);
    serial_print_P(PSTR(" Hz, filter "));
    serial_print_uint(next.filter);
    print_line_end();
}

void loop_take_settings()
{
    if (!lp.prepared)
        apply_settings(clock_now(), false);
}

bool loop_retune(int32_t ppb)
{
    return plan_tones(ppb);
}

int main()
{
    DDRB |= _BV(DDB5);
    filter_pins_init();
    serial_init();
    twi_init();
    clock_init();
    clock_counter_init();
    serial_listen();
    sei();

    console_init(&built_in);
    apply_settings(clock_now(), true);

    for (;;) {
        wdt_reset();
        // Between transmissions nothing is due to the tick: a slot's preparation, 0.2 s before
        // its second 1, may come a few milliseconds late.
        service(clock_now() + LOOP_TICKS);
        const uint32_t now = clock_now();
        // Settings typed line by line are taken together, once the console has been quiet.
        if (!lp.prepared && now - console_last_line() >= SETTINGS_QUIET_TICKS)
            apply_settings(now, false);

        // The chip's start-up is tried again at each even minute, or every two minutes by
        // ticks while the clock has no time.
        if (!radio_ready()) {
            const bool minute_turned = lp.chip_tried_by_minute && utc_clock_has_time(&time_clock())
                                           ? even_minute(now) != lp.chip_tried_even
                                           : now - lp.chip_tried >= 120 * TICKS_PER_SECOND;
            if (minute_turned)
                start_chip(now, true);
        }
        console_carrier(now, false);

        beacon_slot next;
        bool waiting = !next_slot(now, &next);
        uint32_t deadline = now + LOOP_TICKS;
        if (!waiting && next.start - time_second(now) <= 1) {
            const uint32_t slot = next.start;
            const uint32_t start = utc_clock_tick(&time_clock(), slot + 1, 0, 1);
            if (!slot_usable(slot)) {
                waiting = radio_ready();
                if (static_cast<int32_t>(now - start) >= 0)
                    time_slot_done(slot);
            } else if (!lp.prepared) {
                const uint32_t prepare_at =
                    start - PREPARE_TICKS - static_cast<uint32_t>(active.settle_ms) * TICKS_PER_MS;
                if (static_cast<int32_t>(now - prepare_at) >= 0) {
                    // The settings as they stand go into the slot, which they may move.
                    if (apply_settings(now, false))
                        continue;
                    console_carrier(now, true);
                    prepare_slot(next, now);
                    continue;
                }
                if (static_cast<int32_t>(prepare_at - deadline) < 0)
                    deadline = prepare_at;
            } else {
                // Prepared: the transmission waits for its second 1 itself.
                time_slot_done(slot);
                lp.prepared = false;
                if (static_cast<int32_t>(now - start) <= LATE_LIMIT_TICKS)
                    transmit(slot);
                else if (calibrating())
                    time_clk2_free();
                continue;
            }
        }
        if (utc_clock_has_time(&time_clock())
            && !time_holds(time_second(now)))
            waiting = true;
        show_state(now, waiting);
        clock_sleep(deadline);
    }
}
