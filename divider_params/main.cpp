// Prints the divider for the built-in frequencies as a fraction, then its register
// parameters P1 P2 P3 in decimal and in hexadecimal.
#include "divider.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main()
{
    const uint32_t f_in = 300000000;
    const uint32_t f_out = 50000000;
    const uint32_t c = 1048575;  // 0xFFFFF, the largest denominator the register takes

    const ms_fraction f = ms_fraction_of(f_in, f_out, c);
    printf("%u + %u / %u\n", f.a, f.b, f.c);
    const ms_params p = ms_params_of(f.a, f.b, f.c);
    printf("%u %u %u\n", p.p1, p.p2, p.p3);
    printf("%X %X %X\n", p.p1, p.p2, p.p3);

    // A full disk or a closed stdout must not pass for a complete result.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "divider_params: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
