// Times the nearest fraction of one ratio and whole tone plans.
#include "si5351/si5351.h"

#include <benchmark/benchmark.h>

// 20 m WSPR's tone 0: 62 * 14097097.803 Hz over 25 MHz.
static void best_fraction(benchmark::State &state)
{
    // Both are in mHz; their ratio is about 34.96, so there is a fractional part to search.
    uint64_t num = 874020063786, den = 25000000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(num);
        benchmark::DoNotOptimize(den);
        benchmark::DoNotOptimize(si5351_best_fraction(num, den));
    }
}
BENCHMARK(best_fraction);

static void wspr_plan(benchmark::State &state)
{
    si5351_tone_plan plan;
    // In mHz. The multisynth divide comes to 62, the largest even number that keeps the last
    // tone's VCO within 900 MHz.
    uint64_t tone0 = 14097097803;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tone0);
        benchmark::DoNotOptimize(si5351_plan_tones(25000000000, tone0, 375, 256, 4, &plan));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(wspr_plan);

static void ft8_plan(benchmark::State &state)
{
    si5351_tone_plan plan;
    uint64_t tone0 = 14075000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tone0);
        // Eight tones 25/4 Hz apart take ten fraction searches, two to check the range and one per
        // tone, against six for four tones.
        benchmark::DoNotOptimize(si5351_plan_tones(27000000000, tone0, 25, 4, 8, &plan));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ft8_plan);
