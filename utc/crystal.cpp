#include "utc.h"

// round(num / den) for den > 0, halves away from 0.
static int64_t rounded_quotient(int64_t num, uint64_t den)
{
    const uint64_t magnitude = num < 0 ? 0 - static_cast<uint64_t>(num) : static_cast<uint64_t>(num);
    const int64_t q = static_cast<int64_t>((magnitude + den / 2) / den);
    return num < 0 ? -q : q;
}

uint64_t utc_gate_cycles(uint32_t count_start, uint16_t late_start, uint32_t count_end,
                         uint16_t late_end, uint32_t counted_hz, uint32_t cpu_hz)
{
    const uint64_t cycles_q8 = static_cast<uint64_t>(count_end - count_start) << 8;
    if (cpu_hz == 0)
        return cycles_q8;
    // The second read came this many CPU cycles later after its edge than the first did:
    // the 16-bit difference, read as signed.
    const uint16_t later = static_cast<uint16_t>(late_end - late_start);
    const int64_t late = later < 0x8000 ? later : static_cast<int64_t>(later) - 0x10000;
    // At most 2^15 * 2^32 * 2^8 in magnitude.
    const int64_t late_q8 = rounded_quotient(late * counted_hz * 256, cpu_hz);
    return cycles_q8 - static_cast<uint64_t>(late_q8);
}

enum utc_refusal utc_crystal_ppb(uint64_t cycles_q8, uint32_t seconds, uint32_t nominal_hz,
                                 int32_t *ppb)
{
    // At most 2^10 * 2^24 * 2^8.
    const uint64_t nominal_q8 = static_cast<uint64_t>(seconds) * nominal_hz * 256;
    if (nominal_q8 == 0 || cycles_q8 < (nominal_q8 + 1) / 2)
        return UTC_CRYSTAL_NO_EDGES;
    const uint64_t off = cycles_q8 > nominal_q8 ? cycles_q8 - nominal_q8 : nominal_q8 - cycles_q8;
    // 100 ppm exactly is accepted: off / nominal <= 1 / 10000.
    if (off > nominal_q8 / 10000)
        return UTC_CRYSTAL_RANGE;
    // off * 10^9 stays below 2^42 * 10^5.
    const int64_t error = static_cast<int64_t>(off) * 1000000000;
    *ppb = static_cast<int32_t>(rounded_quotient(cycles_q8 > nominal_q8 ? error : -error, nominal_q8));
    return UTC_ACCEPTED;
}
