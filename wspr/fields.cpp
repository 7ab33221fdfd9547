#include "fields.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

enum wspr_refusal wspr_align_call(const char *call, char *aligned)
{
    // The whole result is formed before aligned is written, so the two may share a buffer.
    // The spaces are set by a loop: an initialiser would be copied from six bytes of RAM on
    // AVR.
    char six[6];
    for (uint8_t i = 0; i < 6; ++i)
        six[i] = ' ';
    const wspr_refusal refusal = wspr_rule_align_into(call, six);
    if (refusal == WSPR_ACCEPTED) {
        for (uint8_t i = 0; i < 6; ++i)
            aligned[i] = six[i];
    }
    return refusal;
}

enum wspr_refusal wspr_check_locator(const char *locator)
{
    return wspr_rule_locator(locator);
}

enum wspr_refusal wspr_check_power(int dbm)
{
    return wspr_rule_power(dbm);
}

enum wspr_refusal wspr_check_audio_offset(int hz)
{
    return wspr_rule_audio_offset(hz);
}

uint64_t wspr_tone0_millihz(uint32_t dial_hz, uint16_t offset_hz)
{
    return wspr_rule_tone0_millihz(dial_hz, offset_hz);
}

// Each reason is an array of its own, and so is the table of them, so that on AVR all of
// it sits in program memory: a string literal, or a switch turned into a jump table,
// would be copied into RAM at start-up there.
#define WSPR_REASON_ARRAY(code, reason) static const char code##_REASON[] WSPR_PROGMEM = reason;
WSPR_REFUSALS(WSPR_REASON_ARRAY)
static const char NO_REASON[] WSPR_PROGMEM = "";

// Entry i is the reason of code i: WSPR_ACCEPTED is 0, with no reason, and the refusals are
// numbered from 1 in the list's order.
#define WSPR_REASON_ENTRY(code, reason) code##_REASON,
static const char *const REASONS[] WSPR_PROGMEM = {NO_REASON, WSPR_REFUSALS(WSPR_REASON_ENTRY)};

const char *wspr_reason(enum wspr_refusal refusal)
{
    const unsigned i = static_cast<unsigned>(refusal);
    if (i >= sizeof REASONS / sizeof REASONS[0])
        return NO_REASON;
#ifdef __AVR__
    return static_cast<const char *>(pgm_read_ptr(&REASONS[i]));
#else
    return REASONS[i];
#endif
}
