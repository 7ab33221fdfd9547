// The rules of the beacon's own settings, and the band table they name, as inline functions
// that are constexpr from C++14 on, so that a firmware can refuse its built-in settings while
// it compiles with the reason the console gives for them:
//
//   constexpr int BAND = beacon_rule_band("20m");
//   static_assert(BAND >= 0, "band refused");
//
// beacon_set, beacon_check and beacon_band_find in beacon.h apply these same rules at run
// time from tables in program memory on AVR, made from the same rows, and do not use
// BEACON_BAND_TABLE, which would take RAM there.
#ifndef BEACON_RULES_H
#define BEACON_RULES_H

#ifndef __cplusplus
#error "beacon/rules.h is C++; C callers use the functions of beacon.h"
#endif

#include "beacon.h"

#if __cplusplus >= 201402L
#define BEACON_RULE static constexpr
#define BEACON_RULE_MEMBER constexpr
#else
#define BEACON_RULE static inline
#define BEACON_RULE_MEMBER
#endif

// The band table of BEACON_BANDS, for the rules to read while they compile.
struct beacon_band {
    char name[BEACON_BAND_NAME_SIZE];
    uint32_t dial_hz;
};
#define BEACON_BAND_ROW(name, dial_hz) {name, dial_hz},
#define BEACON_BAND_ONE(name, dial_hz) +1
static_assert(0 BEACON_BANDS(BEACON_BAND_ONE) == BEACON_BAND_COUNT,
              "BEACON_BANDS must have BEACON_BAND_COUNT rows");
static constexpr beacon_band BEACON_BAND_TABLE[BEACON_BAND_COUNT] = {
    BEACON_BANDS(BEACON_BAND_ROW)};
#undef BEACON_BAND_ONE
#undef BEACON_BAND_ROW

// The index in the band table of the band named word[0..length), exactly as written (lower
// case), or 0xFF: the band list's band_of below, and beacon_rule_band's.
struct beacon_rule_band_of {
    BEACON_RULE_MEMBER unsigned operator()(const char *word, unsigned length) const
    {
        for (unsigned band = 0; band < BEACON_BAND_COUNT; ++band) {
            const char *row = BEACON_BAND_TABLE[band].name;
            unsigned i = 0;
            while (i < length && row[i] != '\0' && row[i] == word[i])
                ++i;
            if (i == length && row[i] == '\0')
                return band;
        }
        return 0xFF;
    }
};

// The length of the NUL-terminated text.
BEACON_RULE unsigned beacon_rule_length(const char *text)
{
    unsigned length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// The index in the band table of the NUL-terminated name, exactly as written (lower case),
// or -1.
BEACON_RULE int beacon_rule_band(const char *name)
{
    const unsigned band = beacon_rule_band_of{}(name, beacon_rule_length(name));
    return band < BEACON_BAND_COUNT ? static_cast<int>(band) : -1;
}

// The dial frequency in Hz of band index band, or 0 for an index outside the table.
BEACON_RULE uint32_t beacon_rule_band_dial(int band)
{
    return band >= 0 && band < BEACON_BAND_COUNT ? BEACON_BAND_TABLE[band].dial_hz : 0;
}

// A band list, read from text[0..length): bands apart by one or more spaces, each a band's
// name as band_of finds it (band_of(word, length) gives the band's index, or a value of 0xFF
// or more for none) with its filter 0 to 6 after a ':', or none. The refusal, or
// BEACON_ACCEPTED and the entries of beacon_settings.bands, BEACON_LIST_END past the last.
struct beacon_list_rule {
    beacon_refusal refusal;
    uint8_t entries[BEACON_LIST_MOST];
};
// Length is the type of length, so that a caller of short texts keeps the scan in 8 bits.
template <typename Length, typename Find>
BEACON_RULE beacon_list_rule beacon_rule_list_of(const char *text, Length length, Find band_of)
{
    // Filled by a loop, not from an initialiser, which a firmware would keep in RAM.
    beacon_list_rule r{BEACON_ACCEPTED, {}};
    for (uint8_t i = 0; i < BEACON_LIST_MOST; ++i)
        r.entries[i] = BEACON_LIST_END;
    uint8_t count = 0;
    uint16_t listed = 0;  // the bands listed so far, one bit each
    Length at = 0;
    for (;;) {
        while (at < length && text[at] == ' ')
            ++at;
        if (at == length) {
            if (count == 0)
                r.refusal = BEACON_LIST_LENGTH;
            return r;
        }
        const Length word = at;
        while (at < length && text[at] != ' ' && text[at] != ':')
            ++at;
        // In band_of's own type, which may be a byte.
        const auto band = band_of(text + word, at - word);
        if (band >= BEACON_BAND_COUNT) {
            r.refusal = BEACON_BAND;
            return r;
        }
        // A byte: of any character but '0' to '6', c - '0' is none of 0 to 6 modulo 256.
        uint8_t filter = 0;
        if (at < length && text[at] == ':') {
            filter = ++at < length ? static_cast<uint8_t>(text[at++] - '0') : 0xFF;
            if (filter > BEACON_FILTER_MOST || (at < length && text[at] != ' ')) {
                r.refusal = BEACON_FILTER;
                return r;
            }
        }
        if (count == BEACON_LIST_MOST) {
            r.refusal = BEACON_LIST_LENGTH;
            return r;
        }
        const uint16_t band_bit = static_cast<uint16_t>(1u << band);
        if ((listed & band_bit) != 0) {
            r.refusal = BEACON_LIST_TWICE;
            return r;
        }
        listed = static_cast<uint16_t>(listed | band_bit);
        r.entries[count++] = static_cast<uint8_t>(band | filter << 4);
    }
}

// The band list of the NUL-terminated text, by the band table's names.
BEACON_RULE beacon_list_rule beacon_rule_list(const char *text)
{
    return beacon_rule_list_of(text, beacon_rule_length(text), beacon_rule_band_of{});
}

// A schedule of every even minute at most hour's length keeps each transmission, which
// starts at an even minute and lasts two, to the same minutes of every hour.
BEACON_RULE beacon_refusal beacon_rule_every(int minutes)
{
    return minutes >= 2 && minutes <= 60 && minutes % 2 == 0 ? BEACON_ACCEPTED : BEACON_EVERY;
}

// How long the beacon goes on sending on its own clock after its time source falls silent.
BEACON_RULE beacon_refusal beacon_rule_holdover(int minutes)
{
    return minutes >= 0 && minutes <= 60 ? BEACON_ACCEPTED : BEACON_HOLDOVER;
}

// The share of slots sent, drawn at random: 0 is off (every holds), 100 every slot.
BEACON_RULE beacon_refusal beacon_rule_percent(int percent)
{
    return percent >= 0 && percent <= 100 ? BEACON_ACCEPTED : BEACON_PERCENT;
}

// How long the filter pins settle before a slot's second 1: a relay's few milliseconds, up to
// a second.
BEACON_RULE beacon_refusal beacon_rule_settle(int ms)
{
    return ms >= 0 && ms <= 1000 ? BEACON_ACCEPTED : BEACON_SETTLE;
}

// Whether a NUL-terminated locator setting asks for the GPS fix's square: exactly "gps".
BEACON_RULE bool beacon_rule_locator_gps(const char *locator)
{
    return locator[0] == 'g' && locator[1] == 'p' && locator[2] == 's' && locator[3] == '\0';
}

#undef BEACON_RULE
#undef BEACON_RULE_MEMBER

#endif
