// Times one message's encode as a whole and stage by stage.
#include "wspr/wspr.h"

#include <benchmark/benchmark.h>

static const char CALL[] = "QA7XYZ";
static const char LOCATOR[] = "JN39WE";

// The stages depend on this order: the packed message feeds wspr_fec, its coded symbols feed
// wspr_interleave, and wspr_add_sync finishes channel in place.
static void whole_encode(benchmark::State &state)
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t channel[WSPR_SYMBOL_COUNT];
    for (auto _ : state) {
        const char *call = CALL;
        // Hides the pointer's value from the compiler, so that the encode of a fixed callsign
        // cannot be worked out once and lifted out of the loop.
        benchmark::DoNotOptimize(call);
        wspr_fec(wspr_message(call, LOCATOR, 27), coded);
        wspr_interleave(coded, channel);
        wspr_add_sync(channel);
        benchmark::DoNotOptimize(channel);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(whole_encode);

static void message(benchmark::State &state)
{
    for (auto _ : state) {
        const char *call = CALL;
        benchmark::DoNotOptimize(call);
        // The message comes back by value, so keeping that value is enough, with no memory
        // clobber.
        benchmark::DoNotOptimize(wspr_message(call, LOCATOR, 27));
    }
}
BENCHMARK(message);

static void fec(benchmark::State &state)
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint64_t m = 0x2c6e4ac5e81db;
    for (auto _ : state) {
        // Makes m look changed on each pass, or one result could serve them all.
        benchmark::DoNotOptimize(m);
        wspr_fec(m, coded);
        benchmark::DoNotOptimize(coded);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fec);

static void interleave(benchmark::State &state)
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t channel[WSPR_SYMBOL_COUNT];
    // Filled once before timing starts, so the loop measures the interleave alone.
    wspr_fec(0x2c6e4ac5e81db, coded);
    for (auto _ : state) {
        wspr_interleave(coded, channel);
        benchmark::DoNotOptimize(channel);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(interleave);

// Rewrites the buffer in place each time; its values change, its cost does not.
static void add_sync(benchmark::State &state)
{
    uint8_t channel[WSPR_SYMBOL_COUNT] = {};
    for (auto _ : state) {
        wspr_add_sync(channel);
        benchmark::DoNotOptimize(channel);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(add_sync);
