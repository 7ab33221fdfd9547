/*
 * Feeds outside line levels into simavr's ports B and D and keeps them right as the firmware
 * rewrites the registers. The constructor puts its own write callbacks on PORTx, DDRx, PINx and
 * MCUCR and keeps the previous ones. A port callback works out the levels from the value about to
 * be stored, publishes them and only then passes the write on, so simavr's port code already finds
 * the new levels. attach, drive and after_reset change the levels from the harness side. A line
 * has to be attached first, as publish leaves other bits out of the mask.
 */
#include "pins.h"

#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr uint16_t MCUCR = 0x55;
constexpr uint8_t PUD = 1 << 4;

avr_ioport_t *find_port(avr_t *avr, char name)
{
    // simavr links all its peripherals in one list, so the kind has to be checked before the cast
    // to avr_ioport_t. An absent port throws, which lets the constructor use the result unchecked.
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (std::strcmp(io->kind, "port") == 0 && reinterpret_cast<avr_ioport_t *>(io)->name == name)
            return reinterpret_cast<avr_ioport_t *>(io);
    }
    throw std::runtime_error(std::string("simavr has no port ") + name);
}

void call(void (*write)(avr_t *, uint16_t, uint8_t, void *), void *param, avr_t *avr,
          uint16_t addr, uint8_t v)
{
    // Once a register has a write callback, simavr leaves storing the byte to it, so with no
    // earlier callback to pass the write to, the byte is stored here.
    if (write != nullptr)
        write(avr, addr, v, param);
    else
        avr->data[addr] = v;
}

}  // namespace

uint8_t written_ones(const avr_t *avr, uint16_t addr, uint8_t v)
{
    // SBI and CBI are 1001 10x0 AAAA Abbb, A the I/O address (data address - 0x20).
    const uint16_t opcode = static_cast<uint16_t>(avr->flash[avr->pc] | avr->flash[avr->pc + 1] << 8);
    // The mask drops bit 9, the one bit in which SBI and CBI differ. SBI on PINB bit 0 is 0x9A18:
    // masked it is 0x9800, its address field is 3 = 0x23 - 0x20, and bit 9 is set, so the result
    // is 1 << 0.
    if ((opcode & 0xFD00) == 0x9800 && ((opcode >> 3) & 0x1F) == addr - 0x20)
        return (opcode & 0x0200) != 0 ? static_cast<uint8_t>(1 << (opcode & 7)) : 0;
    return v;
}

// The callbacks hold this as their parameter, so the object must stay at its address for as long
// as the avr runs.
pins::pins(avr_t *avr) : avr_(avr)
{
    for (const char name : {'B', 'D'}) {
        port_state &s = state(name);
        s.port = find_port(avr, name);
        s.pin_reg = s.port->r_pin;
        s.ddr_reg = s.port->r_ddr;
        s.port_reg = s.port->r_port;
        auto &io_port = avr->io[AVR_DATA_TO_IO(s.port_reg)].w;
        auto &io_ddr = avr->io[AVR_DATA_TO_IO(s.ddr_reg)].w;
        auto &io_pin = avr->io[AVR_DATA_TO_IO(s.pin_reg)].w;
        // The previous callbacks are saved before they are replaced below; the handlers pass each
        // write on through them.
        s.port_write = io_port.c;
        s.port_param = io_port.param;
        s.ddr_write = io_ddr.c;
        s.ddr_param = io_ddr.param;
        s.pin_write = io_pin.c;
        s.pin_param = io_pin.param;
        io_port.c = on_port;
        io_port.param = this;
        io_ddr.c = on_ddr;
        io_ddr.param = this;
        io_pin.c = on_pin;
        io_pin.param = this;
    }
    auto &io_mcucr = avr->io[AVR_DATA_TO_IO(MCUCR)].w;
    mcucr_write_ = io_mcucr.c;
    mcucr_param_ = io_mcucr.param;
    io_mcucr.c = on_mcucr;
    io_mcucr.param = this;
}

pins::port_state &pins::state(char port)
{
    // Any letter but 'B' selects port D, so callers must pass only 'B' or 'D'.
    return port == 'B' ? b_ : d_;
}

const pins::port_state &pins::state(char port) const
{
    return port == 'B' ? b_ : d_;
}

bool pins::pud() const
{
    return (avr_->data[MCUCR] & PUD) != 0;
}

uint8_t pins::outside(const port_state &s, uint8_t port_value, uint8_t ddr_value, bool pud) const
{
    uint8_t levels = 0;
    for (int i = 0; i < 8; ++i) {
        const line &l = s.lines[i];
        if (!l.attached)
            continue;
        bool high = l.driven;
        // For bit 0 let go, PORT 0x21 with DDR 0x20 gives high; PORT 0x20 gives low, as the
        // pull-up is off.
        if (l.k == kind::open_drain && l.driven) {
            const bool pulled_up = (port_value >> i & 1) != 0 && (ddr_value >> i & 1) == 0 && !pud;
            high = pulled_up;
        }
        if (high)
            levels = static_cast<uint8_t>(levels | 1 << i);
    }
    return levels;
}

// Tells simavr what the outside holds, which its port code then shows on every input.
void pins::publish(port_state &s, uint8_t port_value, uint8_t ddr_value, bool pud)
{
    uint8_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        if (s.lines[i].attached)
            mask = static_cast<uint8_t>(mask | 1 << i);
    }
    s.port->external.pull_mask = mask;
    s.port->external.pull_value = outside(s, port_value, ddr_value, pud);
}

// The attached inputs take their levels at once, as a change outside or of a pull-up makes
// them; outputs show their PORT bits.
void pins::raise_inputs(const port_state &s)
{
    // DDR is read from memory, so a new value must be stored, and the levels published, before
    // this runs.
    const uint8_t ddr = avr_->data[s.ddr_reg];
    for (int i = 0; i < 8; ++i) {
        if (s.lines[i].attached && (ddr >> i & 1) == 0)
            avr_raise_irq(s.port->io.irq + i, s.port->external.pull_value >> i & 1);
    }
}

void pins::attach(char port, int bit, kind k, bool level)
{
    port_state &s = state(port);
    s.lines[bit] = line{true, k, level};
    publish(s, avr_->data[s.port_reg], avr_->data[s.ddr_reg], pud());
    raise_inputs(s);
}

void pins::drive(char port, int bit, bool level)
{
    port_state &s = state(port);
    line &l = s.lines[bit];
    // Driving the level already held raises no IRQ, so it makes no edge.
    if (l.driven == level)
        return;
    l.driven = level;
    const uint8_t mask = static_cast<uint8_t>(1 << bit);
    bool high = level;
    if (l.k == kind::open_drain && level)
        high = (avr_->data[s.port_reg] & mask) != 0 && (avr_->data[s.ddr_reg] & mask) == 0 && !pud();
    s.port->external.pull_value = static_cast<uint8_t>(high ? s.port->external.pull_value | mask
                                                            : s.port->external.pull_value & ~mask);
    // On an output only the level is recorded; on_ddr works it out again when the pin becomes an
    // input.
    if ((avr_->data[s.ddr_reg] & mask) == 0)
        avr_raise_irq(s.port->io.irq + bit, high ? 1 : 0);
}

bool pins::level(char port, int bit) const
{
    const port_state &s = state(port);
    const uint8_t mask = static_cast<uint8_t>(1 << bit);
    if ((avr_->data[s.ddr_reg] & mask) != 0)
        return (avr_->data[s.port_reg] & mask) != 0;
    return (avr_->data[s.pin_reg] & mask) != 0;
}

void pins::after_reset()
{
    for (port_state *s : {&b_, &d_}) {
        // With PORT, DDR and PUD all 0 no pull-up is on, so an open-drain line starts low even
        // when let go, while a push-pull line keeps its driven level.
        publish(*s, 0, 0, false);
        for (int i = 0; i < 8; ++i) {
            if (!s->lines[i].attached)
                continue;
            const uint8_t mask = static_cast<uint8_t>(1 << i);
            const bool high = (s->port->external.pull_value & mask) != 0;
            // The reset cleared PINx, which simavr's filtered pin IRQ does not know.
            avr_->data[s->pin_reg] = static_cast<uint8_t>(high ? avr_->data[s->pin_reg] | mask
                                                               : avr_->data[s->pin_reg] & ~mask);
            avr_raise_irq(s->port->io.irq + i, high ? 1 : 0);
        }
    }
}

void pins::on_port(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<pins *>(param);
    port_state &s = addr == self->b_.port_reg ? self->b_ : self->d_;
    // Memory still holds the old PORT value here, so v is passed instead.
    self->publish(s, v, avr->data[s.ddr_reg], self->pud());
    call(s.port_write, s.port_param, avr, addr, v);
}

void pins::on_ddr(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<pins *>(param);
    port_state &s = addr == self->b_.ddr_reg ? self->b_ : self->d_;
    self->publish(s, avr->data[s.port_reg], v, self->pud());
    call(s.ddr_write, s.ddr_param, avr, addr, v);
}

// A one written to PINx toggles that PORTx bit.
void pins::on_pin(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<pins *>(param);
    port_state &s = addr == self->b_.pin_reg ? self->b_ : self->d_;
    const uint8_t toggle = written_ones(avr, addr, v);
    // PORT 0x21 with toggle 0x20 becomes 0x01, the value the pull-ups are worked out from.
    const uint8_t port_value = static_cast<uint8_t>(avr->data[s.port_reg] ^ toggle);
    self->publish(s, port_value, avr->data[s.ddr_reg], self->pud());
    // simavr's PINx write toggles PORTx by the value it is given.
    call(s.pin_write, s.pin_param, avr, addr, toggle);
}

void pins::on_mcucr(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<pins *>(param);
    // The write goes first because pud() reads MCUCR from memory. No port write follows a change
    // of PUD, so the inputs are raised here.
    call(self->mcucr_write_, self->mcucr_param_, avr, addr, v);
    for (port_state *s : {&self->b_, &self->d_}) {
        self->publish(*s, avr->data[s->port_reg], avr->data[s->ddr_reg], self->pud());
        self->raise_inputs(*s);
    }
}
