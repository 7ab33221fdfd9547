#include "divider.h"

ms_fraction ms_fraction_of(uint32_t f_in, uint32_t f_out, uint32_t c)
{
    const uint32_t a = f_in / f_out;
    const uint32_t r = f_in % f_out;
    // r * c can exceed 32 bits; the quotient cannot, since r < f_out makes it less than c.
    const uint32_t b = static_cast<uint32_t>(uint64_t{r} * c / f_out);
    return {a, b, c};
}

// The chip takes 128 times the ratio: P1 is its integer part less 512 and P2 / P3 its
// fractional part.
ms_params ms_params_of(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t q = 128 * b / c;
    return {128 * a + q - 512, 128 * b - c * q, c};
}
