/*
 * Timer0's count lives here in count_, and simavr supplies only the interrupt vectors that its
 * flags are raised through. With a prescaled clock nothing runs per timer clock: catch_up() works
 * out the clocks that have passed since counted_to_, and a simavr cycle timer wakes the model at
 * the next clock that may set a flag. With the clock on T0, each matching edge of D4 calls tick()
 * directly. Handlers of register writes therefore catch up under the old register values, store
 * the new one, then schedule again. The free functions correct simavr's flag registers and the
 * cycle that an input capture is dated to.
 */
#include "timers.h"

#include "pins.h"

#include <simavr/avr_ioport.h>
#include <simavr/avr_timer.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint16_t TCCR0A = 0x44;
constexpr uint16_t TCCR0B = 0x45;
constexpr uint16_t TCNT0 = 0x46;
constexpr uint16_t OCR0A = 0x47;
constexpr uint16_t OCR0B = 0x48;
constexpr uint8_t FOC0A_FOC0B = 0xC0;
constexpr uint8_t WGM02 = 1 << 3;
constexpr uint16_t TIFR1 = 0x36;
constexpr uint8_t ICF1 = 1 << 5;
constexpr uint16_t TCCR1B = 0x81;
constexpr uint16_t ICR1L = 0x86;
constexpr uint16_t ICR1H = 0x87;
// The longest instruction the core runs between two of the harness's actions, in cycles.
constexpr uint64_t LONGEST_INSTRUCTION = 5;

// The written value is never stored: the register changes only through avr_clear_interrupt, so
// flags written 0 stay pending. With TOV0 and OCF0A both set, writing 1 to TOV0 alone leaves OCF0A
// raised.
void on_flags_write(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *t = static_cast<avr_timer_t *>(param);
    const uint8_t ones = written_ones(avr, addr, v);
    // cppcheck-suppress constVariable ; the flags are cleared through these pointers
    avr_int_vector_t *const flags[] = {&t->overflow, &t->icr, &t->comp[0].interrupt,
                                       &t->comp[1].interrupt, &t->comp[2].interrupt};
    for (avr_int_vector_t *flag : flags) {
        // Vectors whose flag is in another register are skipped.
        if (flag->raised.reg == addr && (ones >> flag->raised.bit & 1) != 0
            && avr_regbit_get(avr, flag->raised) != 0)
            avr_clear_interrupt(avr, flag);
    }
}

}  // namespace

avr_timer_t *find_timer(avr_t *avr, char name)
{
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (std::strcmp(io->kind, "timer") == 0 && reinterpret_cast<avr_timer_t *>(io)->name == name)
            return reinterpret_cast<avr_timer_t *>(io);
    }
    throw std::runtime_error(std::string("simavr has no timer ") + name);
}

void correct_timer_flags(avr_t *avr)
{
    for (const char name : {'0', '1', '2'}) {
        avr_timer_t *t = find_timer(avr, name);
        auto &w = avr->io[AVR_DATA_TO_IO(t->overflow.raised.reg)].w;
        // Assigned over simavr's own handler, which must not run as well, since it would clear the
        // other flags too.
        w.c = on_flags_write;
        w.param = t;
    }
}

capture_mark mark_capture(const avr_t *avr)
{
    return {static_cast<uint16_t>(avr->data[ICR1L] | avr->data[ICR1H] << 8), (avr->data[TIFR1] & ICF1) != 0};
}

void date_capture(avr_t *avr, const capture_mark &before, uint64_t edge_cycle)
{
    const capture_mark after = mark_capture(avr);
    // ICR1 alone is not enough: a capture may latch the value already there, and then only the
    // newly raised flag shows it.
    const bool captured = after.icr != before.icr || (after.flagged && !before.flagged);
    // Unsigned, so it wraps if the edge is still ahead; the test of edge_cycle below rejects that
    // case.
    const uint64_t lag = avr->cycle - edge_cycle;
    if (!captured || (avr->data[TCCR1B] & 7) != 1 || edge_cycle > avr->cycle || lag > LONGEST_INSTRUCTION)
        return;
    // Taken modulo 65536, as the counter wraps: a latched 2 with a lag of 3 cycles becomes 65535.
    const auto icr = static_cast<uint16_t>(after.icr - lag);
    avr->data[ICR1L] = static_cast<uint8_t>(icr);
    avr->data[ICR1H] = static_cast<uint8_t>(icr >> 8);
}

// The handlers and the pin hook keep this as their parameter, so the object must not move and must
// outlive the core's running.
timer0::timer0(avr_t *avr, std::function<void(const std::string &)> fault)
    : avr_(avr), simavr_(find_timer(avr, '0')), fault_(std::move(fault))
{
    for (const uint16_t reg : {TCCR0A, TCCR0B}) {
        avr->io[AVR_DATA_TO_IO(reg)].w.c = on_control;
        avr->io[AVR_DATA_TO_IO(reg)].w.param = this;
    }
    avr->io[AVR_DATA_TO_IO(TCNT0)].w.c = on_count_write;
    avr->io[AVR_DATA_TO_IO(TCNT0)].w.param = this;
    avr->io[AVR_DATA_TO_IO(TCNT0)].r.c = on_count_read;
    avr->io[AVR_DATA_TO_IO(TCNT0)].r.param = this;
    for (const uint16_t reg : {OCR0A, OCR0B}) {
        avr->io[AVR_DATA_TO_IO(reg)].w.c = on_compare_write;
        avr->io[AVR_DATA_TO_IO(reg)].w.param = this;
    }
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('D'), 4), on_t0, this);
    prescaler_zero_ = avr->cycle;
    counted_to_ = avr->cycle;
}

// The pending event is cancelled first, since it was computed from the old count and prescaler
// origin.
void timer0::after_reset()
{
    avr_cycle_timer_cancel(avr_, on_event, this);
    count_ = 0;
    block_compare_ = false;
    prescaler_zero_ = avr_->cycle;
    counted_to_ = avr_->cycle;
}

uint8_t timer0::clock_select() const
{
    return avr_->data[TCCR0B] & 7;
}

bool timer0::ctc() const
{
    return (avr_->data[TCCR0A] & 3) == 2 && (avr_->data[TCCR0B] & WGM02) == 0;
}

uint32_t timer0::prescale() const
{
    // 0 stands both for a stopped clock and for T0 (6 and 7). Callers must rule it out before
    // prescaler_ticks(), which divides by it.
    static constexpr uint32_t divide[] = {0, 1, 8, 64, 256, 1024, 0, 0};
    return divide[clock_select()];
}

uint64_t timer0::prescaler_ticks(uint64_t cycle) const
{
    // Whole clocks since the prescaler's origin, so that differences follow a free-running
    // prescaler. At 64 with origin 0, cycles 100 to 130 hold one clock (1 to 2), though only 30
    // cycles pass.
    return (cycle - prescaler_zero_) / prescale();
}

// Flags belong to the clock that leaves a value, so everything is judged by v, the count before
// it. A block from a TCNT0 write is used up by this one clock, whether or not it matched.
void timer0::tick()
{
    const uint8_t v = count_;
    const bool compare = !block_compare_;
    block_compare_ = false;
    if (compare && v == avr_->data[OCR0A])
        avr_raise_interrupt(avr_, &simavr_->comp[AVR_TIMER_COMPA].interrupt);
    if (compare && v == avr_->data[OCR0B])
        avr_raise_interrupt(avr_, &simavr_->comp[AVR_TIMER_COMPB].interrupt);
    count_ = ctc() && v == avr_->data[OCR0A] ? 0 : static_cast<uint8_t>(v + 1);
    if (v == 0xFF)
        avr_raise_interrupt(avr_, &simavr_->overflow);
}

// The distance to each special value is taken modulo 256, plus the clock that leaves it, giving 1
// to 256. At count 250 with OCR0A and OCR0B at 10, the compares are 17 clocks away and the
// overflow 6, so the result is 6. OCR0A is among the values, so a CTC clear is never jumped over
// either.
unsigned timer0::clocks_to_flag() const
{
    unsigned least = 256;
    for (const uint8_t special : {avr_->data[OCR0A], avr_->data[OCR0B], uint8_t{0xFF}})
        least = std::min(least, static_cast<unsigned>(static_cast<uint8_t>(special - count_)) + 1);
    return least;
}

// Jumps from flag to flag instead of counting singly. From 250, with both compare values at 100,
// 10 clocks go to 255 in one jump, tick() raises the overflow and leaves 0, and the last 4 clocks
// give 4.
void timer0::catch_up(uint64_t cycle)
{
    if (prescale() == 0 || cycle <= counted_to_) {
        // With no prescaled clock the cycles pass uncounted, so they are not added once a
        // prescaler is selected.
        counted_to_ = std::max(counted_to_, cycle);
        return;
    }
    uint64_t clocks = prescaler_ticks(cycle) - prescaler_ticks(counted_to_);
    counted_to_ = cycle;
    while (clocks > 0) {
        const unsigned to_flag = clocks_to_flag();
        if (clocks < to_flag) {
            // No value on the way sets a flag, and none wraps.
            count_ = static_cast<uint8_t>(count_ + clocks);
            block_compare_ = false;
            return;
        }
        if (to_flag > 1) {
            count_ = static_cast<uint8_t>(count_ + to_flag - 1);
            block_compare_ = false;
        }
        tick();
        clocks -= to_flag;
    }
}

// Needs count_ to be current as of counted_to_, so catch_up() comes first. At prescale 64 with
// origin 0, counted_to_ 100 and 6 clocks to go, the event falls at (1 + 6) * 64 = cycle 448.
void timer0::schedule()
{
    avr_cycle_timer_cancel(avr_, on_event, this);
    if (prescale() == 0)
        return;
    const uint64_t next = prescaler_zero_ + (prescaler_ticks(counted_to_) + clocks_to_flag()) * prescale();
    avr_cycle_timer_register(avr_, next > avr_->cycle ? next - avr_->cycle : 0, on_event, this);
}

uint64_t timer0::on_event(avr_t *, uint64_t when, void *param)
{
    auto *self = static_cast<timer0 *>(param);
    if (self->prescale() == 0)
        return 0;
    self->catch_up(when);
    // A cycle timer that returns a cycle is armed again for it; returning 0 ends it.
    return self->prescaler_zero_
           + (self->prescaler_ticks(self->counted_to_) + self->clocks_to_flag()) * self->prescale();
}

void timer0::check_mode()
{
    // WGM02 moves from bit 3 to bit 2, making the usual mode number: 0 is normal, 2 is CTC.
    const uint8_t wgm = static_cast<uint8_t>((avr_->data[TCCR0A] & 3) | (avr_->data[TCCR0B] & WGM02) >> 1);
    if (wgm != 0 && wgm != 2)
        fault_("Timer0 in waveform mode " + std::to_string(wgm) + ", which the harness does not model");
    if ((avr_->data[TCCR0A] & 0xF0) != 0)
        fault_("Timer0 with OC0A or OC0B connected, which the harness does not model");
}

void timer0::on_control(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<timer0 *>(param);
    // Must precede the store, because prescale() and ctc() read the registers: the clocks already
    // passed belong to the old setting.
    self->catch_up(avr->cycle);
    // FOC0A and FOC0B are strobes that read 0; with OC0A and OC0B disconnected they do nothing.
    avr->data[addr] = addr == TCCR0B ? static_cast<uint8_t>(v & ~FOC0A_FOC0B) : v;
    self->counted_to_ = avr->cycle;
    self->check_mode();
    self->schedule();
}

void timer0::on_count_write(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<timer0 *>(param);
    // Clocks due before the write may still set flags, which overwriting the count first would
    // lose.
    self->catch_up(avr->cycle);
    self->count_ = v;
    self->block_compare_ = true;
    avr->data[addr] = v;
    self->schedule();
}

uint8_t timer0::on_count_read(avr_t *avr, uint16_t, void *param)
{
    auto *self = static_cast<timer0 *>(param);
    self->catch_up(avr->cycle);
    return self->count_;
}

void timer0::on_compare_write(avr_t *avr, uint16_t addr, uint8_t v, void *param)
{
    auto *self = static_cast<timer0 *>(param);
    // Passed clocks are compared with the old value; the new one applies at once, as these modes
    // do not buffer OCR0A and OCR0B.
    self->catch_up(avr->cycle);
    avr->data[addr] = v;
    self->schedule();
}

// T0 counts whatever the pin shows, driven from outside or by the firmware as an output.
void timer0::on_t0(avr_irq_t *irq, uint32_t value, void *param)
{
    auto *self = static_cast<timer0 *>(param);
    const uint8_t cs = self->clock_select();
    if (cs < 6)
        return;
    // simavr sets the IRQ's value after its hooks run: irq->value is the level before.
    const bool rising = value != 0 && irq->value == 0;
    // Clock select 7 counts rising edges, 6 falling ones. No event is scheduled in these modes, so
    // tick() raises the flags itself.
    if (cs == 7 ? rising : value == 0 && irq->value != 0)
        self->tick();
}
