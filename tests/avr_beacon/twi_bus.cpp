/*
 * Models the ATmega328P's TWI as the single master of a bus of attached devices. A write to TWCR
 * that clears TWINT makes on_control() choose a step from the START and STOP bits and the last
 * status; begin() marks the bus busy and books the step's end on the board. There complete() deals
 * with the devices, and finish() posts the status and raises TWINT, which lets the firmware go on.
 * Booked actions carry the generation_ they began in, so a reset or switching the TWI off makes
 * them void.
 */
#include "twi_bus.h"

#include <simavr/avr_twi.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint16_t TWBR = 0xB8;
constexpr uint16_t TWSR = 0xB9;
constexpr uint16_t TWDR = 0xBB;
constexpr uint16_t TWCR = 0xBC;
constexpr uint8_t TWINT = 1 << 7;
constexpr uint8_t TWEA = 1 << 6;
constexpr uint8_t TWSTA = 1 << 5;
constexpr uint8_t TWSTO = 1 << 4;
constexpr uint8_t TWWC = 1 << 3;
constexpr uint8_t TWEN = 1 << 2;
constexpr uint8_t TWIE = 1 << 0;

// The master's status codes.
constexpr uint8_t START = 0x08;
constexpr uint8_t REPEATED_START = 0x10;
constexpr uint8_t SLA_W_ACK = 0x18;
constexpr uint8_t SLA_W_NACK = 0x20;
constexpr uint8_t DATA_SENT_ACK = 0x28;
constexpr uint8_t DATA_SENT_NACK = 0x30;
constexpr uint8_t SLA_R_ACK = 0x40;
constexpr uint8_t SLA_R_NACK = 0x48;
constexpr uint8_t DATA_RECEIVED_ACK = 0x50;
constexpr uint8_t DATA_RECEIVED_NACK = 0x58;
// TWSR shows this while a step runs and after a STOP. Like the other codes it leaves the low bits
// clear for the prescaler.
constexpr uint8_t NO_STATE = 0xF8;

avr_twi_t *find_twi(avr_t *avr)
{
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (std::strcmp(io->kind, "twi") == 0)
            return reinterpret_cast<avr_twi_t *>(io);
    }
    throw std::runtime_error("simavr has no TWI");
}

}  // namespace

twi_bus::twi_bus(board &b) : board_(b)
{
    avr_t *avr = b.avr;
    vector_ = &find_twi(avr)->twi;
    avr->io[AVR_DATA_TO_IO(TWCR)].w = {this, on_control};
    avr->io[AVR_DATA_TO_IO(TWDR)].w = {this, on_data_write};
    // Without a read handler, the firmware reads TWDR straight from the data memory, where
    // complete() puts received bytes.
    avr->io[AVR_DATA_TO_IO(TWDR)].r = {nullptr, nullptr};
    avr->io[AVR_DATA_TO_IO(TWSR)].w = {this, on_status_write};
    after_reset();
}

void twi_bus::attach(i2c_device &device)
{
    devices_.push_back(&device);
}

void twi_bus::after_reset()
{
    // Actions already booked cannot be withdrawn here; they find another generation and do
    // nothing.
    ++generation_;
    busy_ = false;
    owner_ = false;
    selected_ = nullptr;
    status_ = NO_STATE;
    board_.avr->data[TWSR] = NO_STATE;
    board_.avr->data[TWDR] = 0xFF;
}

uint64_t twi_bus::scl_cycles() const
{
    static constexpr uint64_t prescale[] = {1, 4, 16, 64};
    const uint8_t *data = board_.avr->data;
    // The chip's bit rate formula. TWBR 72 with prescaler 1 gives 16 + 144 = 160 cycles, 100 kHz
    // at 16 MHz.
    return 16 + 2 * uint64_t{data[TWBR]} * prescale[data[TWSR] & 3];
}

void twi_bus::send_start(uint64_t cycle)
{
    selected_ = nullptr;
    for (i2c_device *d : devices_)
        d->start(cycle);
}

void twi_bus::finish(uint8_t status)
{
    avr_t *avr = board_.avr;
    busy_ = false;
    status_ = status;
    // Keeps the prescaler bits, which share the register with the status and set the speed of
    // later steps.
    avr->data[TWSR] = static_cast<uint8_t>((avr->data[TWSR] & 3) | status);
    avr_raise_interrupt(avr, vector_);
}

// The step's length is fixed here from the present bit rate, so changing TWBR midway does not move
// its end.
void twi_bus::begin(step s, uint64_t periods)
{
    const uint64_t now = board_.now();
    busy_ = true;
    board_.avr->data[TWSR] = static_cast<uint8_t>((board_.avr->data[TWSR] & 3) | NO_STATE);
    // Latched now, as the shift register would be; an address or data byte goes out as it stood
    // when the step began.
    pending_ = board_.avr->data[TWDR];
    if (s == step::start)
        send_start(now);
    // The device supplies its byte at the start, but TWDR gets it only at the end. With no device
    // the released line reads as ones, 0xFF.
    if (s == step::receive)
        pending_ = selected_ != nullptr ? selected_->read(now) : 0xFF;
    const uint64_t generation = generation_;
    const uint64_t end = now + periods * scl_cycles();
    if (s == step::stop_start) {
        // The STOP, then a START once the bus is free.
        const uint64_t stopped = now + scl_cycles();
        board_.at(stopped, [this, generation, stopped] {
            if (generation == generation_) {
                complete(step::stop, stopped);
                // Completing the STOP cleared busy_, but the START still runs for another period,
                // and a TWCR write in it must not begin a second step.
                busy_ = true;
                send_start(stopped);
            }
        });
        // The booking below then finishes the START two periods from now. The STOP has cleared
        // owner_ by then, so the status is START, not REPEATED_START.
        s = step::start;
    }
    board_.at(end, [this, generation, s, end] {
        if (generation == generation_)
            complete(s, end);
    });
}

void twi_bus::complete(step s, uint64_t cycle)
{
    avr_t *avr = board_.avr;
    switch (s) {
    case step::start: {
        // A START while the bus is already held is a repeated one, so owner_ is read before it is
        // set.
        const bool repeated = owner_;
        owner_ = true;
        finish(repeated ? REPEATED_START : START);
        break;
    }
    // A STOP ends without finish(): it raises no TWINT, and the firmware can see its end only by
    // TWSTO reading 0 again.
    case step::stop:
        for (i2c_device *d : devices_)
            d->stop(cycle);
        owner_ = false;
        selected_ = nullptr;
        busy_ = false;
        status_ = NO_STATE;
        avr->data[TWCR] = static_cast<uint8_t>(avr->data[TWCR] & ~TWSTO);
        avr->data[TWSR] = static_cast<uint8_t>((avr->data[TWSR] & 3) | NO_STATE);
        break;
    case step::address: {
        // The address is the upper seven bits and the direction the lowest: 0xD0 writes to 0x68,
        // 0xD1 reads from it.
        const auto address = static_cast<uint8_t>(pending_ >> 1);
        const bool read = (pending_ & 1) != 0;
        const auto answering = std::find_if(devices_.begin(), devices_.end(), [&](i2c_device *d) {
            // select() is called only on a device with this address, and may refuse; if none
            // accepts, selected_ stays null from the START and the answer is a NACK.
            return d->address() == address && d->select(cycle, read);
        });
        if (answering != devices_.end())
            selected_ = *answering;
        const bool ack = selected_ != nullptr;
        finish(read ? (ack ? SLA_R_ACK : SLA_R_NACK) : (ack ? SLA_W_ACK : SLA_W_NACK));
        break;
    }
    case step::send: {
        const bool ack = selected_ != nullptr && selected_->write(cycle, pending_);
        finish(ack ? DATA_SENT_ACK : DATA_SENT_NACK);
        break;
    }
    case step::receive:
        avr->data[TWDR] = pending_;
        if (selected_ != nullptr)
            selected_->read_answered(cycle, ack_);
        // In a read the master answers the byte, so the status follows the TWEA bit saved when the
        // step began, not the device.
        finish(ack_ ? DATA_RECEIVED_ACK : DATA_RECEIVED_NACK);
        break;
    case step::none:
    case step::stop_start:
        break;
    }
}

void twi_bus::on_control(avr_t *avr, uint16_t, uint8_t v, void *param)
{
    auto *self = static_cast<twi_bus *>(param);
    const uint8_t old = avr->data[TWCR];
    const bool interrupt_set = (old & TWINT) != 0;
    const bool clear_interrupt = (v & TWINT) != 0;
    // TWINT is cleared by writing 1, so writing 0 keeps it set. TWWC is read-only and keeps its
    // old value.
    avr->data[TWCR] = static_cast<uint8_t>((v & (TWEA | TWSTA | TWSTO | TWEN | TWIE)) | (old & TWWC)
                                           | (interrupt_set && !clear_interrupt ? TWINT : 0));
    if (interrupt_set && clear_interrupt)
        avr_clear_interrupt(avr, self->vector_);
    if ((v & TWEN) == 0) {
        // Switched off: the transfer is abandoned and SDA and SCL let go.
        ++self->generation_;
        self->busy_ = false;
        self->owner_ = false;
        self->selected_ = nullptr;
        self->status_ = NO_STATE;
        avr->data[TWSR] = static_cast<uint8_t>((avr->data[TWSR] & 3) | NO_STATE);
        return;
    }
    // Tests the bit written, not whether TWINT was set: the first START on an idle bus comes with
    // no interrupt pending. During a step the register takes the write, but nothing new begins.
    if (!clear_interrupt || self->busy_)
        return;
    const bool sta = (v & TWSTA) != 0;
    const bool sto = (v & TWSTO) != 0;
    if (!self->owner_) {
        if (sta)
            self->begin(step::start, 1);
        else if (sto)
            self->begin(step::stop, 1);
        return;
    }
    if (sta && sto) {
        self->begin(step::stop_start, 2);
    } else if (sto) {
        self->begin(step::stop, 1);
    } else if (sta) {
        self->begin(step::start, 1);
    } else {
        // The last status decides what the next byte is: an address after a START, then data in
        // the direction the address chose.
        switch (self->status_) {
        case START:
        case REPEATED_START:
            // Eight bits and the acknowledge: at 160 cycles per bit, 1440 cycles.
            self->begin(step::address, 9);
            break;
        case SLA_W_ACK:
        case SLA_W_NACK:
        case DATA_SENT_ACK:
        case DATA_SENT_NACK:
            self->begin(step::send, 9);
            break;
        case SLA_R_ACK:
        case DATA_RECEIVED_ACK:
            // TWEA must be set before the byte arrives; a master clears it to refuse the last byte
            // it wants.
            self->ack_ = (v & TWEA) != 0;
            self->begin(step::receive, 9);
            break;
        // Reached after a NACK in a read, for example, where only a START or a STOP can follow.
        default: {
            char text[96];
            std::snprintf(text, sizeof text,
                          "TWI: TWINT cleared after status 0x%02X with neither START nor STOP",
                          self->status_);
            self->board_.fault(text);
        }
        }
    }
}

void twi_bus::on_data_write(avr_t *avr, uint16_t, uint8_t v, void *)
{
    // TWDR takes a write only while TWINT is set, between steps. Otherwise the byte is dropped and
    // TWWC reports the collision until a write succeeds.
    if ((avr->data[TWCR] & TWINT) != 0) {
        avr->data[TWDR] = v;
        avr->data[TWCR] = static_cast<uint8_t>(avr->data[TWCR] & ~TWWC);
    } else {
        avr->data[TWCR] = static_cast<uint8_t>(avr->data[TWCR] | TWWC);
    }
}

// The status bits are read-only; the prescaler bits TWPS take the write.
void twi_bus::on_status_write(avr_t *avr, uint16_t, uint8_t v, void *)
{
    avr->data[TWSR] = static_cast<uint8_t>((avr->data[TWSR] & 0xF8) | (v & 3));
}
