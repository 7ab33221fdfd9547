/* Compiled by header_check.cmake as C11 and as C++11, C++14, C++17 and C++20, with
   warnings as errors: the public header must read cleanly in each. */
#include "si5351/si5351.h"

int main(void)
{
    struct si5351_tone_plan plan;
    struct si5351_write writes[SI5351_STARTUP_WRITES];
    if (si5351_plan_tones(25000000000u, 14097097803u, 375, 256, 4, &plan) != SI5351_ACCEPTED)
        return 1;
    if (si5351_startup(&plan, 8, 10, writes) != SI5351_ACCEPTED)
        return 1;
    return writes[SI5351_STARTUP_WRITES - 1].reg == SI5351_PLL_RESET ? 0 : 1;
}
