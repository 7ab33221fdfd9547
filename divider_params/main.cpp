// Prints the divider for the built-in frequencies as a fraction, then its register
// parameters P1 P2 P3 in decimal and in hexadecimal.
#include "si5351/si5351.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The divider's input and output frequencies in Hz and its denominator: put your own
// here and rebuild.
constexpr uint32_t F_IN = 300000000;
constexpr uint32_t F_OUT = 50000000;
constexpr uint32_t DENOMINATOR = 1048575;  // 0xFFFFF, the largest the register's 20 bits hold

// The checks are calls rather than comparisons, so that GCC reports a failed one with its
// reason alone, and no note on the values that the comparison reduced to.
constexpr bool nonzero(uint32_t value)
{
    return value != 0;
}
constexpr bool fits_register(uint32_t denominator)
{
    return denominator <= 0xFFFFF;
}
static_assert(nonzero(F_OUT), "F_OUT: the output frequency must not be 0");
static_assert(nonzero(DENOMINATOR), "DENOMINATOR: the denominator must not be 0");
static_assert(fits_register(DENOMINATOR), "DENOMINATOR: the register holds at most 1048575");

int main()
{
    const si5351_fraction f = si5351_floor_fraction(F_IN, F_OUT, DENOMINATOR);
    printf("%u + %u / %u\n", f.a, f.b, f.c);
    const si5351_params p = si5351_params_of(f);
    printf("%u %u %u\n", p.p1, p.p2, p.p3);
    printf("%X %X %X\n", p.p1, p.p2, p.p3);

    // A full disk or a closed stdout must not pass for a complete result.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "divider_params: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
