// Times the NMEA reader over a receiver's second of output, its RMC among the others, and
// over the RMC alone.
#include "utc/utc.h"

#include <benchmark/benchmark.h>

#include <cstring>

static const char RMC[] = "$GNRMC,103245.00,A,5130.12345,N,00007.54321,W,0.012,,211023,,,A,V*07\r\n";

// A u-blox receiver's sentences for one second, RMC among them.
static const char BURST[] =
    "$GNRMC,103245.00,A,5130.12345,N,00007.54321,W,0.012,,211023,,,A,V*07\r\n"
    "$GNVTG,,T,,M,0.012,N,0.022,K,A*3E\r\n"
    "$GNGGA,103245.00,5130.12345,N,00007.54321,W,1,12,0.62,35.2,M,45.6,M,,*65\r\n"
    "$GNGSA,A,3,02,05,07,13,14,15,17,19,20,30,,,1.12,0.62,0.93,1*01\r\n"
    "$GPGSV,3,1,11,02,29,303,34,05,40,201,42,07,12,047,30,13,76,097,45,1*64\r\n"
    "$GNGLL,5130.12345,N,00007.54321,W,103245.00,A,A*64\r\n";

static void feed(benchmark::State &state, const char *text)
{
    const size_t length = std::strlen(text);
    utc_nmea_reader reader;
    utc_nmea_init(&reader);
    utc_rmc rmc;
    // The text must give its RMC, or the time would be that of another path.
    bool read = false;
    for (size_t i = 0; i < length; ++i)
        read |= utc_nmea_feed(&reader, static_cast<uint8_t>(text[i]), &rmc) == UTC_NMEA_RMC;
    if (!read || rmc.second != 751199565) {
        state.SkipWithError("the RMC was not read");
        return;
    }
    for (auto _ : state) {
        for (size_t i = 0; i < length; ++i)
            benchmark::DoNotOptimize(utc_nmea_feed(&reader, static_cast<uint8_t>(text[i]), &rmc));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

static void rmc_sentence(benchmark::State &state)
{
    feed(state, RMC);
}
BENCHMARK(rmc_sentence);

static void second_of_sentences(benchmark::State &state)
{
    feed(state, BURST);
}
BENCHMARK(second_of_sentences);
