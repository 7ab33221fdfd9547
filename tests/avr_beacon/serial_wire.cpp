/*
 * Plays bytes and low pulses onto one port pin as level changes scheduled on the board's clock.
 * Times inside are nanoseconds multiplied by baud_, so a bit lasts exactly NS_PER_SECOND units and
 * rounding does not build up. free_ carries the line's busy end between calls, so outputs queue
 * rather than overlap.
 */
#include "serial_wire.h"

#include "pins.h"

#include <algorithm>

serial_wire::serial_wire(board &b, char port, int bit, uint32_t baud)
    : board_(b), port_(port), bit_(bit), baud_(baud)
{
    board_.lines->attach(port, bit, pins::kind::push_pull, true);
}

u128 serial_wire::start_at(true_time at) const
{
    const u128 now = u128{static_cast<uint64_t>(board_.clock.time_of(board_.now()).count())} * baud_;
    // Taking the latest keeps edges out of the past; at must not be negative, as the cast would
    // wrap.
    return std::max({u128{static_cast<uint64_t>(at.count())} * baud_, free_, now});
}

void serial_wire::edge(u128 at, bool level)
{
    const uint64_t cycle = board_.clock.cycle_at(at, static_cast<u128>(NS_PER_SECOND) * baud_);
    board_.at(cycle, [this, level] { board_.lines->drive(port_, bit_, level); });
}

true_time serial_wire::send(true_time at, std::string_view bytes, bool framing_error)
{
    u128 start = start_at(at);
    u128 end = start;
    for (const char c : bytes) {
        // Bit i is the line during bit time i: 0 the start bit, 9 the stop bit.
        const unsigned bits = static_cast<unsigned>(static_cast<uint8_t>(c)) << 1 | (framing_error ? 0u : 1u << 9);
        bool level = true;
        for (unsigned i = 0; i < 10; ++i) {
            const bool b = (bits >> i & 1) != 0;
            // Only changes are scheduled: 'A' (0x41) gives bits 0x282, with edges at bit times 0,
            // 1, 2, 7, 8 and 9.
            if (b != level)
                edge(start + static_cast<u128>(i) * NS_PER_SECOND, b);
            level = b;
        }
        end = start + static_cast<u128>(10) * NS_PER_SECOND;
        if (!level)
            edge(end, true);
        // After a low stop bit the line stays high for one bit time, or the next start bit would
        // have no falling edge.
        start = end + (framing_error ? static_cast<u128>(NS_PER_SECOND) : 0);
    }
    free_ = std::max(free_, start);
    return true_time(static_cast<int64_t>((end + baud_ - 1) / baud_));
}

void serial_wire::rate(uint32_t baud)
{
    // free_ in the new units, rounded up: the line stays busy until the last bit's end.
    free_ = (free_ + baud_ - 1) / baud_ * baud;
    baud_ = baud;
}

true_time serial_wire::low_pulse(true_time at, true_time width)
{
    const u128 start = start_at(at);
    const u128 end = start + u128{static_cast<uint64_t>(width.count())} * baud_;
    edge(start, false);
    edge(end, true);
    free_ = std::max(free_, end);
    return true_time(static_cast<int64_t>((end + baud_ - 1) / baud_));
}
