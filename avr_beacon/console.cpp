#include "console.h"

#include "clock.h"
#include "eeprom.h"
#include "radio.h"
#include "report.h"
#include "serial.h"
#include "time_source.h"

#include <avr/pgmspace.h>
#include <string.h>

namespace {

// Where copy 1 or 2 of the settings' record starts in EEPROM: the two stand one after the
// other from address 0.
inline uint8_t copy_address(uint8_t copy)
{
    return static_cast<uint8_t>((copy - 1) * BEACON_RECORD_SIZE);
}
// A line is taken only this long before a deadline: setting a value plans the tones to check
// them, which takes some milliseconds.
constexpr int32_t LINE_MARGIN_TICKS = TICKS_PER_SECOND / 20;
// An answer's line goes out only with this much room in the UART's buffer beside it, kept for
// the reports of a transmission.
constexpr uint8_t REPORT_ROOM = 40;
// The longest of status's lines, with its CR LF: the GPS's, with every count at its largest.
constexpr uint8_t STATUS_LINE_MOST = 87;

// Texts said in more than one place, once in program memory.
const char OK[] PROGMEM = "ok";
const char CARRIER_OFF[] PROGMEM = "carrier: off";
// The name that the carrier's errors begin with, in RAM as every error's name.
const char CARRIER[] = "carrier";
const char SETTINGS[] PROGMEM = "settings: ";

beacon_settings settings;
beacon_line_reader reader;
uint8_t record[BEACON_RECORD_SIZE];

// The console's state in one struct, whose fields the code reaches from one pointer rather
// than each by its address.
struct console_state {
    const beacon_settings *built_in_settings;
    uint8_t copy_in_use;  // 1 or 2, or 0 for the built-in settings

    // An answer under way: show's or status's next line, or a save's copy (and the record).
    uint8_t answering;  // BEACON_COMMAND_SHOW or BEACON_COMMAND_STATUS, or 0
    uint8_t line_index;
    uint8_t saving;  // the copy being written, or 0

    uint32_t carrier_until;
    bool carrier_on;
    uint32_t last_line;
};
console_state con;

// The built-in settings taken as the console's, by defaults and by a start with no valid copy.
// Not inlined: smaller as calls.
__attribute__((noinline)) void take_built_in()
{
    memcpy_P(&settings, con.built_in_settings, sizeof settings);
}

// Inlined into its callers: the call costs more than its copies (measured).
inline __attribute__((always_inline)) void read_copy(uint8_t copy,
                                                     uint8_t data[BEACON_RECORD_SIZE])
{
    eeprom_read(copy_address(copy), data, BEACON_RECORD_SIZE);
}

// Reads copy 1 into copy1, and copy 2 into the record's room, which only a save fills: one
// copy on the stack, for a start and for a save alike. Not inlined: smaller as calls.
__attribute__((noinline)) void read_copies(uint8_t copy1[BEACON_RECORD_SIZE])
{
    read_copy(1, copy1);
    read_copy(2, record);
}

// Not inlined: each of its copies would cost more than the call.
__attribute__((noinline)) void print_copy(uint8_t copy)
{
    serial_print_P(PSTR("copy "));
    serial_print_uint(copy);
}

void print_copy_in_use()
{
    serial_print_P(PSTR("using "));
    if (con.copy_in_use == 0) {
        print_line_P(PSTR("the built-in ones"));
    } else {
        print_copy(con.copy_in_use);
        print_line_end();
    }
}

// Status's line index: false past the last.
bool status_line(uint8_t index)
{
    switch (index) {
    case 0:
    case 1:
        time_status(index);
        return true;
    case 2:
        radio_print_state();
        return true;
    case 3:
        time_status(2);
        return true;
    case 4:
        serial_print_P(SETTINGS);
        print_copy_in_use();
        return true;
    case 5:
        loop_print_next_slot();
        return true;
    }
    return false;
}

// show's or status's next lines, each once the buffer has room for it beside the reports,
// then "ok".
void answer_step()
{
    for (;;) {
        char text[BEACON_SHOW_LINE_SIZE];
        const bool show = con.answering == BEACON_COMMAND_SHOW;
        const uint8_t length = show ? beacon_show_line(&settings, con.line_index, text) : 0;
        if (serial_room() < (show ? length + 4 : STATUS_LINE_MOST) + REPORT_ROOM)
            return;
        if (show ? length == 0 : !status_line(con.line_index)) {
            con.answering = 0;
            print_line_P(OK);
            return;
        }
        ++con.line_index;
        if (show) {
            serial_write(text, length);
            print_line_end();
        }
    }
}

// One byte of the save at a time, each taking some milliseconds of the EEPROM's own; the first
// waits for a transmission under way to end.
void save_step()
{
    if (loop_transmitting() || eeprom_busy())
        return;
    uint8_t copy[BEACON_RECORD_SIZE];
    read_copy(con.saving, copy);
    uint8_t offset, value;
    if (beacon_save_step(copy, record, &offset, &value)) {
        eeprom_write(copy_address(con.saving) + offset, value);
        return;
    }
    con.copy_in_use = con.saving;
    con.saving = 0;
    print_line_P(PSTR("saved"));
}

// Not inlined: its two copies on the stack cost the console's line handling about 150 bytes
// more than the call (measured).
__attribute__((noinline)) void start_save()
{
    // The target then fills the record's room, where copy 2 was read.
    uint8_t copy1[BEACON_RECORD_SIZE];
    while (eeprom_busy()) {
    }
    read_copies(copy1);
    con.saving = beacon_save_target(copy1, record, &settings, record);
}

// Not inlined: smaller as a call (measured).
__attribute__((noinline)) void start_carrier(uint8_t seconds, uint32_t now)
{
    if (loop_transmitting()) {
        print_error(CARRIER, PSTR("a transmission is under way"));
        return;
    }
    loop_take_settings();
    if (!radio_ready()) {
        print_error(CARRIER, radio_silent);
        return;
    }
    uint32_t slot;
    if (loop_slot_within(now, seconds, &slot)) {
        print_error_name(CARRIER);
        serial_print_P(PSTR("the transmission at "));
        time_print_slot(slot);
        print_line_P(PSTR(" would start before it ends"));
        return;
    }
    if (!radio_carrier(true)) {
        print_error(CARRIER, radio_silent);
        return;
    }
    con.carrier_on = true;
    con.carrier_until = now + seconds * (utc_clock_rate64(&time_clock()) / 64);
    serial_print_P(PSTR("carrier: tone 0 "));
    print_millihertz(radio_tone0_millihz());
    serial_print_P(PSTR(" Hz on CLK0 for "));
    serial_print_uint(seconds);
    print_line_P(report_seconds);
}

// Ends the carrier, if one is on, and says that it is off.
void stop_carrier()
{
    if (con.carrier_on) {
        con.carrier_on = false;
        radio_carrier(false);
    }
    print_line_P(CARRIER_OFF);
}

// Once, as a band list is set that has bands without a filter among bands with one.
void warn_of_list(uint8_t setting)
{
    const uint8_t bare = setting == BEACON_SETTING_BANDS ? beacon_list_unfiltered(&settings)
                                                  : static_cast<uint8_t>(BEACON_LIST_END);
    if (bare == BEACON_LIST_END)
        return;
    serial_print_P(PSTR("# "));
    print_band(bare);
    print_line_P(beacon_unfiltered_note);
}

void take_line(const char *line, uint8_t length, uint32_t now)
{
    beacon_answer answer;
    const beacon_command command = beacon_console_line(&settings, line, length, &answer);
    switch (command) {
    case BEACON_COMMAND_NONE:
        return;
    case BEACON_COMMAND_SHOW:
    case BEACON_COMMAND_STATUS:
        con.answering = command;
        con.line_index = 0;
        answer_step();
        return;
    case BEACON_COMMAND_SET:
        warn_of_list(answer.refused.setting);
        print_line_P(OK);
        return;
    case BEACON_COMMAND_SAVE:
        start_save();
        save_step();
        return;
    case BEACON_COMMAND_DEFAULTS:
        take_built_in();
        print_line_P(OK);
        return;
    case BEACON_COMMAND_TIME:
        time_set_rtc(answer.time);
        return;
    case BEACON_COMMAND_CARRIER:
        start_carrier(answer.seconds, now);
        return;
    case BEACON_COMMAND_CARRIER_OFF:
        stop_carrier();
        return;
    case BEACON_COMMAND_REFUSED:
        break;
    }
    char name[BEACON_SETTING_NAME_SIZE];
    beacon_setting_name(answer.refused.setting, name);
    print_error(name, answer.refused.reason);
}

}  // namespace

// Not inlined: smaller by itself than inlined into the start-up (measured: 50 bytes).
__attribute__((noinline)) void console_init(const beacon_settings *built_in)
{
    con.built_in_settings = built_in;
    // reader, in static storage, starts as beacon_line_init leaves one: all its bytes 0.
    // One copy on the stack keeps the frame within reach of the short offsets.
    uint8_t copy1[BEACON_RECORD_SIZE];
    read_copies(copy1);
    const beacon_loaded loaded = beacon_record_load(copy1, record, &settings);
    con.copy_in_use = loaded.copy;
    serial_print_P(SETTINGS);
    for (uint8_t copy = 1; copy <= 2; ++copy) {
        if (loaded.state[copy - 1] == BEACON_RECORD_DAMAGED) {
            print_copy(copy);
            serial_print_P(PSTR(" damaged, "));
        }
    }
    if (con.copy_in_use == 0) {
        // Neither copy is valid: each is empty or damaged.
        if (loaded.state[0] == BEACON_RECORD_EMPTY && loaded.state[1] == BEACON_RECORD_EMPTY)
            serial_print_P(PSTR("none saved, "));
        take_built_in();
    }
    print_copy_in_use();
}

// Not inlined: its callers are smaller with the call.
__attribute__((noinline)) const beacon_settings &console_settings()
{
    return settings;
}

void console_service(uint32_t next_deadline)
{
    if (con.answering != 0) {
        answer_step();
        return;
    }
    if (con.saving != 0) {
        save_step();
        return;
    }
    uint8_t byte;
    while (static_cast<int32_t>(next_deadline - clock_now()) > LINE_MARGIN_TICKS
           && serial_room() >= 2 * REPORT_ROOM && serial_get(&byte)) {
        const beacon_line line = beacon_line_feed(&reader, byte);
        if (line == BEACON_LINE_NONE)
            continue;
        con.last_line = clock_now();
        if (line == BEACON_LINE_READY)
            take_line(reader.text, reader.length, con.last_line);
        else
            print_error(nullptr, beacon_reason(BEACON_LINE_LENGTH));
        return;
    }
}

uint32_t console_last_line()
{
    return con.last_line;
}

void console_carrier(uint32_t now, bool stop)
{
    if (con.carrier_on && (stop || static_cast<int32_t>(now - con.carrier_until) >= 0))
        stop_carrier();
}

bool console_carrier_on()
{
    return con.carrier_on;
}
