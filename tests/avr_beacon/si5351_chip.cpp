/*
 * Models an Si5351 clock chip on the simulated I2C bus and turns its register contents into edges
 * on pin D4. Bus calls run start, select, write or read, then stop; written bytes land in
 * registers_ at once, but end_transaction logs the write, recomputes CLK2 and checks the PLLs.
 * update_outputs derives the frequency and arms a simavr cycle timer, whose callback on_edge then
 * toggles the pin. Frequencies stay exact fractions throughout.
 */
#include "si5351_chip.h"

#include "pins.h"

#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>

namespace {

constexpr uint8_t OUTPUT_ENABLE = 3;
constexpr uint8_t CLK0_CONTROL = 16;
constexpr uint8_t CLK2_CONTROL = 18;
constexpr uint8_t CLK2_DISABLE_STATE = 24;
constexpr uint8_t PLL_A = 26;
constexpr uint8_t PLL_B = 34;
constexpr uint8_t MULTISYNTH_2 = 58;
constexpr uint8_t POWERED_DOWN = 0x80;
constexpr uint8_t FROM_PLL_B = 0x20;
constexpr uint8_t INVERTED = 0x10;
constexpr u128 VCO_LOW_HZ = 600000000;
constexpr u128 VCO_HIGH_HZ = 900000000;

// A divider's ratio (P1 + 512 + P2 / P3) / 128 from its eight registers at base; {0, 0} when
// P3 is 0 and the ratio undefined.
ratio divider(const std::array<uint8_t, 256> &r, unsigned base)
{
    // P1 = 4096, P2 = 0, P3 = 1 gives (4096 + 512) / 128 = 36. P2 and P3 share the byte at base +
    // 5: its low nibble tops P2, its high nibble P3.
    const uint32_t p1 = (r[base + 2] & 3u) << 16 | r[base + 3] << 8 | r[base + 4];
    const uint32_t p2 = (r[base + 5] & 15u) << 16 | r[base + 6] << 8 | r[base + 7];
    const uint32_t p3 = (r[base + 5] >> 4) << 16 | r[base] << 8 | r[base + 1];
    if (p3 == 0)
        return ratio{0, 0};
    return reduced_ratio(u128{p1 + 512} * p3 + p2, u128{128} * p3);
}

bool feeds_from_multisynth(uint8_t control)
{
    return (control & POWERED_DOWN) == 0 && (control >> 2 & 3) == 3;
}

}  // namespace

si5351_chip::si5351_chip(board &b) : board_(b)
{
    b.lines->attach('D', 4, pins::kind::push_pull, false);
}

si5351_chip::~si5351_chip()
{
    // The timer holds a pointer to this object, so it must go while the core still exists.
    avr_cycle_timer_cancel(board_.avr, on_edge, this);
}

void si5351_chip::crystal(uint32_t nominal_hz, int32_t error_ppb)
{
    nominal_hz_ = nominal_hz;
    error_ppb_ = error_ppb;
    // Makes update_outputs restart a live CLK2 from its starting level, even if the frequency
    // comes out the same.
    running_ = false;
    update_outputs(board_.now());
}

ratio si5351_chip::true_crystal() const
{
    // The sum is signed so that a negative error lowers the frequency: 25 MHz at +2000 ppb gives
    // 25000050 Hz.
    return reduced_ratio(u128{nominal_hz_} * static_cast<uint64_t>(int64_t{NS_PER_SECOND} + error_ppb_),
                   NS_PER_SECOND);
}

void si5351_chip::present(true_time at, bool present)
{
    board_.at(board_.clock.cycle_at(at), [this, present] {
        present_ = present;
        if (!present) {
            // Ends a transaction cut off by the power loss: its remaining bytes are refused and it
            // is not logged.
            selected_ = false;
            writing_ = false;
            registers_.fill(0);
            update_outputs(board_.now());
        }
    });
}

ratio si5351_chip::vco_hz(char pll) const
{
    const ratio feedback = divider(registers_, pll == 'A' ? PLL_A : PLL_B);
    if (feedback.den == 0)
        return ratio{0, 1};
    const ratio xtal = true_crystal();
    return reduced_ratio(xtal.num * feedback.num, xtal.den * feedback.den);
}

void si5351_chip::update_outputs(uint64_t cycle)
{
    const uint8_t control = registers_[CLK2_CONTROL];
    const unsigned disable_state = registers_[CLK2_DISABLE_STATE] >> 4 & 3;
    const bool enabled = (registers_[OUTPUT_ENABLE] & 4) == 0 || disable_state == 3;
    ratio hz{0, 1};
    if (present_ && enabled && feeds_from_multisynth(control)) {
        const ratio vco = vco_hz((control & FROM_PLL_B) != 0 ? 'B' : 'A');
        const bool by_four = (registers_[MULTISYNTH_2 + 2] >> 2 & 3) == 3;
        const ratio divide = by_four ? ratio{4, 1} : divider(registers_, MULTISYNTH_2);
        const unsigned r_shift = registers_[MULTISYNTH_2 + 2] >> 4 & 7;
        // An 800 MHz VCO, a divide of 100 and a shift of 3 give 1 MHz. An undefined ratio leaves
        // hz at 0, which counts as off.
        if (vco.num != 0 && divide.den != 0)
            hz = reduced_ratio(vco.num * divide.den, (vco.den * divide.num) << r_shift);
    }
    if (hz.num == 0) {
        avr_cycle_timer_cancel(board_.avr, on_edge, this);
        running_ = false;
        clk2_hz_ = hz;
        const bool powered = present_ && (control & POWERED_DOWN) == 0;
        level_ = powered && !enabled && disable_state == 1;
        drive_d4(level_);
        return;
    }
    // A write that leaves the frequency alone must not disturb the phase of the edges already
    // under way.
    if (running_ && hz == clk2_hz_)
        return;
    // Only a stopped clock takes its level from the invert bit; a change of frequency carries on
    // from the present level.
    if (!running_) {
        level_ = (control & INVERTED) != 0;
        drive_d4(level_);
    }
    clk2_hz_ = hz;
    running_ = true;
    // Half a period in cycles: cpu_hz / (2 f).
    const ratio half = reduced_ratio(u128{board_.clock.hz} * hz.den, 2 * hz.num);
    // The first edge comes half a period after cycle. At 16 MHz, a 3 MHz output has half = 8/3, so
    // from cycle 100 it falls at 308/3, about 102.67.
    edges_ = cycle_train(u128{cycle} * half.den + half.num, half.num, half.den);
    const uint64_t next = edges_.next_cycle();
    const uint64_t now = board_.now();
    // simavr takes a delay from now, so an edge already past gets 0.
    avr_cycle_timer_register(board_.avr, next > now ? next - now : 0, on_edge, this);
}

// Every edge due by when: the pin takes their net level at once.
uint64_t si5351_chip::on_edge(avr_t *, uint64_t when, void *param)
{
    auto *self = static_cast<si5351_chip *>(param);
    bool level = self->level_;
    // With the pin low and three edges due, rising_ grows by 2 and the pin is driven once, high;
    // an even number leaves it untouched.
    do {
        level = !level;
        self->rising_ += level ? 1 : 0;
        self->edges_.advance();
    } while (self->edges_.next_cycle() <= when);
    if (level != self->level_) {
        self->level_ = level;
        self->drive_d4(level);
    }
    // simavr calls again at the cycle returned.
    return self->edges_.next_cycle();
}

void si5351_chip::wire_clk2(bool wired)
{
    // level_ is tracked even while unwired, so rewiring shows the clock's present level.
    wired_ = wired;
    board_.lines->drive('D', 4, wired_ && level_);
}

// CLK2's level reaches D4 only through its wire; without it D4 sits low.
void si5351_chip::drive_d4(bool level)
{
    if (wired_)
        board_.lines->drive('D', 4, level);
}

void si5351_chip::after_reset()
{
    // The chip keeps running through a CPU reset, so the same edge train resumes with its phase
    // intact.
    if (running_) {
        const uint64_t next = edges_.next_cycle();
        const uint64_t now = board_.now();
        avr_cycle_timer_register(board_.avr, next > now ? next - now : 0, on_edge, this);
    }
}

// Logs at most one fault per PLL for each write, however many outputs share it.
void si5351_chip::check_vcos(uint64_t cycle)
{
    bool checked[2] = {false, false};
    for (unsigned out = CLK0_CONTROL; out <= CLK2_CONTROL; ++out) {
        if (!feeds_from_multisynth(registers_[out]))
            continue;
        const int index = (registers_[out] & FROM_PLL_B) != 0 ? 1 : 0;
        if (checked[index])
            continue;
        checked[index] = true;
        const char pll = index == 0 ? 'A' : 'B';
        const ratio vco = vco_hz(pll);
        // Cross-multiplied to avoid division; exactly 600 or 900 MHz passes, and a VCO of 0 is
        // skipped.
        if (vco.num != 0 && (vco.num < VCO_LOW_HZ * vco.den || vco.num > VCO_HIGH_HZ * vco.den))
            vco_faults_.push_back(vco_fault{cycle, pll, vco});
    }
}

void si5351_chip::end_transaction(uint64_t cycle)
{
    // A write with only a pointer byte is logged too, with empty data; one without any byte is
    // not.
    if (writing_ && pointer_set_) {
        current_.end = cycle;
        current_.registers = registers_;
        writes_.push_back(current_);
        update_outputs(cycle);
        check_vcos(cycle);
    }
    writing_ = false;
}

void si5351_chip::start(uint64_t cycle)
{
    // A repeated START closes the previous write first, before select overwrites current_.
    end_transaction(cycle);
    selected_ = false;
    start_cycle_ = cycle;
}

bool si5351_chip::select(uint64_t, bool read)
{
    if (!present_)
        return false;
    selected_ = true;
    writing_ = !read;
    // A read leaves the pointer alone, so it continues from where the last write put it.
    if (writing_) {
        pointer_set_ = false;
        current_ = chip_write{start_cycle_, 0, 0, {}, {}};
    }
    return true;
}

bool si5351_chip::write(uint64_t, uint8_t byte)
{
    if (!present_ || !selected_ || !writing_)
        return false;
    // The first byte sets the register pointer, which every data byte then steps on.
    if (!pointer_set_) {
        pointer_ = byte;
        current_.reg = byte;
        pointer_set_ = true;
    } else {
        // The 8-bit pointer wraps from 255 to 0, staying inside the array.
        registers_[pointer_++] = byte;
        current_.data.push_back(byte);
    }
    return true;
}

uint8_t si5351_chip::read(uint64_t)
{
    if (!present_ || !selected_)
        return 0xFF;
    // Register 0, the status, reads 0: the chip initialised and both PLLs locked.
    const uint8_t value = pointer_ == 0 ? 0 : registers_[pointer_];
    ++pointer_;
    return value;
}

void si5351_chip::read_answered(uint64_t, bool) {}

void si5351_chip::stop(uint64_t cycle)
{
    end_transaction(cycle);
    selected_ = false;
}
