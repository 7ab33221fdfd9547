/*
 * Wraps the inline packing rules as linkable functions, with C linkage from wspr.h's declarations.
 */
#include "fields.h"

uint8_t wspr_call_char(char c)
{
    return wspr_rule_call_char(c);
}

uint8_t wspr_loc_char(char c)
{
    return wspr_rule_loc_char(c);
}

uint8_t wspr_power(uint8_t dbm)
{
    return wspr_rule_power_clamp(dbm);
}

uint64_t wspr_message(const char *call, const char *locator, uint8_t dbm)
{
    // Nothing is refused here: an unaligned callsign still packs, but to a different number.
    return wspr_rule_message(call, locator, dbm);
}
