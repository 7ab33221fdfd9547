#include "utc.h"

#include "arithmetic.h"

// Both round a quotient to the nearest, halves up, as (n + d / 2) / d: with the sign of the
// numerator applied afterwards, halves away from 0.

uint64_t utc_gate_cycles(uint32_t count_start, uint16_t late_start, uint32_t count_end,
                         uint16_t late_end, uint32_t counted_hz, uint32_t cpu_hz)
{
    uint64_t cycles_q8 = static_cast<uint64_t>(count_end - count_start) << 8;
    if (cpu_hz == 0)
        return cycles_q8;
    // The second read came this many CPU cycles later after its edge than the first did:
    // the 16-bit difference, read as signed.
    const uint16_t later = static_cast<uint16_t>(late_end - late_start);
    const bool earlier = later >= 0x8000;
    const uint16_t magnitude = earlier ? static_cast<uint16_t>(0x10000 - later) : later;
    // At most 2^15 * 2^32 * 2^8.
    const uint64_t late_q8 = utc_mul_div(magnitude * uint32_t{256}, counted_hz, cpu_hz >> 1, cpu_hz);
    if (earlier)
        cycles_q8 += late_q8;
    else
        cycles_q8 -= late_q8;
    return cycles_q8;
}

enum utc_refusal utc_crystal_ppb(uint64_t cycles_q8, uint32_t seconds, uint32_t nominal_hz,
                                 int32_t *ppb)
{
    // At most 2^10 * 2^24 * 2^8, and even: half of it is (nominal_q8 + 1) / 2.
    const uint64_t nominal_q8 = (static_cast<uint64_t>(seconds) * nominal_hz) << 8;
    if (nominal_q8 == 0 || cycles_q8 < nominal_q8 >> 1)
        return UTC_CRYSTAL_NO_EDGES;
    // The difference's magnitude, and whether the count is below the nominal one.
    const bool slow = cycles_q8 < nominal_q8;
    const uint64_t off = slow ? nominal_q8 - cycles_q8 : cycles_q8 - nominal_q8;
    // 100 ppm exactly is accepted: off / nominal <= 1 / 10000, and off then below 2^29.
    if (off > nominal_q8 / 10000)
        return UTC_CRYSTAL_RANGE;
    const int32_t error = static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(off)) * 1000000000u + (nominal_q8 >> 1)) / nominal_q8);
    *ppb = slow ? -error : error;
    return UTC_ACCEPTED;
}
