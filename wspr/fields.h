// The rules by which a beacon's own callsign, locator and power are checked and the
// callsign aligned, and by which the message is packed, as inline functions that are
// constexpr from C++14 on, so that a program can refuse its built-in fields, or pack them,
// while it compiles:
//
//   constexpr wspr_aligned_call CALL = wspr_rule_align_call("K1ABC");
//   static_assert(CALL.refusal == WSPR_ACCEPTED, "callsign refused");
//
// wspr_align_call, wspr_check_locator, wspr_check_power and wspr_message in wspr.h apply
// these same rules for C and C++11 callers.
#ifndef WSPR_FIELDS_H
#define WSPR_FIELDS_H

#ifndef __cplusplus
#error "wspr/fields.h is C++; C callers use wspr_align_call and the checks in wspr.h"
#endif

#include "wspr.h"

#if __cplusplus >= 201402L
#define WSPR_RULE static constexpr
#else
#define WSPR_RULE static inline
#endif

struct wspr_aligned_call {
    wspr_refusal refusal;
    char call[6];  // the six positions, in upper case; all spaces when refused
};

// Upper-cased by ASCII arithmetic, not toupper, which follows the program's locale: under a
// Turkish one toupper('i') is not 'I'. Bytes 0x80-0xFF compare outside every class whether
// plain char is signed or not, since each class is a range of ASCII values.
WSPR_RULE char wspr_rule_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

WSPR_RULE bool wspr_rule_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A letter from 'A' to last, in either case.
WSPR_RULE bool wspr_rule_is_letter(char c, char last)
{
    const char u = wspr_rule_upper(c);
    return u >= 'A' && u <= last;
}

// Six spaces, with refusal.
WSPR_RULE wspr_aligned_call wspr_rule_blank(wspr_refusal refusal)
{
    return wspr_aligned_call{refusal, {' ', ' ', ' ', ' ', ' ', ' '}};
}

// A standard message holds a letter, digit or space in position 1, a letter or digit in
// position 2, a digit in position 3 and up to three letters after it. People write the
// callsign without the padding, so its third character, or else its second, is taken
// as that digit and the callsign moved to put it in position 3. six holds six spaces, and
// the positions the callsign fills are written over them in upper case; a refusal may leave
// six part written. Each refusal is a plain return, so that a small core forms no six
// positions for each.
WSPR_RULE wspr_refusal wspr_rule_align_into(const char *call, char *six)
{
    // One pass to the terminator: where the trailing spaces begin, and whether any
    // character is one that no position can hold. A slash gets its own reason, before that
    // of any other character, since it marks a compound callsign.
    const char *end = call;
    wspr_refusal refusal = WSPR_ACCEPTED;
    for (const char *p = call; *p != '\0'; ++p) {
        if (*p != ' ')
            end = p + 1;
        if (*p == '/')
            refusal = WSPR_CALL_COMPOUND;
        else if (refusal == WSPR_ACCEPTED && *p != ' ' && !wspr_rule_is_digit(*p)
                 && !wspr_rule_is_letter(*p, 'Z'))
            refusal = WSPR_CALL_CHARACTER;
    }
    // A callsign of spaces alone has neither.
    if (end == call)
        return WSPR_CALL_EMPTY;
    if (refusal != WSPR_ACCEPTED)
        return refusal;

    // call[2] is read only when three characters come before end, call[1] only when two
    // do, so nothing past the terminator is touched.
    const bool third = end - call >= 3 && wspr_rule_is_digit(call[2]);
    const bool second = end - call >= 2 && wspr_rule_is_digit(call[1]);
    if (!third && !second)
        return WSPR_CALL_NO_DIGIT;

    uint8_t position = third ? 0 : 1;  // of call[0], counted from 0
    for (const char *p = call; p != end; ++p, ++position) {
        if (*p == ' ' && position != 0)
            return WSPR_CALL_SPACE;
        if (position >= 3 && wspr_rule_is_digit(*p))
            return WSPR_CALL_SUFFIX_DIGIT;
        if (position >= 6)
            return WSPR_CALL_SUFFIX_LENGTH;
        six[position] = wspr_rule_upper(*p);
    }
    return WSPR_ACCEPTED;
}

WSPR_RULE wspr_aligned_call wspr_rule_align_call(const char *call)
{
    wspr_aligned_call aligned = wspr_rule_blank(WSPR_ACCEPTED);
    const wspr_refusal refusal = wspr_rule_align_into(call, aligned.call);
    return refusal == WSPR_ACCEPTED ? aligned : wspr_rule_blank(refusal);
}

static_assert(WSPR_LOCATOR_SQUARE == WSPR_LOCATOR_FIELD + 1
                  && WSPR_LOCATOR_SUBSQUARE == WSPR_LOCATOR_FIELD + 2,
              "the locator's pairs have consecutive refusals");

// Four characters give the square the message carries; six add the subsquare, which a
// beacon may be configured with but the message leaves out. Trailing spaces are ignored, as
// in a callsign.
WSPR_RULE wspr_refusal wspr_rule_locator(const char *locator)
{
    const char *end = locator;
    for (const char *p = locator; *p != '\0'; ++p) {
        if (*p != ' ')
            end = p + 1;
    }
    if (end - locator != 4 && end - locator != 6)
        return WSPR_LOCATOR_LENGTH;
    // The pairs in turn, the field's letters A to R, the square's digits and the subsquare's
    // letters A to X, each refused with its own code, the three in that order: one loop,
    // which a small core does in less code than three checks. Upper case leaves digits as
    // they are.
    for (uint8_t i = 0; locator + i != end; ++i) {
        const uint8_t pair = i / 2;
        const char first = pair == 1 ? '0' : 'A';
        const char last = pair == 0 ? 'R' : pair == 1 ? '9' : 'X';
        const char c = wspr_rule_upper(locator[i]);
        if (c < first || c > last)
            return static_cast<wspr_refusal>(WSPR_LOCATOR_FIELD + pair);
    }
    return WSPR_ACCEPTED;
}

// Receivers read a power whose last digit is not 0, 3 or 7 as the mark of another
// message type, so only those levels make a standard message.
WSPR_RULE wspr_refusal wspr_rule_power(int dbm)
{
    if (dbm < 0 || dbm > 60)
        return WSPR_POWER_RANGE;
    if (dbm % 10 != 0 && dbm % 10 != 3 && dbm % 10 != 7)
        return WSPR_POWER_LEVEL;
    return WSPR_ACCEPTED;
}

WSPR_RULE wspr_refusal wspr_rule_audio_offset(int hz)
{
    return hz >= 1400 && hz <= 1600 ? WSPR_ACCEPTED : WSPR_AUDIO_OFFSET_RANGE;
}

// Tone 0 is 1.5 spacings, 3 num / (2 den) Hz, below the centre. The centre is a whole number
// of mHz, c, so tone 0 rounded to the nearest, halves up, is c - (3 num 1000 - den) / (2 den)
// rounded up, the same whole number below every centre: only one 64-bit product and
// subtraction, not a division. It is above 0 exactly when c is above that number.
WSPR_RULE uint64_t wspr_rule_tone0_millihz(uint32_t dial_hz, uint16_t offset_hz)
{
    const uint32_t below = (3 * static_cast<uint32_t>(WSPR_TONE_SPACING_NUM) * 1000
                            + WSPR_TONE_SPACING_DEN - 1) / (2 * WSPR_TONE_SPACING_DEN);
    const uint64_t centre = (uint64_t{dial_hz} + offset_hz) * 1000;
    return centre > below ? centre - below : 0;
}

WSPR_RULE uint8_t wspr_rule_call_char(char c)
{
    const char u = wspr_rule_upper(c);
    if (u >= '0' && u <= '9')
        return static_cast<uint8_t>(u - '0');
    if (u >= 'A' && u <= 'Z')
        return static_cast<uint8_t>(u - 'A' + 10);
    return 36;
}

WSPR_RULE uint8_t wspr_rule_loc_char(char c)
{
    const char u = wspr_rule_upper(c);
    if (u >= '0' && u <= '9')
        return static_cast<uint8_t>(u - '0');
    if (u >= 'A' && u <= 'R')
        return static_cast<uint8_t>(u - 'A');
    return 9;
}

WSPR_RULE uint8_t wspr_rule_power_clamp(uint8_t dbm)
{
    return dbm > 60 ? 60 : dbm;
}

// The message of six callsign positions, a locator's first four characters and a power, as
// wspr_message gives it; a firmware with a fixed station packs it while it compiles.
//
// The callsign number is a mixed-radix number over the six positions: 37 symbols in
// position 1 (digits, letters, space), 36 in position 2, 10 in position 3 and 27 in
// positions 4 to 6, where a letter counts 0-25 and the space 26, hence the "- 10". The
// arithmetic wraps in 32 bits for characters outside their classes.
//
// The locator number is 180 * (179 - longitude) + latitude, both in squares of the
// 180 x 180 grid: longitude = 10 * (letter 1) + (digit 3), latitude = 10 * (letter 2) +
// (digit 4). Below it come seven bits of power, offset by 64.
WSPR_RULE uint64_t wspr_rule_message(const char *call, const char *locator, uint8_t dbm)
{
    // Position 1 as it is, then each position on by its range: 36 characters for position
    // 2, the 10 digits for 3, and 27 for the letters and space of the suffix, which count
    // from 'A', 10. One loop, which a small core does in less code than six steps; the range
    // taken at position 1 multiplies 0.
    uint32_t n = 0;
    for (uint8_t i = 0; i < 6; ++i) {
        const uint8_t range = i == 1 ? 36 : i == 2 ? 10 : 27;
        n = n * range + wspr_rule_call_char(call[i]) - (i >= 3 ? 10 : 0);
    }

    uint32_t m = 179 - 10 * wspr_rule_loc_char(locator[0]) - wspr_rule_loc_char(locator[2]);
    m = m * 180 + 10 * wspr_rule_loc_char(locator[1]) + wspr_rule_loc_char(locator[3]);
    m = m * 128 + wspr_rule_power_clamp(dbm) + 64;

    return static_cast<uint64_t>(n) << 22 | m;
}

#undef WSPR_RULE

#endif
