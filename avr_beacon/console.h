// The console on the USART (D0/D1, the USB serial port, 9600 8N1): the settings, shown and set
// by lines of beacon/beacon.h's grammar, saved to EEPROM in two copies and loaded at start;
// the RTC's time; a steady carrier for measuring the crystal; the beacon's status, a line for
// each of its parts.
//
// It answers without ever holding up a symbol: a line is taken only when the next deadline is
// far enough off for its work, an answer's lines go out only as the UART's buffer has room,
// and a save waits for the end of a transmission under way.
#ifndef AVR_BEACON_CONSOLE_H
#define AVR_BEACON_CONSOLE_H

#include "beacon/beacon.h"

#include <stdint.h>

// Loads the settings from EEPROM, the newest whole copy, or takes built_in (in program memory)
// when none is, and says which.
void console_init(const beacon_settings *built_in);

// The settings as the console has them now; a change takes effect when the loop applies it.
const beacon_settings &console_settings();

// Takes the console's bytes and lines and carries their commands out, as next_deadline allows.
void console_service(uint32_t next_deadline);

// The tick at which the console last took a line.
uint32_t console_last_line();

// Ends a carrier that has run its time; stop: ends any carrier, for a slot's preparation.
void console_carrier(uint32_t now, bool stop);
bool console_carrier_on();

// Provided by the beacon's loop: whether a transmission is under way; whether a slot that will
// be sent starts within seconds from now (its start in *slot); the settings taken now, as for
// a carrier, which must be the tone of the settings as they stand; status's line on the next
// slot to be sent.
bool loop_transmitting();
bool loop_slot_within(uint32_t now, uint32_t seconds, uint32_t *slot);
void loop_take_settings();
void loop_print_next_slot();

#endif
