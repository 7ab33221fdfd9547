#include "time_source.h"

#include "clock.h"
#include "crystal.h"
#include "gps_serial.h"
#include "radio.h"
#include "report.h"
#include "serial.h"
#include "twi.h"

#include <avr/pgmspace.h>
#include <string.h>

namespace {

// A source is taken as live while it confirms a second within two, holdover or none; it is
// reported lost when it has confirmed none for REPORT_SECONDS, not at every sentence that a
// burst of noise spoils.
constexpr uint32_t LIVE_SECONDS = 2;
constexpr uint32_t REPORT_SECONDS = 10;
// Gates that resolve the crystal to 0.05 ppm or better (one count in 2 * 10^7), and at most
// about two minutes, so that a drifting crystal is followed.
constexpr uint16_t GATE_LONGEST_LEAST = 128;
// An edge on D2 this soon after the one before it comes from no even-minute source.
constexpr uint32_t EDGE_SPACING_TICKS = 90 * TICKS_PER_SECOND;
// An edge this far from an even minute of a running clock marks none.
constexpr uint8_t EDGE_WINDOW_SECONDS = 15;
// A receiver sends its sentences every second, and with a fix pulses every second; a DS3231's
// 1 Hz falls every second. Seconds without them that show a fault of the wiring: no byte on
// D3, no sentence, no pulse with a fix, no fall of the 1 Hz.
constexpr uint8_t NO_BYTE_SECONDS = 10;
constexpr uint8_t NO_SENTENCE_SECONDS = 5;
constexpr uint8_t NO_PULSE_SECONDS = 5;
constexpr uint8_t NO_SQW_SECONDS = 3;
// A wiring fault is said again this often while it lasts.
constexpr uint8_t WIRING_REPEAT_SECONDS = 60;

// Texts said in more than one place, once in program memory.
const char RTC_SILENT[] PROGMEM = "RTC not answering at 0x68";
const char RTC_NAME[] PROGMEM = "RTC: ";
const char PPB[] PROGMEM = " ppb";
const char SYNC_NAME[] PROGMEM = "sync: ";
const char CRYSTAL_NAME[] PROGMEM = "crystal: ";
const char NOT_YET[] PROGMEM = " yet";
const char WAITING[] PROGMEM = "waiting";

// What the DS3231 answered last: unknown until it is first looked for.
enum class rtc_state : uint8_t { unknown, absent, time_lost, running };

// What time_state's heard holds: an edge on D8, a byte on D3, a sentence with a good checksum
// or the first byte after it or after a silence, an RMC with a fix; and when a fault of the
// wiring was last said.
enum class source_report : uint8_t { holding, live, expired };

enum : uint8_t { HEARD_EDGE, HEARD_BYTE, HEARD_SENTENCE, HEARD_FIX, HEARD_SAID, HEARD_COUNT };

// The faults of the wiring, by their lines' texts after the source's name; NO_SENTENCE's
// ends in the receiver's rate, "9600 baud?".
const char NO_BYTE[] PROGMEM = "nothing on D3: is the receiver's TX wired to D3?";
const char NO_SENTENCE[] PROGMEM = "bytes on D3 but no sentence: is the receiver at ";
const char NO_PULSE[] PROGMEM = "fix, but no pulse on D8: is the receiver's 1PPS wired to D8?";
const char NO_SQW[] PROGMEM = "no 1 Hz on D8: is SQW wired to D8?";

// The clock and the last slot sent, which a false sync edge takes back, whole.
struct kept_time {
    utc_clock clock;
    uint32_t last_slot;
    bool have_last_slot;
};

// The source's state, cleared at each start of the source. It is kept in structs small enough
// that the code reaches their fields from one pointer, at the offsets of at most 63 that the
// core's loads and stores take, rather than each by its address (measured: 192 bytes in all).
// The clock comes first: at the struct's own address, its fields and the ones after it are
// reached from one pointer by the library's code inlined here (measured: 12 bytes). The
// transmission's flags after the crystal's, the order the code is smallest with (measured: 4
// bytes).
struct time_state {
    kept_time time;

    uint8_t source;
    uint8_t holdover_minutes;
    bool calibrating;
    bool locator_from_fix;
    int32_t settings_ppb;

    // How the source fares, as last reported: live while it confirms seconds, then holding
    // over, then expired once the holdover has run out.
    source_report reported;
    uint32_t rate_reported;

    int32_t crystal_ppb;
    bool crystal_measured;
    crystal_result crystal_last;  // the last gate's end, or CRYSTAL_NOTHING before one

    bool transmitting;
    bool abort_transmission;

    // The first edge's tick, its low bits, once one has come.
    uint16_t first_edge;
    bool have_first_edge;
};
time_state st;

// What the source sent, and what the beacon took from it; the DS3231's fields last, the order
// the code is smallest with (measured: 8 bytes).
struct source_input {
    // The square sent, and the one the receiver reports with the second it first did; each is
    // NULs until there is one, which starts with a letter.
    char square[4];
    char candidate[4];
    uint32_t candidate_since;

    // The edges captured on D8 and the times named for them. The latest edge's count of CLK2
    // (clock_capture's count and late) waits for its name, which confirms it for the crystal's
    // gate.
    uint32_t latest_count;
    uint16_t latest_late;
    bool latest_unnamed;

    // When the source last sent each thing (HEARD_*), or its start until it has, for the
    // wiring's faults: none further back than its fault's seconds (quiet_for).
    uint32_t heard[HEARD_COUNT];
    uint8_t gps_hundreds;  // the receiver's rate on D3, in hundreds of baud
    bool bytes_unread;     // bytes have come on D3 since the last sentence, or a silence
    const char *wiring;    // the fault said last, or 0
    // For status: the edges on D8, the sentences with a good checksum and the RMCs with a fix
    // so far, and the latest edge's interval from the one before it, in CPU cycles.
    uint16_t edge_count, sentence_count, fix_count;
    uint32_t edge_interval;

    // The DS3231: what it answered last, and what its edges ask of the beacon.
    rtc_state rtc;
    uint8_t rtc_status;      // its status register, as last read
    uint8_t rtc_skip_edges;  // edges not to time from: the first after the square wave starts
    bool rtc_read_due;       // an edge has come whose time is to be read
    uint32_t rtc_tried;      // when it was last looked for
};
source_input input;
// The receiver's sentences as they come, started anew with the source.
utc_nmea_reader nmea;

// Sync edges on D2. A sync taken from an edge stands only once no other edge has followed it
// within EDGE_SPACING_TICKS: until then the clock as it was is kept, to go back to.
struct sync_state {
    clock_edges edges_seen;
    bool edge_seen;
    bool provisional;
    uint16_t provisional_count;
    uint32_t provisional_edge;
    uint32_t complained;
    bool have_complained;
    kept_time time_before;
};
sync_state sy;

bool utc_source()
{
    return st.source != BEACON_SOURCE_EDGE;
}

uint32_t second_now(uint32_t now)
{
    return utc_clock_second(&st.time.clock, now);
}

// gps's text with a GPS receiver, rtc's with a DS3231. Not inlined: its callers are smaller
// with the call (measured).
__attribute__((noinline)) const char *for_source(const char *gps, const char *rtc)
{
    return st.source == BEACON_SOURCE_GPS ? gps : rtc;
}

void print_source_name()
{
    serial_print_P(for_source(PSTR("GPS: "), RTC_NAME));
}

void print_source_time(uint32_t second)
{
    print_time(second, st.source == BEACON_SOURCE_RTC);
}

// A correction in ppb, signed, and the line's end. Not inlined: smaller as a call (measured).
__attribute__((noinline)) void print_ppb_line(int32_t ppb)
{
    serial_print_signed(ppb);
    print_line_P(PPB);
}

void print_crystal_measured()
{
    serial_print_signed(st.crystal_ppb);
    serial_print_P(PSTR(" ppb over "));
    serial_print_uint(crystal_gate_seconds());
    serial_print_P(report_seconds);
}

// Why a gate that ended gave no measurement, and the correction kept.
void print_crystal_refused(crystal_result result)
{
    if (result == CRYSTAL_NO_EDGES) {
        serial_print_P(PSTR("no CLK2 edges on D4 (is CLK2 wired to D4?)"));
    } else {
        serial_print_P(result == CRYSTAL_TOO_FAST ? PSTR("more than 100 ppm off")
                       : result == CRYSTAL_MISSED ? PSTR("a gate missed a pulse or its time")
                                                  : PSTR("a gate had an extra edge on D8"));
        serial_print_P(PSTR(", refused"));
    }
    serial_print_P(PSTR("; keeping "));
    print_ppb_line(st.crystal_ppb);
}

// Not inlined: its callers are smaller with the call (measured).
__attribute__((noinline)) void note_first_edge(uint32_t tick)
{
    if (!st.have_first_edge)
        st.first_edge = static_cast<uint16_t>(tick);
    st.have_first_edge = true;
}

// The crystal's measurement, as a gate ends: *ppb is read only when the gate measured it.
void take_crystal(crystal_result result, const int32_t *ppb)
{
    if (result == CRYSTAL_NOTHING)
        return;
    serial_print_P(CRYSTAL_NAME);
    if (result == CRYSTAL_MEASURED) {
        if (loop_retune(*ppb)) {
            st.crystal_ppb = *ppb;
            st.crystal_measured = true;
            st.crystal_last = result;
            print_crystal_measured();
            serial_print_P(report_comma);
            radio_print_ratios();
        } else {
            print_line_end();
        }
        return;
    }
    st.crystal_last = result;
    print_crystal_refused(result);
}

bool take_edges()
{
    bool taken = false;
    clock_capture c;
    while (clock_take_capture(&c)) {
        taken = true;
        note_first_edge(c.tick);
        ++input.edge_count;
        input.edge_interval = c.tick - input.heard[HEARD_EDGE];
        input.heard[HEARD_EDGE] = c.tick;
        if (st.source == BEACON_SOURCE_RTC) {
            // An edge that may have come early is kept from the clock altogether.
            if (input.rtc_skip_edges > 0) {
                --input.rtc_skip_edges;
                continue;
            }
            input.rtc_read_due = true;
        }
        const utc_edge e = utc_clock_edge(&st.time.clock, c.tick);
        if (e == UTC_EDGE_EXTRA) {
            if (st.calibrating)
                crystal_extra_edge();
            continue;
        }
        input.latest_count = c.count;
        input.latest_late = c.late;
        input.latest_unnamed = true;
    }
    return taken;
}

void take_name(uint32_t second, uint32_t now)
{
    const bool had_time = utc_clock_has_time(&st.time.clock);
    const utc_label label = utc_clock_label(&st.time.clock, second, now);
    if (label == UTC_LABEL_SET && had_time) {
        print_source_name();
        serial_print_P(PSTR("time set to "));
        print_source_time(second);
        print_line_end();
    }
    if (st.calibrating && input.latest_unnamed
        && (label == UTC_LABEL_FOLLOWED || label == UTC_LABEL_SET)) {
        int32_t ppb;
        const crystal_result result = crystal_edge(second, input.latest_count, input.latest_late,
                                                   utc_clock_rate64(&st.time.clock), &ppb);
        take_crystal(result, &ppb);
    }
    input.latest_unnamed = false;
}

void take_rmc(const utc_rmc &rmc, uint32_t now)
{
    if (!rmc.valid)
        return;
    input.heard[HEARD_FIX] = now;
    ++input.fix_count;
    if (rmc.has_time)
        take_name(rmc.second, now);
    if (st.locator_from_fix && rmc.has_position && rmc.has_time) {
        char sq[4];
        utc_square(rmc.latitude, rmc.longitude, sq);
        if (memcmp(sq, input.candidate, sizeof sq) != 0) {
            memcpy(input.candidate, sq, sizeof sq);
            input.candidate_since = rmc.second;
        }
    }
}

// Said once as the RTC stops answering.
void report_rtc_absent()
{
    if (input.rtc != rtc_state::absent)
        print_line_P(RTC_SILENT);
    input.rtc = rtc_state::absent;
}

// Reads the DS3231's registers, from its time to its status, and takes its status and time
// from them: the RTC's state, which it keeps; running, with the time in *t, if the oscillator has
// kept running and the registers hold a time; absent if it does not answer.
rtc_state rtc_read_registers(uint8_t registers[16], utc_time *t)
{
    if (twi_read(UTC_DS3231_ADDRESS, UTC_DS3231_TIME, registers, 16) != TWI_DONE) {
        report_rtc_absent();
        return rtc_state::absent;
    }
    input.rtc_status = registers[UTC_DS3231_STATUS];
    const bool good = (input.rtc_status & UTC_DS3231_STATUS_OSF) == 0
                      && utc_ds3231_decode(registers, t) == UTC_ACCEPTED;
    input.rtc = good ? rtc_state::running : rtc_state::time_lost;
    return input.rtc;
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
    input.rtc_tried = now;
    const rtc_state was = input.rtc;
    uint8_t r[16];
    utc_time t;
    const rtc_state found = rtc_read_registers(r, &t);
    if (found == rtc_state::absent)
        return;
    if (r[UTC_DS3231_CONTROL] != UTC_DS3231_CONTROL_1HZ) {
        const uint8_t control = UTC_DS3231_CONTROL_1HZ;
        twi_write(UTC_DS3231_ADDRESS, UTC_DS3231_CONTROL, &control, 1);
        input.rtc_skip_edges = 1;
    }
    if (found == rtc_state::time_lost) {
        if (was != rtc_state::time_lost)
            print_line_P(PSTR("RTC: time lost (its oscillator stopped): set it with a line "
                              "time YYYY-MM-DD HH:MM:SS"));
        return;
    }
    if (was != rtc_state::running) {
        print_source_name();
        print_source_time(utc_seconds(&t));
        print_line_end();
    }
}

// Reads the time of the latest edge and names it.
void rtc_read(uint32_t now)
{
    input.rtc_read_due = false;
    uint8_t r[16];
    utc_time t;
    if (rtc_read_registers(r, &t) == rtc_state::running)
        take_name(utc_seconds(&t), now);
}

// Whether seconds or more have passed since heard[what]; one further back is brought forward
// to seconds ago, so that the clock's wrap (every 268 s) never makes it look recent.
__attribute__((noinline)) bool quiet_for(uint8_t what, uint8_t seconds)
{
    uint32_t *const heard = &input.heard[what];  // indexed once (measured: 22 bytes)
    const uint32_t now = clock_now();
    const uint32_t span = seconds * TICKS_PER_SECOND;
    if (now - *heard < span)
        return false;
    *heard = now - span;
    return true;
}

// The first fault that the source's wiring shows now, or 0.
const char *wiring_fault()
{
    if (st.source == BEACON_SOURCE_RTC)
        return input.rtc != rtc_state::absent && quiet_for(HEARD_EDGE, NO_SQW_SECONDS) ? NO_SQW
                                                                                         : nullptr;
    const bool no_pulse = quiet_for(HEARD_EDGE, NO_PULSE_SECONDS);
    const bool no_fix = quiet_for(HEARD_FIX, NO_PULSE_SECONDS);
    const bool no_sentence = quiet_for(HEARD_SENTENCE, NO_SENTENCE_SECONDS);
    if (quiet_for(HEARD_BYTE, NO_BYTE_SECONDS)) {
        input.bytes_unread = false;
        return NO_BYTE;
    }
    if (no_sentence && input.bytes_unread)
        return NO_SENTENCE;
    return no_pulse && !no_fix ? NO_PULSE : nullptr;
}

// Says a fault of the wiring as it is first seen, and once a minute while it lasts.
void report_wiring(uint32_t now)
{
    const char *fault = wiring_fault();
    if (fault != nullptr && (fault != input.wiring || quiet_for(HEARD_SAID, WIRING_REPEAT_SECONDS))) {
        input.heard[HEARD_SAID] = now;
        print_source_name();
        serial_print_P(fault);
        if (fault == NO_SENTENCE) {
            serial_print_uint(input.gps_hundreds);
            serial_print_P(PSTR("00 baud?"));
        }
        print_line_end();
    }
    input.wiring = fault;
}

// "not measured", why, and the correction from the settings.
void print_not_measured(const char *why)
{
    serial_print_P(PSTR("not measured"));
    serial_print_P(why);
    serial_print_P(PSTR(", correction "));
    print_ppb_line(st.settings_ppb);
}

void complain(uint32_t now, const char *what)
{
    if (sy.have_complained && now - sy.complained < 60 * TICKS_PER_SECOND)
        return;
    sy.have_complained = true;
    sy.complained = now;
    serial_print_P(SYNC_NAME);
    serial_print_P(what);
    print_line_P(PSTR(", ignored; a 1 Hz pulse belongs on D8, with source gps or rtc"));
}

// The second of the clock in which tick came, tick no more than two minutes ago, and how far
// into it.
uint32_t second_at(uint32_t tick, uint32_t now, uint32_t *into)
{
    const uint32_t s = second_now(now);
    const uint32_t start = utc_clock_tick(&st.time.clock, s, 0, 1);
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
    if (utc_clock_has_time(&st.time.clock)) {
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
        st.time.have_last_slot = false;
    }
    sy.time_before = st.time;
    sy.provisional = true;
    sy.provisional_count = count;
    sy.provisional_edge = edge;
    utc_clock_set(&st.time.clock, edge, target);
    serial_print_P(SYNC_NAME);
    print_slot(target, false);
    print_line_end();
}

// Not inlined: its caller is smaller with the call (measured).
__attribute__((noinline)) void take_minute_edges(uint32_t now)
{
    clock_edges e;
    clock_take_edges(&e);
    if (sy.provisional) {
        if (e.count != sy.provisional_count) {
            sy.provisional = false;
            if (e.latest - sy.provisional_edge < EDGE_SPACING_TICKS) {
                // The clock as it was, and a slot that the false time began is not counted.
                st.time = sy.time_before;
                if (st.transmitting)
                    st.abort_transmission = true;
            }
        } else if (now - sy.provisional_edge >= EDGE_SPACING_TICKS) {
            sy.provisional = false;
        }
    }
    if (e.count == sy.edges_seen.count)
        return;
    note_first_edge(e.latest);
    const bool several = static_cast<uint16_t>(e.count - sy.edges_seen.count) >= 2;
    const bool before = several || sy.edge_seen;
    const uint32_t previous = several ? e.before : sy.edges_seen.latest;
    const bool too_soon = before && e.latest - previous < EDGE_SPACING_TICKS;
    // An honest edge during a transmission takes effect when it ends.
    if (!too_soon && st.transmitting)
        return;
    sy.edges_seen = e;
    sy.edge_seen = true;
    if (too_soon)
        complain(now, PSTR("edges on D2 come more often than every two minutes"));
    else
        sync_to(e.latest, e.count, now);
}

}  // namespace

void time_start(const time_build &build, const beacon_settings &settings, bool reset_known)
{
    memset(&st, 0, sizeof st);
    memset(&input, 0, sizeof input);
    memset(&sy, 0, sizeof sy);
    st.source = settings.source;
    input.gps_hundreds = static_cast<uint8_t>(build.gps_baud / 100);
    time_follow(settings);
    utc_clock_init(&st.time.clock, TICKS_PER_SECOND);
    st.rate_reported = utc_clock_rate64(&st.time.clock);
    utc_nmea_init(&nmea);
    const uint16_t shortest =
        static_cast<uint16_t>((20000000 + build.cal_clock_hz - 1) / build.cal_clock_hz);
    crystal_init(build.cal_clock_hz, shortest,
                 shortest > GATE_LONGEST_LEAST ? shortest : GATE_LONGEST_LEAST);

    if (st.source == BEACON_SOURCE_EDGE) {
        clock_capture_stop();
        clock_edge_init();
        clock_take_edges(&sy.edges_seen);
        if (reset_known)
            utc_clock_set(&st.time.clock, CLOCK_AT_RESET, 0);
        else
            print_line_P(PSTR("reset at an unknown time: waiting for a sync edge on D2"));
        return;
    }
    clock_edge_stop();
    clock_capture_init(st.source == BEACON_SOURCE_GPS, st.source == BEACON_SOURCE_RTC);
    const uint32_t now = clock_now();
    // Nothing is heard before the start: a fix from before it is none, and each fault shows
    // once its seconds have passed.
    for (uint8_t i = 0; i < HEARD_COUNT; ++i)
        input.heard[i] = now;
    if (st.source == BEACON_SOURCE_GPS) {
        gps_serial_init(build.gps_baud);
        if (radio_ready())
            time_clk2_free();
        print_line_P(PSTR("GPS: waiting for a fix"));
    } else {
        rtc_start(now);
    }
}

void time_follow(const beacon_settings &settings)
{
    st.holdover_minutes = settings.holdover;
    const bool gps = settings.source == BEACON_SOURCE_GPS;
    st.calibrating = gps && settings.calibrate != 0;
    st.locator_from_fix = gps && settings.locator_gps != 0;
    // A measurement stands over the setting while the crystal is measured.
    st.settings_ppb = settings.correction_ppb;
    if (!st.calibrating || !st.crystal_measured)
        st.crystal_ppb = st.settings_ppb;
}

utc_clock &time_clock()
{
    return st.time.clock;
}

uint32_t time_second(uint32_t now)
{
    return second_now(now);
}

void time_print_slot(uint32_t slot)
{
    print_slot(slot, utc_source());
}

bool time_service(uint32_t next_deadline)
{
    bool touched = false;
    uint32_t now = clock_now();
    if (utc_source())
        touched = take_edges();
    else
        take_minute_edges(now);
    if (st.source == BEACON_SOURCE_GPS) {
        uint8_t byte;
        while (static_cast<int32_t>(next_deadline - now) > static_cast<int32_t>(TICKS_PER_SECOND / 2000)
               && gps_serial_get(&byte)) {
            input.heard[HEARD_BYTE] = now;
            if (!input.bytes_unread) {
                input.heard[HEARD_SENTENCE] = now;
                input.bytes_unread = true;
            }
            utc_rmc rmc;
            const utc_nmea sentence = utc_nmea_feed(&nmea, byte, &rmc);
            if (sentence == UTC_NMEA_RMC || sentence == UTC_NMEA_OTHER) {
                input.heard[HEARD_SENTENCE] = now;
                input.bytes_unread = false;
                ++input.sentence_count;
            }
            if (sentence == UTC_NMEA_RMC) {
                take_rmc(rmc, now);
                touched = true;
            }
            now = clock_now();
        }
    }
    // Only the DS3231's edges make a read due.
    if (input.rtc_read_due && input.rtc != rtc_state::absent
        && static_cast<int32_t>(next_deadline - now) > static_cast<int32_t>(TICKS_PER_SECOND / 500)) {
        rtc_read(now);
        touched = true;
    }
    utc_clock_run(&st.time.clock, clock_now());
    return touched;
}

// Not inlined: its caller is smaller with the call (measured).
__attribute__((noinline)) void time_report(uint32_t now)
{
    if (!utc_source())
        return;
    // An RTC that does not answer, or whose square wave has stopped for 3 s, is looked for
    // every 2 s.
    if (st.source == BEACON_SOURCE_RTC && !st.transmitting && now - input.rtc_tried >= 2 * TICKS_PER_SECOND
        && (input.rtc == rtc_state::absent || quiet_for(HEARD_EDGE, NO_SQW_SECONDS)))
        rtc_start(now);
    report_wiring(now);
    const uint32_t rate = utc_clock_rate64(&st.time.clock);
    // Moved by 16 Hz or more either way (the rate is in 64ths of a hertz).
    if (rate - st.rate_reported + (64 * 16 - 1) >= 2 * (64 * 16) - 1) {
        st.rate_reported = rate;
        serial_print_P(PSTR("CPU clock "));
        serial_print_uint((rate + 32) / 64);
        print_line_P(PSTR(" Hz"));
    }
    if (!utc_clock_has_time(&st.time.clock)) {
        if (st.reported == source_report::live)
            st.reported = source_report::holding;
        return;
    }
    const uint32_t second = second_now(now);
    const bool live = second - utc_clock_confirmed(&st.time.clock) <= REPORT_SECONDS;
    if (live && st.reported != source_report::live) {
        print_source_name();
        serial_print_P(for_source(PSTR("fix, "), PSTR("trusted, ")));
        print_source_time(utc_clock_confirmed(&st.time.clock));
        print_line_end();
        st.reported = source_report::live;
    } else if (!live && st.reported == source_report::live) {
        print_source_name();
        serial_print_P(for_source(PSTR("fix lost"), PSTR("no edges or time")));
        serial_print_P(PSTR(", the clock runs on for up to "));
        serial_print_uint(st.holdover_minutes);
        print_line_P(PSTR(" min"));
        st.reported = source_report::holding;
    } else if (!live && st.reported == source_report::holding && !time_holds(second)) {
        st.reported = source_report::expired;
        print_source_name();
        serial_print_P(PSTR("nothing for "));
        serial_print_uint(st.holdover_minutes);
        serial_print_P(PSTR(" min: waiting for the "));
        print_line_P(for_source(PSTR("receiver"), PSTR("RTC")));
    }
}

bool time_next_slot(uint32_t now, const beacon_settings &settings, const beacon_schedule &schedule,
                    beacon_slot *slot)
{
    if (!utc_clock_has_time(&st.time.clock))
        return false;
    const uint32_t second = second_now(now);
    // A slot is still to come until its second 1; one sent or let pass is not again.
    uint32_t from = second != 0 ? second - 1 : 0;
    if (st.time.have_last_slot && static_cast<int32_t>(st.time.last_slot + 60 - from) > 0)
        from = st.time.last_slot + 60;
    return beacon_schedule_next(&settings, &schedule, from, slot) != 0;
}

uint16_t time_first_edge()
{
    return st.first_edge;
}

void time_slot_done(uint32_t slot)
{
    st.time.last_slot = slot;
    st.time.have_last_slot = true;
}

// Not inlined: its callers are smaller with the call (measured).
__attribute__((noinline)) bool time_holds(uint32_t second)
{
    const uint16_t holdover_seconds = st.holdover_minutes * 60u;
    return !utc_source() || second - utc_clock_confirmed(&st.time.clock) <= holdover_seconds + LIVE_SECONDS;
}


void time_transmitting(bool on)
{
    st.transmitting = on;
    if (on)
        st.abort_transmission = false;
    utc_clock_hold(&st.time.clock, on ? 1 : 0);
}

bool time_abort()
{
    return st.abort_transmission;
}

// The receiver's latest square goes out in a slot if it was first reported at least 5 s before
// the slot's second 1, slot + 1: at slot - 4 or before.
namespace {
// Not inlined: its callers are smaller with the call (measured).
__attribute__((noinline)) bool candidate_for(uint32_t slot)
{
    return input.candidate[0] != 0 && input.candidate_since + 4 <= slot;
}
}  // namespace

bool time_has_square(uint32_t slot)
{
    return input.square[0] != 0 || candidate_for(slot);
}

bool time_new_square(uint32_t slot, char sq[4])
{
    if (!candidate_for(slot) || memcmp(input.candidate, input.square, 4) == 0)
        return false;
    memcpy(input.square, input.candidate, 4);
    memcpy(sq, input.square, 4);
    return true;
}

// Not inlined: its callers are smaller with the call (measured).
__attribute__((noinline)) int32_t time_crystal_ppb()
{
    return st.crystal_ppb;
}

void time_prepare()
{
    if (!st.calibrating)
        return;
    int32_t ppb;
    const crystal_result result = crystal_close(utc_clock_rate64(&st.time.clock), &ppb);
    take_crystal(result, &ppb);
    radio_clk2(false);
    crystal_clk2(false);
    if (!st.crystal_measured) {
        serial_print_P(CRYSTAL_NAME);
        print_not_measured(NOT_YET);
    }
}

void time_clk2_free()
{
    if (!st.calibrating)
        return;
    radio_clk2(true);
    crystal_clk2(radio_clk2_on());
}

void time_set_rtc(const utc_time &t)
{
    uint8_t r[UTC_DS3231_TIME_REGISTERS];
    utc_ds3231_encode(&t, r);
    if (twi_write(UTC_DS3231_ADDRESS, UTC_DS3231_TIME, r, sizeof r) != TWI_DONE) {
        print_error(nullptr, RTC_SILENT);
        return;
    }
    // The status as last read, or as a module keeps it from power-up when it was never read:
    // only the oscillator's stop flag is cleared.
    const uint8_t status = static_cast<uint8_t>(input.rtc_status & ~UTC_DS3231_STATUS_OSF);
    twi_write(UTC_DS3231_ADDRESS, UTC_DS3231_STATUS, &status, 1);
    serial_print_P(PSTR("time set "));
    print_date_time(t);
    print_line_end();
    if (st.source != BEACON_SOURCE_RTC)
        return;
    input.rtc_status = status;
    input.rtc = rtc_state::running;
    // The first edge after the seconds are written may come early; the clock takes the time
    // anew from the edges after it, or, during a transmission, once they have held.
    input.rtc_skip_edges = 1;
    if (!st.transmitting)
        utc_clock_forget(&st.time.clock);
}

bool time_needs_user()
{
    return st.source == BEACON_SOURCE_RTC && input.rtc != rtc_state::running;
}

bool time_wired_wrong()
{
    return input.wiring != nullptr;
}


void time_status(uint8_t line)
{
    const uint32_t now = clock_now();
    if (line == 0) {
        serial_print_P(PSTR("time: "));
        const bool has_time = utc_clock_has_time(&st.time.clock);
        const uint32_t confirmed = utc_clock_confirmed(&st.time.clock);
        const uint32_t second = second_now(now);
        const char *state = WAITING;
        if (has_time && (!utc_source() || second - confirmed <= LIVE_SECONDS))
            state = PSTR("fixed");
        else if (has_time && time_holds(second))
            state = PSTR("holding over");
        serial_print_P(state);
        if (has_time) {
            serial_print_P(PSTR(", last confirmed "));
            if (utc_source())
                print_source_time(confirmed);
            else
                print_slot(confirmed, false);
        }
        print_line_end();
    } else if (line == 1) {
        if (st.source == BEACON_SOURCE_EDGE)
            return;
        print_source_name();
        if (st.source == BEACON_SOURCE_GPS) {
            serial_print_uint(input.sentence_count);
            serial_print_P(PSTR(" sentences, "));
            serial_print_uint(input.fix_count);
            serial_print_P(PSTR(" good RMCs, "));
            serial_print_uint(input.edge_count);
            serial_print_P(PSTR(" pulses"));
            if (input.edge_count >= 2) {
                serial_print_P(PSTR(", last interval "));
                serial_print_uint(input.edge_interval);
                serial_print_P(PSTR(" cycles"));
            }
        } else if (input.rtc == rtc_state::absent) {
            serial_print_P(PSTR("not answering"));
        } else {
            serial_print_P(PSTR("answering, stop flag "));
            serial_print_P((input.rtc_status & UTC_DS3231_STATUS_OSF) != 0 ? PSTR("set, ") : PSTR("clear, "));
            serial_print_uint(input.edge_count);
            serial_print_P(PSTR(" edges"));
        }
        print_line_end();
    } else {
        serial_print_P(CRYSTAL_NAME);
        if (st.crystal_measured) {
            print_crystal_measured();
            print_line_end();
        } else if (!st.calibrating) {
            print_not_measured(PSTR(", calibrate off or idle"));
        } else if (st.crystal_last != CRYSTAL_NOTHING) {
            print_crystal_refused(st.crystal_last);
        } else {
            print_not_measured(NOT_YET);
        }
    }
}
