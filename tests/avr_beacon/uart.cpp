/*
 * Replaces the receive side of simavr's USART0 through register callbacks and corrects the time of
 * a transmitted byte. send() queues frames on a line kept in true time; search() finds the next
 * falling edge that the baud clock can see and schedules check_start(), which schedules receive(),
 * which stores the byte and searches again. Firmware reads of UCSR0A and UDR0 are answered from
 * the buffer. Scheduled calls carry the generation they were made in, so a change of generation_
 * cancels them. With no edge queued, waiting_ is set and the next send() resumes the search.
 */
#include "uart.h"

#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint16_t UCSR0A = 0xC0;
constexpr uint16_t UCSR0B = 0xC1;
constexpr uint16_t UCSR0C = 0xC2;
constexpr uint16_t UBRR0L = 0xC4;
constexpr uint16_t UBRR0H = 0xC5;
constexpr uint16_t UDR0 = 0xC6;
constexpr uint8_t RXC0 = 1 << 7;
constexpr uint8_t FE0 = 1 << 4;
constexpr uint8_t DOR0 = 1 << 3;
constexpr uint8_t UPE0 = 1 << 2;
constexpr uint8_t U2X0 = 1 << 1;
constexpr uint8_t RXCIE0 = 1 << 7;
constexpr uint8_t RXEN0 = 1 << 4;
constexpr uint8_t UCSZ02 = 1 << 2;
// UCSR0C for asynchronous 8N1: UCSZ01 and UCSZ00.
constexpr uint8_t FORMAT_8N1 = 0x06;

// The line's time unit: a whole number of them in a nanosecond and in a bit time.
constexpr uint64_t UNITS_PER_SECOND = 3000000000;
constexpr uint64_t UNITS_PER_NS = UNITS_PER_SECOND / NS_PER_SECOND;
// 3,000,000,000 / 9600 is exactly 312,500 units; in nanoseconds a bit would be 104,166.67, and the
// error would add up over back-to-back frames.
constexpr uint64_t BIT = UNITS_PER_SECOND / uart_rx::BAUD;
static_assert(UNITS_PER_SECOND % NS_PER_SECOND == 0 && UNITS_PER_SECOND % uart_rx::BAUD == 0,
              "line times must be whole units");
constexpr uint64_t FRAME = 10 * BIT;

avr_uart_t *find_uart(avr_t *avr)
{
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t *>(io)->name == '0')
            return reinterpret_cast<avr_uart_t *>(io);
    }
    throw std::runtime_error("simavr has no USART0");
}

}  // namespace

uart_rx::uart_rx(board &b) : board_(b), uart_(find_uart(b.avr))
{
    avr_t *avr = b.avr;
    // The write handlers of UCSR0B, UBRR0L and UCSR0A are saved before they are replaced, as the
    // new ones forward to them. Every hook is given this, so the object must stay at its address
    // while the AVR runs.
    auto &control_b = avr->io[AVR_DATA_TO_IO(UCSR0B)].w;
    control_b_write_ = control_b.c;
    control_b_param_ = control_b.param;
    control_b = {this, on_control_b};
    auto &baud = avr->io[AVR_DATA_TO_IO(UBRR0L)].w;
    baud_write_ = baud.c;
    baud_param_ = baud.param;
    baud = {this, on_baud};
    auto &status_a = avr->io[AVR_DATA_TO_IO(UCSR0A)].w;
    status_a_write_ = status_a.c;
    status_a_param_ = status_a.param;
    status_a = {this, on_status_a_write};
    avr->io[AVR_DATA_TO_IO(UCSR0C)].w = {this, on_format};
    avr->io[AVR_DATA_TO_IO(UCSR0A)].r = {this, on_status_a};
    avr->io[AVR_DATA_TO_IO(UDR0)].r = {this, on_data};
    avr_irq_register_notify(uart_->rxc.irq + AVR_INT_IRQ_RUNNING, on_vector_running, this);
}

void uart_rx::after_reset()
{
    empty();
    baud_zero_ = board_.now();
}

bool uart_rx::enabled() const
{
    return (board_.avr->data[UCSR0B] & RXEN0) != 0;
}

uint64_t uart_rx::sample_cycles() const
{
    const uint8_t *data = board_.avr->data;
    return (uint64_t{data[UBRR0H] & 15u} << 8 | data[UBRR0L]) + 1;
}

unsigned uart_rx::samples_per_bit() const
{
    return (board_.avr->data[UCSR0A] & U2X0) != 0 ? 8 : 16;
}

uint64_t uart_rx::sample_at_or_after(uint64_t cycle) const
{
    const uint64_t tick = sample_cycles();
    if (cycle <= baud_zero_)
        return baud_zero_;
    return baud_zero_ + (cycle - baud_zero_ + tick - 1) / tick * tick;
}

bool uart_rx::line_at(uint64_t cycle) const
{
    const u128 hz = board_.clock.hz;
    // Cycles times UNITS_PER_SECOND and line times times hz compare exactly, without rounding, but
    // need 128 bits. The last frame begun by this cycle decides the level; before the first frame
    // and after a frame's ten bits the line idles high.
    const u128 x = u128{cycle} * UNITS_PER_SECOND;
    const auto after = std::upper_bound(frames_.begin(), frames_.end(), x,
                                        [hz](u128 t, const frame &f) { return t < f.start * hz; });
    if (after == frames_.begin())
        return true;
    const frame &f = *(after - 1);
    const u128 bit = (x - f.start * hz) / (BIT * hz);
    return bit >= 10 || (f.bits >> static_cast<unsigned>(bit) & 1) != 0;
}

true_time uart_rx::send(true_time at, std::string_view bytes, bool framing_error)
{
    const uint64_t now = static_cast<uint64_t>(
        (u128{board_.now()} * UNITS_PER_SECOND + board_.clock.hz - 1) / board_.clock.hz);
    uint64_t start = std::max({static_cast<uint64_t>(at.count()) * UNITS_PER_NS, line_free_, now});
    // With the receiver off, what has gone by is not wanted again.
    if (!enabled()) {
        // With the receiver on, frames stay until search() drops them, because checks already
        // scheduled still read their levels.
        while (!frames_.empty() && frames_.front().start + FRAME <= now)
            frames_.pop_front();
    }
    for (const char c : bytes) {
        const bool after_high = frames_.empty() || start > frames_.back().start + FRAME
                                || (frames_.back().bits >> 9 & 1) != 0;
        // Bit 0 is left 0 as the start bit, so 'A' (0x41) becomes 0x282, or 0x082 with a framing
        // error.
        const auto bits = static_cast<uint16_t>(static_cast<uint8_t>(c) << 1 | (framing_error ? 0 : 1 << 9));
        frames_.push_back(frame{start, bits, after_high});
        start += FRAME + (framing_error ? BIT : 0);
    }
    if (!bytes.empty())
        line_free_ = start;
    if (waiting_)
        search();
    const uint64_t end = frames_.empty() ? line_free_ : frames_.back().start + FRAME;
    return true_time((end + UNITS_PER_NS - 1) / UNITS_PER_NS);
}

void uart_rx::search()
{
    waiting_ = false;
    if (!enabled())
        return;
    const uint64_t tick = sample_cycles();
    const u128 hz = board_.clock.hz;
    // The line is to be seen high at a sample before the start bit's first low one.
    u128 after = u128{search_from_ >= tick ? search_from_ - tick : 0} * UNITS_PER_SECOND;
    while (!frames_.empty() && (frames_.front().start + FRAME) * hz <= after)
        frames_.pop_front();
    for (const frame &f : frames_) {
        for (unsigned j = 0; j < 10; ++j) {
            // Inside a frame a 1 followed by a 0 counts too, so a search that begins mid-frame can
            // take a data bit for a start bit.
            const bool falls = j == 0 ? f.after_high : (f.bits >> (j - 1) & 1) != 0 && (f.bits >> j & 1) == 0;
            const u128 edge = u128{f.start + j * BIT} * hz;
            if (!falls || edge <= after)
                continue;
            const uint64_t edge_cycle = static_cast<uint64_t>((edge + UNITS_PER_SECOND - 1) / UNITS_PER_SECOND);
            const uint64_t sample1 = sample_at_or_after(std::max(edge_cycle, search_from_));
            // A dip between two samples goes unseen: the edge counts only if this sample is low
            // and the one before it high.
            if (!line_at(sample1) && line_at(sample1 - tick)) {
                const uint64_t generation = generation_;
                // Counting sample1 as sample 1, this is sample 10 at 16 samples a bit (9 ticks on)
                // and sample 6 at 8 (5 ticks on).
                const uint64_t checked = sample1 + (samples_per_bit() / 2 + 1) * tick;
                board_.at(checked, [this, sample1, generation] { check_start(sample1, generation); });
                return;
            }
            after = edge;
        }
    }
    waiting_ = true;
}

void uart_rx::check_start(uint64_t sample1, uint64_t generation)
{
    if (generation != generation_)
        return;
    const uint64_t tick = sample_cycles();
    const unsigned s = samples_per_bit();
    const uint8_t format = board_.avr->data[UCSR0C];
    if (format != FORMAT_8N1 || (board_.avr->data[UCSR0B] & UCSZ02) != 0)
        board_.fault("USART0 receiving in a format other than 8N1, which the harness does not model");
    unsigned lows = 0;
    for (unsigned k = 0; k < 3; ++k)
        lows += line_at(sample1 + (s / 2 - 1 + k) * tick) ? 0 : 1;
    if (lows < 2) {
        // A spike, not a start bit.
        search_from_ = sample1 + (s / 2 + 2) * tick;
        search();
        return;
    }
    // The new start bit needs the shift register, so the byte there is lost now, before the new
    // one is complete. With A and B buffered and C in shift_, D's start bit drops C, and D will
    // carry DOR0.
    if (buffer_.size() == 2 && shift_) {
        shift_.reset();
        ++overruns_;
        dor_next_ = true;
    }
    // The stop bit's third sample: at 16 samples a bit, 153 ticks after sample1, or 15,912 cycles
    // with UBRR0 at 103.
    const uint64_t done = sample1 + (9 * s + s / 2 + 1) * tick;
    board_.at(done, [this, sample1, generation] { receive(sample1, generation); });
}

void uart_rx::receive(uint64_t sample1, uint64_t generation)
{
    if (generation != generation_)
        return;
    const uint64_t tick = sample_cycles();
    const unsigned s = samples_per_bit();
    unsigned bits = 0;
    // Two of three samples decide each bit. The first data bit lands in bit 0 and the stop bit in
    // bit 8, which fe tests and the cast to uint8_t drops.
    for (unsigned i = 1; i <= 9; ++i) {
        unsigned highs = 0;
        for (unsigned k = 0; k < 3; ++k)
            highs += line_at(sample1 + (i * s + s / 2 - 1 + k) * tick) ? 1 : 0;
        if (highs >= 2)
            bits |= 1u << (i - 1);
    }
    const entry e{static_cast<uint8_t>(bits), (bits & 0x100) == 0, false};
    ++received_;
    framing_errors_ += e.fe ? 1 : 0;
    // shift_ is empty when the else is taken: check_start() cleared it if the buffer was full, and
    // on_data() moves it up as soon as a place is free.
    if (buffer_.size() < 2)
        push(e);
    else
        shift_ = e;
    // The search resumes one sample after the last one used, well before the stop bit ends, so the
    // next start bit is found even if the sender runs slightly fast.
    search_from_ = sample1 + (9 * s + s / 2 + 2) * tick;
    search();
}

// The overrun mark goes to the next byte that enters the buffer; one held in shift_ gets it only
// when on_data() pushes it.
void uart_rx::push(entry e)
{
    e.dor = dor_next_;
    dor_next_ = false;
    buffer_.push_back(e);
    update_flags();
}

void uart_rx::update_flags()
{
    avr_t *avr = board_.avr;
    if (!buffer_.empty()) {
        avr_raise_interrupt(avr, &uart_->rxc);
    } else {
        avr_clear_interrupt(avr, &uart_->rxc);
        avr_regbit_clear(avr, uart_->rxc.raised);
    }
}

// Queued frames, the counters and last_read_ are kept. Clearing waiting_ stops send() from
// resuming the search, which starts again when on_control_b() sees RXEN0 go from 0 to 1.
void uart_rx::empty()
{
    ++generation_;
    buffer_.clear();
    shift_.reset();
    dor_next_ = false;
    waiting_ = false;
    update_flags();
}

// Bits in a frame times cycles in a bit: 8N1 has size code 3, so 1 + 8 + 1 = 10 bits, and UBRR0 at
// 103 with U2X0 clear gives 10 * 104 * 16 = 16,640 cycles. It runs after the forwarded handler, so
// that its value stands.
void uart_rx::fix_transmitter()
{
    const uint8_t *data = board_.avr->data;
    static constexpr unsigned data_bits[] = {5, 6, 7, 8, 8, 8, 8, 9};
    const unsigned size = (data[UCSR0C] >> 1 & 3) | ((data[UCSR0B] & UCSZ02) != 0 ? 4 : 0);
    const unsigned bits = 1 + data_bits[size] + ((data[UCSR0C] & 0x20) != 0 ? 1 : 0)
                          + ((data[UCSR0C] & 0x08) != 0 ? 2 : 1);
    uart_->cycles_per_byte = bits * sample_cycles() * samples_per_bit();
}

void uart_rx::on_control_b(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<uart_rx *>(param);
    const uint8_t old = avr->data[UCSR0B];
    self->control_b_write_(avr, addr, v, self->control_b_param_);
    self->fix_transmitter();
    if ((old & RXEN0) == 0 && (v & RXEN0) != 0) {
        ++self->generation_;
        self->search_from_ = self->board_.now();
        self->search();
    } else if ((old & RXEN0) != 0 && (v & RXEN0) == 0) {
        self->empty();
    }
    if ((old & RXCIE0) == 0 && (v & RXCIE0) != 0 && !self->buffer_.empty())
        avr_raise_interrupt(avr, &self->uart_->rxc);
}

void uart_rx::on_format(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    avr->data[addr] = v;
    static_cast<uart_rx *>(param)->fix_transmitter();
}

void uart_rx::on_baud(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<uart_rx *>(param);
    self->baud_write_(avr, addr, v, self->baud_param_);
    self->baud_zero_ = self->board_.now();
    self->fix_transmitter();
}

void uart_rx::on_status_a_write(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<uart_rx *>(param);
    self->status_a_write_(avr, addr, v, self->status_a_param_);
    self->fix_transmitter();
}

uint8_t uart_rx::on_status_a(avr_t *avr, uint16_t, void *param)
{
    auto *self = static_cast<uart_rx *>(param);
    // The error bits belong to the byte at the front of the buffer, so they are rebuilt at each
    // read and change once UDR0 is read; UPE0 reads 0.
    auto v = static_cast<uint8_t>(avr->data[UCSR0A] & ~(RXC0 | FE0 | DOR0 | UPE0));
    if (!self->buffer_.empty()) {
        const entry &next = self->buffer_.front();
        v = static_cast<uint8_t>(v | RXC0 | (next.fe ? FE0 : 0) | (next.dor ? DOR0 : 0));
    }
    return v;
}

uint8_t uart_rx::on_data(avr_t *, uint16_t, void *param)
{
    auto *self = static_cast<uart_rx *>(param);
    // An empty buffer gives the last byte again. Otherwise a byte in shift_ moves up at once,
    // which keeps shift_ in use only behind a full buffer.
    if (self->buffer_.empty())
        return self->last_read_;
    self->last_read_ = self->buffer_.front().data;
    self->buffer_.pop_front();
    if (self->shift_) {
        const entry waiting = *self->shift_;
        self->shift_.reset();
        self->push(waiting);
    } else {
        self->update_flags();
    }
    return self->last_read_;
}

// The RX interrupt is a level: it comes again after RETI while a byte waits.
void uart_rx::on_vector_running(avr_irq_t *, uint32_t value, void *param)
{
    auto *self = static_cast<uart_rx *>(param);
    if (value == 0 && !self->buffer_.empty() && (self->board_.avr->data[UCSR0B] & RXCIE0) != 0)
        avr_raise_interrupt(self->board_.avr, &self->uart_->rxc);
}
