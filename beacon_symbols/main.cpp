// Prints the 162 channel symbols of the beacon's message on one line, each followed by a
// comma.
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The beacon's message: put your own station here and rebuild. Write the callsign as it
// is spelled ("K1ABC", "DL3PB"), a locator of four or six characters, and a power in dBm
// from 0 to 60 that ends in 0, 3 or 7. A field that a standard message cannot carry stops
// the build with its name and the reason.
constexpr char CALLSIGN[] = "QA7XYZ";
constexpr char LOCATOR[] = "JN39WE";
constexpr int POWER_DBM = 27;

constexpr wspr_aligned_call ALIGNED = wspr_rule_align_call(CALLSIGN);
constexpr wspr_refusal LOCATOR_REFUSAL = wspr_rule_locator(LOCATOR);
constexpr wspr_refusal POWER_REFUSAL = wspr_rule_power(POWER_DBM);

// Whether a field's refusal is other than code. The assertions call it rather than compare,
// so that GCC reports a failed one with its reason alone, and no note on the codes that the
// comparison reduced to.
constexpr bool other_than(wspr_refusal refusal, wspr_refusal code)
{
    return refusal != code;
}

// For each field, one assertion per refusal, which fails with the field's name and that
// refusal's reason: a refused field stops the build with one error, whose first line is that
// message, reported at the field's line below.
#define REFUSE_CALLSIGN(code, reason) \
    static_assert(other_than(ALIGNED.refusal, code), "CALLSIGN: " reason);
#define REFUSE_LOCATOR(code, reason) \
    static_assert(other_than(LOCATOR_REFUSAL, code), "LOCATOR: " reason);
#define REFUSE_POWER(code, reason) \
    static_assert(other_than(POWER_REFUSAL, code), "POWER_DBM: " reason);
WSPR_REFUSALS(REFUSE_CALLSIGN)
WSPR_REFUSALS(REFUSE_LOCATOR)
WSPR_REFUSALS(REFUSE_POWER)
#undef REFUSE_CALLSIGN
#undef REFUSE_LOCATOR
#undef REFUSE_POWER

int main()
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t channel[WSPR_SYMBOL_COUNT];

    const uint64_t message = wspr_message(ALIGNED.call, LOCATOR, static_cast<uint8_t>(POWER_DBM));
    wspr_fec(message, coded);
    wspr_interleave(coded, channel);
    wspr_add_sync(channel);

    for (uint8_t i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        printf("%d,", channel[i]);
    printf("\n");

    // A full disk or a closed stdout must not pass for a complete symbol table.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "beacon_symbols: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
