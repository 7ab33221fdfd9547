// The Si5351 that makes the beacon's signal: its start-up, the four WSPR tones of the settings
// on CLK0, the station's symbols, a steady carrier, and CLK2 for the crystal's measurement.
//
// The tones are planned and the symbols encoded between transmissions only (radio_encode, radio_plan);
// a transmission then writes PLL A's eight registers for each symbol and needs no PLL reset.
#ifndef AVR_BEACON_RADIO_H
#define AVR_BEACON_RADIO_H

#include "beacon/beacon.h"

#include <stdint.h>

// The crystal's load and CLK2's frequency, which are the build's (main.cpp).
struct radio_build {
    uint8_t load_pf;
    uint32_t cal_clock_hz;
};

// Encodes the callsign and power of settings with the four characters of locator: the
// symbols that radio_symbol gives. False, and the symbols as they were, for a callsign that
// beacon_check refuses. It takes the plan's room for its work: radio_plan must follow.
bool radio_encode(const beacon_settings &settings, const char *locator);

// Plans the tones of a transmission on band (its index in BEACON_BANDS) at offset Hz above its
// dial, with the crystal and drive of settings, the crystal corrected by ppb, and CLK2 at
// cal_clock_hz from the nominal crystal. True if the tones are planned; false if the chip
// cannot make them (which settings that beacon_check accepts, with a correction within 100
// ppm, never are): then, for the crystal it had, the plan as it was, and for another, none, and
// the chip is not started. The chip is set up again at the next radio_start when the plan
// needs other dividers, drive or crystal.
bool radio_plan(const beacon_settings &settings, uint8_t band, uint16_t offset, int32_t ppb,
                uint32_t cal_clock_hz);

// Sets the chip up for the plan with CLK0 and CLK2 off, CLK2's dividers too if with_clk2, and
// notes whether it answered: always, or else only if the plan has changed what the start-up
// writes or the chip is not ready. True if it started the chip. Needs a plan.
bool radio_start(const radio_build &build, bool with_clk2, bool always);

bool radio_ready();
// "Si5351 not answering at 0x60", in program memory.
extern const char radio_silent[];
void radio_lost();
// "Si5351 ready", or radio_silent, and the line's end.
void radio_print_state();

// CLK0 on or off; false if the chip did not answer.
bool radio_clk0(bool on);

// PLL A set to tone k (0 to 3); false if the chip did not answer.
bool radio_tone(uint8_t k);

// Symbol k (0 to 161) of the message encoded last.
uint8_t radio_symbol(uint8_t k);

// CLK2 on (only once radio_start has set it up) or off, with CLK0 off.
void radio_clk2(bool on);
bool radio_clk2_on();

// Tone 0 steadily on CLK0, or CLK0 off; false if the chip did not answer.
bool radio_carrier(bool on);

// Tone 0's frequency in mHz, as planned.
uint64_t radio_tone0_millihz();

// "PLL A 34+450381/468755 ..." and the line's end: each tone's PLL ratio.
void radio_print_ratios();

// "tone 0 14097097.803 Hz, crystal 25000000.000 Hz, CLK0 = PLL A / 62 / 1, PLL A ..."
void radio_print_plan();

#endif
