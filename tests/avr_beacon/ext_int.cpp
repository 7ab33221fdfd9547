/*
 * Puts write handlers for EIFR and EIMSK in the place of simavr's, with simavr's own extint module
 * as their parameter, so that both work on the vectors simavr serves. on_flags() turns written
 * ones into cleared flags, and on_mask() requests what was flagged before it was enabled.
 */
#include "ext_int.h"

#include "pins.h"

#include <simavr/avr_extint.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_io.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr uint16_t EIFR = 0x3C;
constexpr uint16_t EIMSK = 0x3D;
constexpr int LINES = 2;  // INT0 and INT1 on the ATmega328P

avr_extint_t *find_extint(avr_t *avr)
{
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (std::strcmp(io->kind, "extint") == 0)
            return reinterpret_cast<avr_extint_t *>(io);
    }
    throw std::runtime_error("simavr has no external interrupts");
}

void on_flags(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *p = static_cast<avr_extint_t *>(param);
    const uint8_t ones = written_ones(avr, addr, v);
    for (int i = 0; i < LINES; ++i) {
        avr_int_vector_t &vector = p->eint[i].vector;
        // v itself is not stored, so a 1 cannot set a flag; avr_clear_interrupt() drops the
        // request and the flag bit together.
        if ((ones >> vector.raised.bit & 1) != 0)
            avr_clear_interrupt(avr, &vector);
    }
}

void on_mask(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *p = static_cast<avr_extint_t *>(param);
    // Stored first, because avr_regbit_get() reads the enable bits from data memory.
    avr->data[addr] = v;
    for (int i = 0; i < LINES; ++i) {
        avr_int_vector_t &vector = p->eint[i].vector;
        if (avr_regbit_get(avr, vector.enable) != 0 && avr_regbit_get(avr, vector.raised) != 0)
            avr_raise_interrupt(avr, &vector);
    }
}

}  // namespace

void correct_external_interrupts(avr_t *avr)
{
    avr_extint_t *p = find_extint(avr);
    if (p->eint[0].vector.raised.reg != EIFR || p->eint[0].vector.enable.reg != EIMSK)
        throw std::runtime_error("simavr's INT0 is not in EIFR and EIMSK");
    avr->io[AVR_DATA_TO_IO(EIFR)].w = {p, on_flags};
    avr->io[AVR_DATA_TO_IO(EIMSK)].w = {p, on_mask};
}
