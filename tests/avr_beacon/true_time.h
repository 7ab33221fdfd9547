// True time, which every model outside the CPU runs in, and its exact conversion to and from
// the cycles of a CPU whose clock runs at its own true frequency.
#ifndef AVR_BEACON_TRUE_TIME_H
#define AVR_BEACON_TRUE_TIME_H

#include <chrono>
#include <cstdint>

// Time since the simulation's start (cycle 0), as a perfect clock counts it; never negative.
using true_time = std::chrono::nanoseconds;

__extension__ typedef unsigned __int128 u128;

constexpr uint64_t NS_PER_SECOND = 1000000000;

// A non-negative rational, such as a frequency in Hz; den is not 0.
struct ratio {
    u128 num;
    u128 den;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
    // Equal parts: the same number when both are in lowest terms.
    bool operator==(const ratio &) const = default;
};

constexpr u128 gcd128(u128 a, u128 b)
{
    while (b != 0) {
        const u128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

constexpr ratio reduced_ratio(u128 num, u128 den)
{
    const u128 g = gcd128(num, den);
    return g == 0 ? ratio{0, 1} : ratio{num / g, den / g};
}

// The CPU's clock at its true frequency.
struct cpu_clock {
    uint32_t hz;

    // The first cycle at or after num / den seconds (num * hz must fit in 128 bits).
    constexpr uint64_t cycle_at(u128 num, u128 den) const
    {
        return static_cast<uint64_t>((num * hz + den - 1) / den);
    }
    // The first cycle at or after t.
    constexpr uint64_t cycle_at(true_time t) const
    {
        return cycle_at(static_cast<uint64_t>(t.count()), NS_PER_SECOND);
    }
    // When cycle begins, rounded down to the nanosecond; exactly cycle / hz seconds.
    constexpr true_time time_of(uint64_t cycle) const
    {
        return true_time(static_cast<int64_t>(u128{cycle} * NS_PER_SECOND / hz));
    }
    // Cycles in num / den seconds, rounded down.
    constexpr u128 cycles_in(u128 num, u128 den) const { return num * hz / den; }
};

// Instants a whole period apart, in cycles: (origin + n * period) / den for n = 0, 1, ...,
// kept as whole cycles and a remainder so that the nth is exact however long it runs.
class cycle_train {
public:
    cycle_train() = default;
    // Numbers in units of 1 / den cycles; period and den not 0.
    cycle_train(u128 origin, u128 period, u128 den)
        : whole_(static_cast<uint64_t>(origin / den)), rem_(origin % den), den_(den),
          step_whole_(static_cast<uint64_t>(period / den)), step_rem_(period % den)
    {
    }
    // The first cycle at or after the current instant.
    uint64_t next_cycle() const { return whole_ + (rem_ != 0 ? 1 : 0); }
    // The current instant in units of 1 / den cycles.
    u128 position() const { return u128{whole_} * den_ + rem_; }
    void advance()
    {
        whole_ += step_whole_;
        rem_ += step_rem_;
        if (rem_ >= den_) {
            rem_ -= den_;
            ++whole_;
        }
    }

private:
    uint64_t whole_ = 0;
    u128 rem_ = 0;
    u128 den_ = 1;
    uint64_t step_whole_ = 0;
    u128 step_rem_ = 0;
};

#endif
