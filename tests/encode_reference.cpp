// The whole encode of one message, written out plainly as the protocol describes it, in one
// function: the yardstick against which encode_cost.cmake counts the library's encode. It
// is built in the same build with the same compiler and flags, so that the ratio of the two
// counts says what the library's code costs, whatever the compiler. It reads the library's
// tables, which are data, and nothing of its code.
//
// Prints the built-in message's symbols as beacon_symbols does, so that the test can check
// that both count the same work.
#include "wspr/wspr.h"

#include <cstdint>
#include <cstdio>

static unsigned call_code(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 10);
    return 36;
}

static unsigned loc_code(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'R')
        return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'r')
        return static_cast<unsigned>(c - 'a');
    return 9;
}

static unsigned parity(uint32_t x)
{
    for (unsigned shift = 16; shift > 0; shift /= 2)
        x ^= x >> shift;
    return x & 1;
}

[[gnu::noinline]] void reference_encode(const char *call, const char *locator, unsigned dbm,
                                        uint8_t *symbols)
{
    uint32_t n = call_code(call[0]);
    n = n * 36 + call_code(call[1]);
    n = n * 10 + call_code(call[2]);
    for (unsigned i = 3; i < 6; ++i)
        n = n * 27 + call_code(call[i]) - 10;
    uint32_t m = 179 - 10 * loc_code(locator[0]) - loc_code(locator[2]);
    m = m * 180 + 10 * loc_code(locator[1]) + loc_code(locator[3]);
    m = m * 128 + (dbm > 60 ? 60 : dbm) + 64;
    const uint64_t message = static_cast<uint64_t>(n) << 22 | m;

    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint32_t reg = 0;
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT / 2; ++i) {
        reg = reg << 1 | (i < WSPR_MESSAGE_BITS ? message >> (WSPR_MESSAGE_BITS - 1 - i) & 1 : 0);
        coded[2 * i] = static_cast<uint8_t>(parity(reg & WSPR_FEC_TAPS1));
        coded[2 * i + 1] = static_cast<uint8_t>(parity(reg & WSPR_FEC_TAPS2));
    }
    unsigned i = 0;
    for (uint8_t j = 0; i < WSPR_SYMBOL_COUNT; ++j) {
        const unsigned r = wspr_bitrev_lut[j];
        if (r < WSPR_SYMBOL_COUNT)
            symbols[r] = coded[i++];
    }
    for (i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        symbols[i] = static_cast<uint8_t>(2 * symbols[i] + WSPR_SYNC[i]);
}

int main()
{
    // Read through volatile objects, so that the compiler cannot encode the known message
    // while it compiles.
    static const char CALL[] = "QA7XYZ";
    static const char LOCATOR[] = "JN39WE";
    const char *volatile call = CALL;
    const char *volatile locator = LOCATOR;
    volatile unsigned dbm = 27;

    uint8_t symbols[WSPR_SYMBOL_COUNT];
    reference_encode(call, locator, dbm, symbols);
    for (uint8_t s : symbols)
        printf("%d,", s);
    printf("\n");
    return 0;
}
