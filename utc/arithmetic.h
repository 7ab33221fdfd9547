// Arithmetic that the library's sources share: out of line, so that the 64-bit steps are set up
// once on an 8-bit core.
#ifndef UTC_ARITHMETIC_H
#define UTC_ARITHMETIC_H

#include <stdint.h>

// floor((a b + c) / d), exactly, for d > 0. Kept out of line by the attribute too, as a
// whole-program build would otherwise inline it into each caller.
#ifdef __GNUC__
__attribute__((__noinline__))
#endif
uint64_t utc_mul_div(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

#endif
