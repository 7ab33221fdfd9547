// The beacon's time, from the source its settings name: a GPS receiver (NMEA on D3, its 1PPS
// on D8), a DS3231 (on I2C, its 1 Hz on D8), or falling edges on D2 at even minutes, which
// mark the beacon's own clock. It keeps the clock (utc/utc.h's, in Timer1's ticks), says how
// the source fares, takes the square of the GPS fix, and measures the Si5351's crystal against
// the GPS pulses.
#ifndef AVR_BEACON_TIME_SOURCE_H
#define AVR_BEACON_TIME_SOURCE_H

#include "beacon/beacon.h"
#include "utc/utc.h"

#include <stdint.h>

struct time_build {
    uint32_t cal_clock_hz;  // CLK2's frequency, for the crystal's gates
    uint32_t gps_baud;      // the receiver's rate on D3
};

// Starts the source that settings name, with no time. reset_known: the reset came at the
// start of an even minute (a power-up), which the even-minute clock then reads.
void time_start(const time_build &build, const beacon_settings &settings, bool reset_known);

// The settings a running source follows from now on: the holdover, whether to calibrate and to
// take the locator from the fix. A change of source restarts it (time_start).
void time_follow(const beacon_settings &settings);

utc_clock &time_clock();
// The clock's second at tick now.
uint32_t time_second(uint32_t now);
// A slot by its minute, as print_slot gives it for the source: "13:52 UTC" or "minute 12".
void time_print_slot(uint32_t slot);

// Takes in what the source sent since the last call: edges, the GPS bytes, the RTC's time, sync
// edges. The RTC's reads wait while next_deadline is less than 2 ms away, the bytes while it
// is less than 0.5 ms away. True if the clock took an edge or a time.
bool time_service(uint32_t next_deadline);

// Reports the source's state when it changes, and the CPU clock as measured; tries an RTC that
// does not answer again.
void time_report(uint32_t now);

// The next slot that the schedule sends and the clock can place, and that is not already
// passed: one whose second 1 has not come. False without a time, or when the schedule sends
// none within a day.
bool time_next_slot(uint32_t now, const beacon_settings &settings, const beacon_schedule &schedule,
                    beacon_slot *slot);
// The timer's low bits at the first edge the source gave since it started, or 0, for the
// seed of the schedule's draws.
uint16_t time_first_edge();
// The slot was sent or let pass.
void time_slot_done(uint32_t slot);

// Whether the source has confirmed a second recently enough for second, within the holdover:
// a slot's second 1, or the second now, which the clock has run on past the holdover if not.
bool time_holds(uint32_t second);

// A transmission begins or ends: the clock holds its time meanwhile.
void time_transmitting(bool on);
// With sync edges: the transmission under way was begun by a false time, and must stop.
bool time_abort();

// With the locator from the fix: whether a square may go out in the slot at slot.
bool time_has_square(uint32_t slot);
// A square that may go out in the slot at slot and differs from the one before it, into square
// (4 characters), which then goes out from this slot on; false if there is no new one.
bool time_new_square(uint32_t slot, char square[4]);

// The crystal's correction to plan the tones with: as last measured against the GPS pulses,
// or the settings' until a measurement is good.
int32_t time_crystal_ppb();

// A slot is being prepared: the crystal's gate ends, CLK2 goes off, and says so if the
// crystal has not been measured yet.
void time_prepare();
// CLK2 may run, for the next gate: after the chip's start-up and after each transmission.
void time_clk2_free();

// Provided by the beacon's loop: the tones planned anew for a crystal measured ppb off; false
// if they cannot be, and the tones stay as they were.
bool loop_retune(int32_t ppb);

// Sets a DS3231 to t, the second that starts now, and says so: with the RTC as the source the
// clock takes its time again from its edges.
void time_set_rtc(const utc_time &t);

// The RTC needs the user: it does not answer or has lost its time.
bool time_needs_user();

// The source's wiring shows a fault: a GPS receiver's TX, rate or 1PPS, or a DS3231's SQW.
bool time_wired_wrong();

// Status's lines, each with its line's end: 0 the time (waiting, fixed or holding over, and
// the last second the source confirmed); 1 the GPS receiver's sentences, good RMCs and pulses
// and the last pulse's interval in CPU cycles, or the RTC's answer, stop flag and edges
// (nothing with sync edges); 2 the crystal's last measurement, or why there is none.
void time_status(uint8_t line);

#endif
