/*
 * Scales one 32-bit value by a ratio through a 64-bit intermediate.
 */
#include "arithmetic.h"

uint64_t utc_mul_div(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Widening a first keeps the sum exact: at most (2^32 - 1) * 2^32, below 2^64.
    return (static_cast<uint64_t>(a) * b + c) / d;
}
