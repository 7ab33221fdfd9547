/*
 * Puts handlers of its own on EECR, EEARH and EEARL in simavr, keeps the state of a write here and
 * shows it in the AVR's data memory. A write goes from start(), which records it and schedules its
 * end, through program(), which changes the content, to settle(), which frees the model for the
 * next. The register handlers call settle() first, so that a write whose time is up is finished
 * before anything is decided from in_flight_.
 */
#include "eeprom.h"

#include <simavr/avr_eeprom.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_io.h>

#include <cstring>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

constexpr uint16_t EECR = 0x3F;
constexpr uint16_t EEDR = 0x40;
constexpr uint16_t EEARL = 0x41;
constexpr uint16_t EEARH = 0x42;
constexpr uint8_t EEPM = 3 << 4;
constexpr uint8_t EERIE = 1 << 3;
constexpr uint8_t EEMPE = 1 << 2;
constexpr uint8_t EEPE = 1 << 1;
constexpr uint8_t EERE = 1 << 0;
// EEARH holds address bits 9 and 8; its other bits read 0.
constexpr uint8_t EEARH_BITS = 0x03;
// EEMPE's window: it is cleared at the end of the fourth cycle after the one that set it.
constexpr uint64_t MASTER_CYCLES = 4;

// The datasheet's programming times by EEPM1:0, on the calibrated RC oscillator.
constexpr true_time PROGRAMMING_TIME[] = {3400us, 1800us, 1800us};

avr_eeprom_t *find_eeprom(avr_t *avr)
{
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (std::strcmp(io->kind, "eeprom") == 0)
            return reinterpret_cast<avr_eeprom_t *>(io);
    }
    throw std::runtime_error("simavr has no EEPROM");
}

}  // namespace

eeprom_model::eeprom_model(board &b, const std::vector<uint8_t> &content)
    : board_(b), simavr_(find_eeprom(b.avr)), content_(content)
{
    if (content_.size() > SIZE)
        throw std::invalid_argument("more EEPROM content than its 1024 bytes");
    content_.resize(SIZE, 0xFF);
    avr_t *avr = b.avr;
    // Assigning the slots drops simavr's handlers, and simavr then stores nothing itself, so these
    // must write data memory. They hold this, so the model must stay in place while the AVR runs.
    avr->io[AVR_DATA_TO_IO(EECR)].w = {this, on_control_write};
    avr->io[AVR_DATA_TO_IO(EECR)].r = {this, on_control_read};
    for (const uint16_t reg : {EEARL, EEARH})
        avr->io[AVR_DATA_TO_IO(reg)].w = {this, on_address_write};
    avr_irq_register_notify(simavr_->ready.irq + AVR_INT_IRQ_RUNNING, on_vector_running, this);
    publish();
}

const std::vector<uint8_t> &eeprom_model::content() const
{
    // Brings only the byte up to date; EEPE and the interrupt wait for settle(), which a const
    // method cannot call.
    program();
    return content_;
}

std::optional<eeprom_write> eeprom_model::busy() const
{
    if (in_flight_ && board_.now() < done_)
        return in_flight_;
    return std::nullopt;
}

void eeprom_model::after_reset()
{
    // Settled first, so that a write already over does not keep its mode.
    settle();
    master_at_.reset();
    ready_enabled_ = false;
    if (!in_flight_)
        mode_ = 0;
    publish();
    update_ready();
}

bool eeprom_model::master_enabled() const
{
    // Set at cycle 100, EEMPE holds up to cycle 104 and is gone at 105.
    return master_at_ && board_.now() - *master_at_ <= MASTER_CYCLES;
}

// mode must be 0 to 2, the indices of PROGRAMMING_TIME; on_control_write() keeps 3 out.
void eeprom_model::start(uint8_t mode)
{
    const uint8_t *data = board_.avr->data;
    const auto address = static_cast<uint16_t>((data[EEARH] & EEARH_BITS) << 8 | data[EEARL]);
    const uint64_t now = board_.now();
    in_flight_ = eeprom_write{now, address, data[EEDR], mode};
    programmed_ = false;
    done_ = now + board_.clock.cycle_at(PROGRAMMING_TIME[mode]);
    writes_.push_back(*in_flight_);
    // Ends the write even if the program touches no register. If a handler settled it earlier and
    // a new one began, this call finds the new done_ still ahead and does nothing.
    board_.at(done_, [this] { settle(); });
}

void eeprom_model::program() const
{
    if (!in_flight_ || programmed_ || board_.now() < done_)
        return;
    uint8_t &byte = content_[in_flight_->address];
    // From 0x5A with EEDR 0x0F, mode 0 gives 0x0F, mode 1 gives 0xFF and mode 2 gives 0x0A.
    if (in_flight_->mode == 0)
        byte = in_flight_->value;
    else if (in_flight_->mode == 1)
        byte = 0xFF;
    else
        byte &= in_flight_->value;
    programmed_ = true;
}

void eeprom_model::settle()
{
    program();
    if (in_flight_ && programmed_) {
        // Reset before the two calls below, which both read in_flight_.
        in_flight_.reset();
        publish();
        update_ready();
    }
}

void eeprom_model::publish()
{
    board_.avr->data[EECR] = static_cast<uint8_t>(mode_ << 4 | (ready_enabled_ ? EERIE : 0)
                                                  | (master_enabled() ? EEMPE : 0)
                                                  | (in_flight_ ? EEPE : 0));
}

void eeprom_model::update_ready()
{
    avr_t *avr = board_.avr;
    if (ready_enabled_ && !in_flight_)
        avr_raise_interrupt(avr, &simavr_->ready);
    else if (simavr_->ready.pending)
        avr_clear_interrupt(avr, &simavr_->ready);
}

void eeprom_model::on_control_write(avr_t *avr, uint16_t, uint8_t v, void *param)
{
    auto *self = static_cast<eeprom_model *>(param);
    self->settle();
    const bool in_flight = self->in_flight_.has_value();
    // Taken before master_at_ changes: EEMPE and EEPE written together with the window closed only
    // open it.
    const bool master = self->master_enabled();
    if (!in_flight)
        self->mode_ = static_cast<uint8_t>((v & EEPM) >> 4);
    self->ready_enabled_ = (v & EERIE) != 0;
    if ((v & EEMPE) != 0 && !master)
        self->master_at_ = avr->cycle;
    if ((v & EEPE) != 0 && master && !in_flight) {
        if (self->mode_ == 3)
            self->board_.fault("EEPROM write in EEPM mode 11, which the datasheet reserves");
        else
            self->start(self->mode_);
    }
    if ((v & EERE) != 0) {
        // in_flight_ is asked again, as start() may have set it in this same write.
        if (self->in_flight_) {
            self->board_.fault("EEPROM read (EERE) while a write is in progress, which the datasheet does not allow");
        } else {
            const uint8_t *data = avr->data;
            avr->data[EEDR] = self->content_[(data[EEARH] & EEARH_BITS) << 8 | data[EEARL]];
        }
    }
    self->publish();
    self->update_ready();
}

uint8_t eeprom_model::on_control_read(avr_t *avr, uint16_t, void *param)
{
    auto *self = static_cast<eeprom_model *>(param);
    self->settle();
    // EEMPE runs out by time alone, with no event, so the register is worked out anew at each
    // read.
    self->publish();
    return avr->data[EECR];
}

void eeprom_model::on_address_write(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<eeprom_model *>(param);
    self->settle();
    if (!self->in_flight_)
        avr->data[addr] = addr == EEARH ? static_cast<uint8_t>(v & EEARH_BITS) : v;
}

// EE_READY is a level: it comes again after RETI while EERIE is set and EEPE clear.
void eeprom_model::on_vector_running(avr_irq_t *, uint32_t value, void *param)
{
    auto *self = static_cast<eeprom_model *>(param);
    if (value == 0) {
        self->settle();
        self->update_ready();
    }
}
