// External interrupts INT0 and INT1 as the ATmega328P has them, where simavr 1.6 differs:
// - EIFR: simavr stores what is written, so that a 1 written to INTFn sets it; on the chip a 1
//   clears the flag (SBI writes only its bit, CBI none) and with it the pending request;
// - EIMSK: simavr requests an interrupt only at an edge met while it is enabled; on the chip
//   INTFn is set by the edge whether or not INTn is enabled, and an enabled INTn with its flag
//   set is requested, so enabling it with the flag set runs its handler.
#ifndef AVR_BEACON_EXT_INT_H
#define AVR_BEACON_EXT_INT_H

struct avr_t;

// Replaces simavr's handlers of writes to EIFR and EIMSK.
void correct_external_interrupts(avr_t *avr);

#endif
