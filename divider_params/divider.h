// The fractional multisynth divider of a Si5351 clock generator: a divide ratio as the
// mixed fraction a + b / c, and the three register parameters that program it.
#ifndef DIVIDER_PARAMS_DIVIDER_H
#define DIVIDER_PARAMS_DIVIDER_H

#include <cstdint>

struct ms_fraction {
    uint32_t a;  // integer part
    uint32_t b;  // numerator of the fractional part, below c
    uint32_t c;  // denominator
};

struct ms_params {
    uint32_t p1;
    uint32_t p2;
    uint32_t p3;
};

// f_in / f_out (both in Hz) as a + b / c with the given denominator c: a is the integer
// quotient and b the fractional part times c, rounded down. f_out must not be 0.
ms_fraction ms_fraction_of(uint32_t f_in, uint32_t f_out, uint32_t c);

// The register parameters of a + b / c: with q = floor(128 b / c), P1 = 128 a + q - 512,
// P2 = 128 b - c q and P3 = c, in unsigned 32-bit arithmetic that wraps (P1 does for
// a < 4). c must not be 0.
ms_params ms_params_of(uint32_t a, uint32_t b, uint32_t c);

#endif
