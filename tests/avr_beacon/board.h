// What the models of the chips around the CPU need from the simulation: the simavr core, the
// CPU's true clock, actions at cycles, the lines into the pins and a place to report uses of
// the CPU's peripherals that the harness does not model.
#ifndef AVR_BEACON_BOARD_H
#define AVR_BEACON_BOARD_H

#include "true_time.h"

#include <cstdint>
#include <functional>
#include <string>

struct avr_t;
class pins;

struct board {
    avr_t *avr;
    cpu_clock clock;
    // Runs action at cycle, or at once if cycle has passed; actions run in order of cycle, and
    // of scheduling for the same cycle.
    std::function<void(uint64_t cycle, std::function<void()> action)> at;
    pins *lines;
    std::function<void(const std::string &)> fault;
    // The cycle now.
    uint64_t now() const;
};

#endif
