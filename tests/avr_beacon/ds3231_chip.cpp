/*
 * Simulates a real-time clock on an I2C bus as cycle-stamped events on a simulated board. One
 * self-rescheduling event steps the BCD time registers each second and checks the alarms, and a
 * second one toggles the square wave, whose phase is worked out from the seconds' train. Bus
 * writes change registers and may restart either train, while reads of the time come from a
 * buffered copy. Whatever changes the clock's output level goes through refresh_output(), which
 * logs the change and drives the pin. Each train has a generation number, so an event scheduled
 * before a restart finds its number out of date and does nothing.
 */
#include "ds3231_chip.h"

#include "calendar.h"
#include "pins.h"

#include <algorithm>

namespace {

constexpr uint8_t SECONDS = 0x00;
constexpr uint8_t MINUTES = 0x01;
constexpr uint8_t HOURS = 0x02;
constexpr uint8_t DAY = 0x03;
constexpr uint8_t DATE = 0x04;
constexpr uint8_t MONTH = 0x05;
constexpr uint8_t YEAR = 0x06;
constexpr uint8_t ALARM1 = 0x07;
constexpr uint8_t ALARM2 = 0x0B;
constexpr uint8_t CONTROL = 0x0E;
constexpr uint8_t STATUS = 0x0F;
constexpr uint8_t AGING = 0x10;
constexpr uint8_t TEMPERATURE = 0x11;
constexpr uint8_t LAST = 0x12;

constexpr uint8_t TWELVE_HOUR = 0x40;
constexpr uint8_t PM = 0x20;
constexpr uint8_t CENTURY = 0x80;
constexpr uint8_t MASK_BIT = 0x80;
constexpr uint8_t DY_DT = 0x40;
constexpr uint8_t CONV = 0x20;
constexpr uint8_t INTCN = 0x04;
constexpr uint8_t A2IE = 0x02;
constexpr uint8_t A1IE = 0x01;
constexpr uint8_t OSF = 0x80;
constexpr uint8_t EN32KHZ = 0x08;
constexpr uint8_t BSY = 0x04;
constexpr uint8_t A2F = 0x02;
constexpr uint8_t A1F = 0x01;
constexpr uint8_t CONTROL_AT_POWER_ON = 0x1C;

// The bits of each register that hold anything; the rest read 0.
constexpr uint8_t WRITABLE[ds3231_chip::REGISTERS] = {
    0x7F, 0x7F, 0x7F, 0x07, 0x3F, 0x9F, 0xFF,  // time and date
    0xFF, 0xFF, 0xFF, 0xFF,                    // alarm 1
    0xFF, 0xFF, 0xFF,                          // alarm 2
    0xFF, 0x8F, 0xFF, 0x00, 0x00};             // control, status, aging, temperature

constexpr std::chrono::milliseconds CONVERSION{125};
// Units of a cycle in each of which 1 / 65536 of a second is whole, so that every square wave's
// half period is too.
constexpr u128 SUBDIVISION = 65536;

// Takes 0 to 99: 59 gives 5 << 4 | 9 = 0x59. A larger value would spill into the bits above the
// tens digit or be cut off.
uint8_t to_bcd(int v)
{
    return static_cast<uint8_t>(v / 10 << 4 | v % 10);
}

int from_bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 15);
}

// Steps a BCD field from its value to the next, wrapping from high to low; true on the wrap.
bool step_bcd(uint8_t &reg, uint8_t mask, int low, int high)
{
    // Bits outside the mask, such as the century bit beside the month, are carried over unchanged.
    // Seconds of 0x59 give next = 60, above 59, so the field becomes 0 and the caller carries. A
    // field already beyond its range also wraps on its next step.
    const int next = from_bcd(static_cast<uint8_t>(reg & mask)) + 1;
    const bool wrap = next > high;
    reg = static_cast<uint8_t>((reg & ~mask) | to_bcd(wrap ? low : next));
    return wrap;
}

// The chip's calendar: a leap year every fourth, 2000 included, to 2099.
int chip_days_in_month(int month, int year)
{
    if (month == 2)
        return year % 4 == 0 ? 29 : 28;
    // 2001 stands in for any year, since only February depends on it and that is handled above. A
    // month register that was written with a value outside 1 to 12 is treated as January, so
    // days_in_month() only gets real months.
    return days_in_month(2001, month >= 1 && month <= 12 ? month : 1);
}

int hours_24(uint8_t reg)
{
    if ((reg & TWELVE_HOUR) == 0)
        return from_bcd(reg & 0x3F);
    // The remainder turns 12 into 0 before PM adds 12: 0x52 (12 AM) gives 0, 0x72 (12 PM) gives
    // 12, and 0x71 (11 PM) gives 23.
    return from_bcd(reg & 0x1F) % 12 + ((reg & PM) != 0 ? 12 : 0);
}

}  // namespace

ds3231_chip::ds3231_chip(board &b, const ds3231_options &options) : board_(b), options_(options)
{
    const uint64_t held = options.time_lost ? 0 : options.time_at_start;
    const civil_time t = civil_from_seconds(held);
    registers_[SECONDS] = to_bcd(t.second);
    registers_[MINUTES] = to_bcd(t.minute);
    if (options.twelve_hour && !options.time_lost) {
        // Hours 0 and 12 both show as 12, and 13 shows as 1; the PM bit tells the halves of the
        // day apart.
        const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
        registers_[HOURS] = static_cast<uint8_t>(TWELVE_HOUR | (t.hour >= 12 ? PM : 0) | to_bcd(h12));
    } else {
        registers_[HOURS] = to_bcd(t.hour);
    }
    registers_[DAY] = static_cast<uint8_t>(options.time_lost ? 1 : iso_weekday(held));
    registers_[DATE] = to_bcd(t.day);
    registers_[MONTH] = static_cast<uint8_t>(to_bcd(t.month) | (t.year >= 2100 ? CENTURY : 0));
    registers_[YEAR] = to_bcd(t.year % 100);
    registers_[CONTROL] = options.time_lost ? CONTROL_AT_POWER_ON : options.control;
    registers_[STATUS] = static_cast<uint8_t>(EN32KHZ | (options.time_lost ? OSF : 0));
    set_temperature();
    // Must be set before the countdown starts, because cycles_den() takes the rate from here and
    // every position is measured in its units.
    rate_ppb_ = options.error_ppb;

    b.lines->attach('B', 0, pins::kind::open_drain, true);
    // What is left of the current second in the chip's own nanoseconds, scaled to the units of
    // second_length(): with ns_into_second = 0 it is exactly one second_length(). The square wave
    // can only be started after this, as it takes its phase from the tick train.
    restart_countdown(u128{NS_PER_SECOND - options.ns_into_second} * b.clock.hz * SUBDIVISION);
    if (square_wave()) {
        wave_on_ = true;
        start_square_wave(0);
    }
    refresh_output(0);
    if (options.sqw_stuck_from)
        b.at(b.clock.cycle_at(*options.sqw_stuck_from), [this] { stuck_ = true; });
}

void ds3231_chip::present(true_time at, bool present)
{
    board_.at(board_.clock.cycle_at(at), [this, present] {
        present_ = present;
        if (!present)
            selected_ = false;
        // square_wave() is false while the chip is absent, so leaving stops the wave and returning
        // starts it again in phase with the seconds. The tick train is not touched, which is how
        // time runs on during the absence.
        const uint64_t now = board_.now();
        if (square_wave() && !wave_on_) {
            wave_on_ = true;
            start_square_wave(now);
        } else if (!square_wave() && wave_on_) {
            wave_on_ = false;
            ++wave_generation_;
        }
        refresh_output(now);
    });
}

void ds3231_chip::sqw_wired(true_time at, bool wired)
{
    board_.at(board_.clock.cycle_at(at), [this, wired] {
        wired_ = wired;
        // Drives the pin again from the current output level, so a reconnected wire shows at once
        // the level the chip reached meanwhile.
        board_.lines->drive('B', 0, !wired_ || output_high_);
    });
}

// Units per CPU cycle. The rate error sits in this denominator and not in second_length(), so a
// fast oscillator gets shorter seconds with no rounding: at 16 MHz and +1000 ppb a second is
// 16000000 / 1.000001, about 15999984 cycles. Positions computed under one rate mean nothing under
// another.
u128 ds3231_chip::cycles_den() const
{
    return static_cast<u128>(static_cast<int64_t>(NS_PER_SECOND) + rate_ppb_) * SUBDIVISION;
}

u128 ds3231_chip::second_length() const
{
    return u128{board_.clock.hz} * NS_PER_SECOND * SUBDIVISION;
}

void ds3231_chip::restart_countdown(u128 first_tick)
{
    // Disowns the tick already scheduled; without this both the old and the new countdown would
    // step the clock.
    ++tick_generation_;
    ticks_train_ = cycle_train(first_tick, second_length(), cycles_den());
    schedule_tick();
}

void ds3231_chip::schedule_tick()
{
    const uint64_t generation = tick_generation_;
    const uint64_t cycle = ticks_train_.next_cycle();
    board_.at(cycle, [this, generation, cycle] {
        if (generation == tick_generation_)
            tick(cycle);
    });
}

void ds3231_chip::tick(uint64_t cycle)
{
    ticks_train_.advance();
    uint8_t *r = registers_.data();
    // The && chain steps a field only when the one below it has wrapped, so the minutes stay as
    // they are unless the seconds went from 59 to 0.
    bool carry = step_bcd(r[SECONDS], 0x7F, 0, 59) && step_bcd(r[MINUTES], 0x7F, 0, 59);
    if (carry) {
        if ((r[HOURS] & TWELVE_HOUR) == 0) {
            carry = step_bcd(r[HOURS], 0x3F, 0, 23);
        } else {
            const int h12 = from_bcd(r[HOURS] & 0x1F);
            // The half-day changes from 11 to 12, not from 12 to 1, and only 11 PM to 12 AM is a
            // new day: 0x71 becomes 0x52 with a carry, while 0x51 becomes 0x72 without one. The
            // carry must be read before the PM bit is flipped.
            carry = h12 == 11 && (r[HOURS] & PM) != 0;
            if (h12 == 11)
                r[HOURS] ^= PM;
            r[HOURS] = static_cast<uint8_t>((r[HOURS] & 0xE0) | to_bcd(h12 == 12 ? 1 : h12 + 1));
        }
    }
    if (carry) {
        r[DAY] = static_cast<uint8_t>(r[DAY] >= 7 ? 1 : r[DAY] + 1);
        // The month's length is taken before the date or month moves. The century bit flips only
        // when the year wraps from 99 to 0.
        const int days = chip_days_in_month(from_bcd(r[MONTH] & 0x1F), from_bcd(r[YEAR]));
        if (step_bcd(r[DATE], 0x3F, 1, days) && step_bcd(r[MONTH], 0x1F, 1, 12)
            && step_bcd(r[YEAR], 0xFF, 0, 99))
            r[MONTH] ^= CENTURY;
    }
    check_alarms();
    ticks_.push_back(cycle);
    if (rate_changed_) {
        rate_changed_ = false;
        // The aging byte is signed: 10 slows the clock by 1000 ppb, and 0xFF, which is -1, speeds
        // it up by 100 ppb.
        rate_ppb_ = options_.error_ppb - 100 * static_cast<int8_t>(r[AGING]);
        // The new rate changes cycles_den(), so the train is rebuilt from this cycle in the new
        // units, and a running wave has to be rebuilt after it.
        restart_countdown(u128{cycle} * cycles_den() + second_length());
        if (wave_on_)
            start_square_wave(cycle);
    } else {
        schedule_tick();
    }
    refresh_output(cycle);
}

// Runs once per tick, after the time has moved, so writing an alarm that matches the present time
// sets no flag by itself. A set mask bit makes its field match anything. Flags are set whether or
// not their interrupt is enabled; the enable bits matter only in refresh_output().
void ds3231_chip::check_alarms()
{
    const uint8_t *r = registers_.data();
    const auto field = [r](uint8_t alarm, uint8_t reg) {
        // Compares raw register bits, so an alarm's hours match only if they are written in the
        // same 12- or 24-hour form as the clock's.
        return (r[alarm] & MASK_BIT) != 0 || (r[alarm] & 0x7F) == r[reg];
    };
    const auto day_or_date = [r](uint8_t alarm) {
        if ((r[alarm] & MASK_BIT) != 0)
            return true;
        return (r[alarm] & DY_DT) != 0 ? (r[alarm] & 0x0F) == r[DAY] : (r[alarm] & 0x3F) == r[DATE];
    };
    if (field(ALARM1, SECONDS) && field(ALARM1 + 1, MINUTES) && field(ALARM1 + 2, HOURS)
        && day_or_date(ALARM1 + 3))
        registers_[STATUS] |= A1F;
    // Alarm 2 has no seconds: it comes at second 00.
    if (r[SECONDS] == 0 && field(ALARM2, MINUTES) && field(ALARM2 + 1, HOURS) && day_or_date(ALARM2 + 2))
        registers_[STATUS] |= A2F;
}

uint64_t ds3231_chip::time() const
{
    const uint8_t *r = registers_.data();
    const civil_time t{2000 + from_bcd(r[YEAR]) + ((r[MONTH] & CENTURY) != 0 ? 100 : 0),
                       from_bcd(r[MONTH] & 0x1F),
                       from_bcd(r[DATE]),
                       hours_24(r[HOURS]),
                       from_bcd(r[MINUTES]),
                       from_bcd(r[SECONDS])};
    return seconds_since_2000(t);
}

bool ds3231_chip::square_wave() const
{
    return present_ && (registers_[CONTROL] & INTCN) == 0;
}

uint32_t ds3231_chip::square_wave_hz() const
{
    static constexpr uint32_t rates[] = {1, 1024, 4096, 8192};
    return rates[registers_[CONTROL] >> 3 & 3];
}

// The wave's edges are whole half periods from the start of a second: it is low in the first.
void ds3231_chip::start_square_wave(uint64_t cycle)
{
    ++wave_generation_;
    const u128 length = second_length();
    const u128 half = length / (2 * square_wave_hz());
    const u128 now = u128{cycle} * cycles_den();
    const u128 next_tick = ticks_train_.position();
    // Counts the half periods since this second began, at next_tick - length. At 1 Hz and 0.7 s
    // into the second that is 1, so the wave is high and its next edge is two halves after the
    // start, on the next tick. The division is whole because 2 * 8192 divides SUBDIVISION.
    const u128 halves = (now + length - next_tick) / half;
    wave_high_ = halves % 2 == 1;
    wave_train_ = cycle_train(next_tick + (halves + 1) * half - length, half, cycles_den());
    schedule_square_wave();
}

void ds3231_chip::schedule_square_wave()
{
    const uint64_t generation = wave_generation_;
    const uint64_t cycle = wave_train_.next_cycle();
    board_.at(cycle, [this, generation, cycle] {
        if (generation != wave_generation_)
            return;
        wave_high_ = !wave_high_;
        wave_train_.advance();
        // A regular edge ends the forced low level, and the output follows the wave again.
        if (early_ == early::low_until_edge)
            early_ = early::none;
        refresh_output(cycle);
        schedule_square_wave();
    });
}

void ds3231_chip::refresh_output(uint64_t cycle)
{
    // Returning before anything is updated freezes both the pin and the log at the last level.
    if (stuck_)
        return;
    bool high = true;
    if (present_ && (registers_[CONTROL] & INTCN) != 0) {
        const uint8_t status = registers_[STATUS];
        const uint8_t control = registers_[CONTROL];
        high = !(((status & A1F) != 0 && (control & A1IE) != 0) || ((status & A2F) != 0 && (control & A2IE) != 0));
    } else if (present_) {
        // Before the early fall the output is held high and after it low; the wave's own level
        // counts only when neither phase is active.
        high = early_ == early::none ? wave_high_ : early_ == early::high_until_fall;
    }
    if (high == output_high_)
        return;
    output_high_ = high;
    sqw_.push_back(sqw_change{cycle, high});
    // The output's level is logged even when the wire is off; only the pin then stays high.
    board_.lines->drive('B', 0, !wired_ || high);
}

void ds3231_chip::set_temperature()
{
    // 101 quarters give 25 and 0x40, that is 25.25 degrees. The shift rounds down for negative
    // values, so -1 gives 0xFF and 0xC0, which is -1 + 0.75.
    const int16_t q = options_.temperature_quarters;
    registers_[TEMPERATURE] = static_cast<uint8_t>(q >> 2);
    registers_[TEMPERATURE + 1] = static_cast<uint8_t>((q & 3) << 6);
}

void ds3231_chip::write_register(uint64_t cycle, uint8_t reg, uint8_t value)
{
    if (reg > LAST)
        return;
    const auto v = static_cast<uint8_t>(value & WRITABLE[reg]);
    switch (reg) {
    case SECONDS: {
        registers_[SECONDS] = v;
        seconds_writes_.push_back(cycle);
        // The next tick comes a full second after this write, whatever was left of the old second.
        // The wave is restarted only afterwards, since its phase is counted from the new tick.
        restart_countdown(u128{cycle} * cycles_den() + second_length());
        if (wave_on_) {
            start_square_wave(cycle);
            if (options_.early_first_fall)
                early_ = early::high_until_fall;
        }
        break;
    }
    case CONTROL: {
        const uint8_t old = registers_[CONTROL];
        const bool busy = (registers_[STATUS] & BSY) != 0;
        // During a conversion a write cannot change CONV, so it neither cancels the conversion nor
        // starts another, and at most one completion event is pending.
        registers_[CONTROL] = busy ? static_cast<uint8_t>((v & ~CONV) | (old & CONV)) : v;
        if (!busy && (v & CONV) != 0) {
            registers_[STATUS] |= BSY;
            board_.at(board_.clock.cycle_at(board_.clock.time_of(cycle) + CONVERSION), [this] {
                set_temperature();
                registers_[CONTROL] &= static_cast<uint8_t>(~CONV);
                registers_[STATUS] &= static_cast<uint8_t>(~BSY);
            });
        }
        // Bits 3 and 4 select the wave's frequency. Writing the same selection again leaves a
        // running wave undisturbed.
        const bool rate_changed = ((old ^ registers_[CONTROL]) & 0x18) != 0;
        if (square_wave() && (!wave_on_ || rate_changed)) {
            const bool turned_on = !wave_on_;
            wave_on_ = true;
            start_square_wave(cycle);
            if (turned_on && options_.early_first_fall)
                early_ = early::high_until_fall;
        } else if (!square_wave() && wave_on_) {
            wave_on_ = false;
            early_ = early::none;
            ++wave_generation_;
        }
        break;
    }
    case STATUS: {
        // OSF, A2F and A1F can only be cleared; BSY is the chip's.
        const uint8_t old = registers_[STATUS];
        const uint8_t cleared_only = OSF | A2F | A1F;
        registers_[STATUS] = static_cast<uint8_t>((old & cleared_only & v) | (v & EN32KHZ) | (old & BSY));
        break;
    }
    case AGING:
        registers_[AGING] = v;
        // Only noted here; tick() applies it when the second ends, so the current second keeps its
        // length.
        rate_changed_ = true;
        break;
    default:
        registers_[reg] = v;
    }
    // Keeps the buffered copy in step with the written byte, which would otherwise read as its old
    // value until the next copy.
    if (reg <= YEAR)
        buffer_[reg] = registers_[reg];
    if (early_ == early::high_until_fall && (reg == SECONDS || reg == CONTROL)) {
        // Taken after the wave was restarted above, so a later restart cancels this fall. The
        // check of early_ also drops a second fall scheduled by another control write during the
        // wait. The option holds a value here because high_until_fall is entered only when it
        // does.
        const uint64_t generation = wave_generation_;
        const uint64_t fall = board_.clock.cycle_at(board_.clock.time_of(cycle) + *options_.early_first_fall);
        board_.at(fall, [this, generation, fall] {
            if (generation == wave_generation_ && early_ == early::high_until_fall) {
                early_ = early::low_until_edge;
                refresh_output(fall);
            }
        });
    }
    refresh_output(cycle);
}

uint8_t ds3231_chip::read_register(uint8_t reg) const
{
    if (reg <= YEAR)
        return buffer_[reg];
    // A pointer set beyond the last register reads as 0xFF, and its next step goes to 0.
    return reg <= LAST ? registers_[reg] : 0xFF;
}

// From 0x12 to 0x00, where the user buffers are copied again.
void ds3231_chip::step_pointer()
{
    pointer_ = static_cast<uint8_t>(pointer_ >= LAST ? 0 : pointer_ + 1);
    if (pointer_ == 0)
        std::copy(registers_.begin(), registers_.begin() + 7, buffer_.begin());
}

void ds3231_chip::start(uint64_t)
{
    selected_ = false;
    std::copy(registers_.begin(), registers_.begin() + 7, buffer_.begin());
}

bool ds3231_chip::select(uint64_t, bool read)
{
    if (!present_)
        return false;
    selected_ = true;
    writing_ = !read;
    // The next byte written is taken as the pointer. pointer_ itself is kept, so a read that
    // follows a write of just the pointer starts at that register.
    pointer_set_ = false;
    return true;
}

bool ds3231_chip::write(uint64_t cycle, uint8_t byte)
{
    if (!present_ || !selected_ || !writing_)
        return false;
    if (!pointer_set_) {
        pointer_ = byte;
        pointer_set_ = true;
        return true;
    }
    write_register(cycle, pointer_, byte);
    step_pointer();
    return true;
}

uint8_t ds3231_chip::read(uint64_t)
{
    if (!present_ || !selected_ || writing_)
        return 0xFF;
    const uint8_t value = read_register(pointer_);
    step_pointer();
    return value;
}

// Nothing to do: read() has already moved the pointer on, whether the byte is acknowledged or not.
void ds3231_chip::read_answered(uint64_t, bool) {}

void ds3231_chip::stop(uint64_t)
{
    selected_ = false;
}
