#include "internal.h"
#include "rules.h"
#include "si5351/plan.h"
#include "si5351/si5351.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <stddef.h>

#define BEACON_BAND_ROW(name, dial_hz) {name, dial_hz},
const struct beacon_band beacon_bands[BEACON_BAND_COUNT] BEACON_PROGMEM = {
    BEACON_BANDS(BEACON_BAND_ROW)};
#undef BEACON_BAND_ROW

const char beacon_setting_names[BEACON_SETTING_COUNT][11] BEACON_PROGMEM = {
    "call",   "locator",  "power",     "band", "offset",     "every",
    "source", "holdover", "calibrate", "xtal", "correction", "drive"};

// Indexed by the calibrate and locator_gps flags.
const char beacon_switch_names[2][4] BEACON_PROGMEM = {"off", "on"};

namespace {

enum setting : uint8_t {
    CALL,
    LOCATOR,
    POWER,
    BAND,
    OFFSET,
    EVERY,
    SOURCE,
    HOLDOVER,
    CALIBRATE,
    XTAL,
    CORRECTION,
    DRIVE,
    NO_SETTING = 0xFF
};

// Indexed by enum beacon_source.
const char SOURCE_NAMES[3][5] BEACON_PROGMEM = {"gps", "rtc", "edge"};

const char SET_PREFIX[] BEACON_PROGMEM = "set ";
const char CALIBRATE_IDLE[] BEACON_PROGMEM = "# calibrate is idle: it needs source gps";
const char LOCATOR_IDLE[] BEACON_PROGMEM = "# locator gps needs source gps: nothing is sent";
const char UNKNOWN[] BEACON_PROGMEM = "?";

// How each setting is written and stored: a list's byte indexes names, a text is 7 chars
// that hold a NUL when shorter, and a number's kind is the size of its field in bytes,
// with SIGNED for a two's complement one.
enum kind : uint8_t { LIST = 0, U8 = 1, U16 = 2, U32 = 4, TEXT = 7, SIGNED = 0x84 };

// A setting's row: its field's offsetof in beacon_settings and its kind; for a list, the
// first name, the distance from one to the next, how many there are, and the refusal of a
// name or an index that is none of them.
struct row {
    uint8_t field;
    uint8_t kind;
    uint8_t count;
    uint8_t stride;
    uint8_t refusal;
    const char *names;
};

#define BEACON_FIELD(name) static_cast<uint8_t>(offsetof(beacon_settings, name))
// In enum setting's order.
const row ROWS[BEACON_SETTING_COUNT] BEACON_PROGMEM = {
    {BEACON_FIELD(call), TEXT, 0, 0, 0, 0},
    {BEACON_FIELD(locator), TEXT, 0, 0, 0, 0},
    {BEACON_FIELD(power), U8, 0, 0, 0, 0},
    {BEACON_FIELD(band), LIST, BEACON_BAND_COUNT, sizeof(beacon_band), BEACON_BAND,
     beacon_bands[0].name},
    {BEACON_FIELD(offset), U16, 0, 0, 0, 0},
    {BEACON_FIELD(every), U8, 0, 0, 0, 0},
    {BEACON_FIELD(source), LIST, 3, sizeof SOURCE_NAMES[0], BEACON_SOURCE_NAME,
     SOURCE_NAMES[0]},
    {BEACON_FIELD(holdover), U8, 0, 0, 0, 0},
    {BEACON_FIELD(calibrate), LIST, 2, sizeof beacon_switch_names[0], BEACON_SWITCH,
     beacon_switch_names[0]},
    {BEACON_FIELD(xtal_hz), U32, 0, 0, 0, 0},
    {BEACON_FIELD(correction_ppb), SIGNED, 0, 0, 0, 0},
    {BEACON_FIELD(drive_ma), U8, 0, 0, 0, 0},
};
#undef BEACON_FIELD

// Copies a row out of the table, which is in program memory on AVR.
void read_row(uint8_t setting, row *r)
{
    const uint8_t *from = reinterpret_cast<const uint8_t *>(&ROWS[setting]);
    for (uint8_t i = 0; i < sizeof *r; ++i)
        reinterpret_cast<uint8_t *>(r)[i] = beacon_flash_byte(from + i);
}

beacon_refused refused(uint8_t setting, const char *reason)
{
    beacon_refused r;
    r.setting = setting;
    r.reason = reason;
    return r;
}

// The reason, or 0 for the "" that the reason tables give an accepted value.
const char *refusal_or_0(const char *reason)
{
    return beacon_flash_byte(reason) != 0 ? reason : 0;
}

// A number field by its kind; a signed one as its two's complement bits.
uint32_t get_number(const uint8_t *field, uint8_t kind)
{
    if (kind == U8)
        return *field;
    if (kind == U16)
        return *reinterpret_cast<const uint16_t *>(field);
    return *reinterpret_cast<const uint32_t *>(field);
}

// The number settings' rules, those of wspr/, si5351/ and rules.h, on a value as stored (a
// signed one as its bits). Every one of these rules refuses all from 32767 up, so a larger
// value is cut to that before an int rule judges it, and on AVR fits an int.
const char *number_reason(uint8_t setting, uint32_t n)
{
    const int small = static_cast<int>(n > 32767 ? 32767 : n);
    switch (setting) {
    case POWER:
        return refusal_or_0(wspr_reason(wspr_check_power(small)));
    case OFFSET:
        return refusal_or_0(wspr_reason(wspr_check_audio_offset(small)));
    case EVERY:
        return refusal_or_0(beacon_reason(beacon_rule_every(small)));
    case HOLDOVER:
        return refusal_or_0(beacon_reason(beacon_rule_holdover(small)));
    case XTAL:
        return refusal_or_0(si5351_reason(si5351_check_crystal(n)));
    case CORRECTION:
        // Back from the bits without an out-of-range conversion.
        return refusal_or_0(si5351_reason(si5351_check_crystal_correction(
            n <= 0x7FFFFFFFu ? static_cast<int32_t>(n) : -static_cast<int32_t>(~n) - 1)));
    default:
        return refusal_or_0(si5351_reason(si5351_rule_drive(small)));
    }
}

// How much of value[0..length) a NUL-terminated copy of it would hold.
uint8_t nul_length(const char *value, uint8_t length)
{
    uint8_t n = 0;
    while (n < length && value[n] != '\0')
        ++n;
    return n;
}

// A text setting's refusal, by wspr_align_call or wspr_check_locator, of value[0..length)
// (no NUL in it) less its trailing spaces, whose length is put in *end; or 0.
const char *text_reason(uint8_t setting, const char *value, uint8_t length, uint8_t *end)
{
    while (length > 0 && value[length - 1] == ' ')
        --length;
    *end = length;
    // The rules read a NUL-terminated copy. A callsign of more than six characters cannot
    // fit the six positions, and the check stops at its seventh (index 6 is at least
    // position 6): the first seven with one character standing for the rest, '/' if any of
    // them is one, another that no position holds if any is, else a letter, get the same
    // answer. A locator of more than six is refused here.
    char text[9];
    uint8_t n = 0;
    for (; n < length && n < 7; ++n)
        text[n] = value[n];
    if (setting == LOCATOR) {
        if (length > 6)
            return wspr_reason(WSPR_LOCATOR_LENGTH);
        text[n] = '\0';
        return refusal_or_0(wspr_reason(wspr_check_locator(text)));
    }
    if (length > 7) {
        char rest = 'A';
        for (uint8_t i = 7; i < length; ++i) {
            const char c = value[i];
            if (c == '/')
                rest = '/';
            else if (rest != '/' && c != ' ' && !wspr_rule_is_digit(c)
                     && !wspr_rule_is_letter(c, 'Z'))
                rest = '-';
        }
        text[n++] = rest;
    }
    text[n] = '\0';
    return refusal_or_0(wspr_reason(wspr_align_call(text, text)));
}

// Applies value to setting of *s by its own rule, changing *s only when it is accepted, or
// with s 0 only judges it: the reason for refusal, or 0.
const char *apply(beacon_settings *s, uint8_t setting, const char *value, uint8_t length)
{
    row r;
    read_row(setting, &r);
    if (r.kind == LIST) {
        const uint8_t i = beacon_find_name(value, length, r.names, r.stride, r.count);
        if (i == NO_SETTING)
            return beacon_reason(static_cast<beacon_refusal>(r.refusal));
        if (s != 0)
            *(reinterpret_cast<uint8_t *>(s) + r.field) = i;
        return 0;
    }
    if (r.kind == TEXT) {
        length = nul_length(value, length);
        // "gps" keeps the locator, for when it is set off again; a stored locator is judged
        // as one.
        if (s != 0 && setting == LOCATOR
            && beacon_find_name(value, length, SOURCE_NAMES[BEACON_SOURCE_GPS], 0, 1) == 0) {
            s->locator_gps = 1;
            return 0;
        }
        uint8_t end;
        const char *reason = text_reason(setting, value, length, &end);
        if (reason != 0 || s == 0)
            return reason;
        char *field = reinterpret_cast<char *>(s) + r.field;
        for (uint8_t i = 0; i < 7; ++i)
            field[i] = i < end ? wspr_rule_upper(value[i]) : '\0';
        if (setting == LOCATOR)
            s->locator_gps = 0;
        return 0;
    }
    uint32_t n;
    if (!beacon_parse_number(value, length, r.kind == SIGNED, &n))
        return beacon_reason(BEACON_NUMBER);
    const char *reason = number_reason(setting, n);
    if (reason != 0 || s == 0)
        return reason;
    uint8_t *field = reinterpret_cast<uint8_t *>(s) + r.field;
    if (r.kind == U8)
        *field = static_cast<uint8_t>(n);
    else if (r.kind == U16)
        *reinterpret_cast<uint16_t *>(field) = static_cast<uint16_t>(n);
    else
        *reinterpret_cast<uint32_t *>(field) = n;
    return 0;
}

char *put_flash(char *text, const char *s)
{
    for (uint8_t c; (c = beacon_flash_byte(s)) != 0; ++s)
        *text++ = static_cast<char>(c);
    return text;
}

// Writes setting's value as *s holds it, the text that apply takes back to the same value
// (the locator's own, whether or not it is "gps"), at most 11 characters; returns the end.
char *put_value(char *p, const beacon_settings *s, uint8_t setting)
{
    row r;
    read_row(setting, &r);
    const uint8_t *field = reinterpret_cast<const uint8_t *>(s) + r.field;
    if (r.kind == LIST)
        return put_flash(p, *field < r.count ? r.names + *field * r.stride : UNKNOWN);
    if (r.kind == TEXT) {
        for (uint8_t i = 0; i < 7 && field[i] != '\0'; ++i)
            *p++ = static_cast<char>(field[i]);
        return p;
    }
    uint32_t n = get_number(field, r.kind);
    if (r.kind == SIGNED && n > 0x7FFFFFFFu) {
        *p++ = '-';
        n = 0u - n;
    }
    char digits[10];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0)
        *p++ = digits[--count];
    return p;
}

}  // namespace

uint8_t beacon_find_name(const char *text, uint8_t length, const char *names, uint8_t stride,
                         uint8_t count)
{
    for (uint8_t i = 0; i < count; ++i, names += stride) {
        uint8_t at = 0;
        while (at < length && beacon_flash_byte(names + at) == static_cast<uint8_t>(text[at])
               && text[at] != '\0')
            ++at;
        if (at == length && beacon_flash_byte(names + at) == 0)
            return i;
    }
    return 0xFF;
}

// The cut at 10^9 is above every number a setting takes and keeps all in an int32_t.
bool beacon_parse_number(const char *text, uint8_t length, bool sign, uint32_t *value)
{
    const bool negative = sign && length > 0 && text[0] == '-';
    if (sign && length > 0 && (text[0] == '-' || text[0] == '+')) {
        ++text;
        --length;
    }
    if (length == 0)
        return false;
    uint32_t n = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t digit = static_cast<uint8_t>(text[i] - '0');
        if (digit > 9)
            return false;
        n = n < 100000000u ? n * 10 + digit : 1000000000u;
    }
    *value = negative ? 0u - n : n;
    return true;
}

int8_t beacon_band_find(const char *name, uint8_t length)
{
    return static_cast<int8_t>(
        beacon_find_name(name, length, beacon_bands[0].name, sizeof(beacon_band), BEACON_BAND_COUNT));
}

uint32_t beacon_band_dial(uint8_t band)
{
    if (band >= BEACON_BAND_COUNT)
        return 0;
#ifdef __AVR__
    return pgm_read_dword(&beacon_bands[band].dial_hz);
#else
    return beacon_bands[band].dial_hz;
#endif
}

// No tone plan is checked: every setting that these rules accept plans. The crystal, 25 to
// 27 MHz within 100 ppm, and the tones, 136 kHz to 144.49 MHz, keep R, the multisynth divide
// and each PLL ratio (VCO 600 to 900 MHz over the crystal, about 22 to 36) well inside the
// chip's ranges; the host tests plan every band, offset and corner crystal to show it.
struct beacon_refused beacon_set(struct beacon_settings *settings, const char *name,
                                 uint8_t name_length, const char *value, uint8_t value_length)
{
    const uint8_t setting =
        beacon_find_name(name, name_length, beacon_setting_names[0], sizeof beacon_setting_names[0],
                         BEACON_SETTING_COUNT);
    if (setting == NO_SETTING)
        return refused(NO_SETTING, beacon_reason(BEACON_SETTING));
    if (value_length == 0)
        return refused(setting, beacon_reason(BEACON_VALUE_MISSING));
    return refused(setting, apply(settings, setting, value, value_length));
}

// Each setting is judged as its value would be when set, written as show writes it: the
// same rules, and no second copy of them.
struct beacon_refused beacon_check(const struct beacon_settings *s)
{
    for (uint8_t setting = 0; setting < BEACON_SETTING_COUNT; ++setting) {
        char value[11];
        const char *reason =
            apply(0, setting, value, static_cast<uint8_t>(put_value(value, s, setting) - value));
        if (reason == 0 && setting == LOCATOR && s->locator_gps > 1)
            reason = beacon_reason(BEACON_SWITCH);
        if (reason != 0)
            return refused(setting, reason);
    }
    return refused(NO_SETTING, 0);
}

// No line is longer than 47 characters, so nothing bounds the writes.
uint8_t beacon_show_line(const struct beacon_settings *s, uint8_t index,
                         char text[BEACON_SHOW_LINE_SIZE])
{
    // The two notes follow calibrate, each shown only when it applies; the lines after them
    // move down by the notes shown.
    const char *note = 0;
    uint8_t setting = index;
    if (setting > CALIBRATE && s->source != BEACON_SOURCE_GPS) {
        if (s->calibrate == 1 && setting-- == CALIBRATE + 1)
            note = CALIBRATE_IDLE;
        else if (s->locator_gps == 1 && setting-- == CALIBRATE + 1)
            note = LOCATOR_IDLE;
    }
    if (note != 0)
        return static_cast<uint8_t>(put_flash(text, note) - text);
    if (setting >= BEACON_SETTING_COUNT)
        return 0;
    char *p = put_flash(text, SET_PREFIX);
    p = put_flash(p, beacon_setting_names[setting]);
    *p++ = ' ';
    if (setting == LOCATOR && s->locator_gps == 1)
        p = put_flash(p, SOURCE_NAMES[BEACON_SOURCE_GPS]);
    else
        p = put_value(p, s, setting);
    return static_cast<uint8_t>(p - text);
}

// Each reason is an array of its own, and so is the table of them, so that on AVR all of
// it sits in program memory: a string literal, or a switch turned into a jump table,
// would be copied into RAM at start-up there.
#define BEACON_REASON_ARRAY(code, reason) static const char code##_REASON[] BEACON_PROGMEM = reason;
BEACON_REFUSALS(BEACON_REASON_ARRAY)
static const char NO_REASON[] BEACON_PROGMEM = "";

// Entry i is the reason of code i: BEACON_ACCEPTED is 0, with no reason, and the refusals
// are numbered from 1 in the list's order.
#define BEACON_REASON_ENTRY(code, reason) code##_REASON,
static const char *const REASONS[] BEACON_PROGMEM = {NO_REASON,
                                                     BEACON_REFUSALS(BEACON_REASON_ENTRY)};

// Kept out of line: its callers are many.
__attribute__((noinline)) const char *beacon_reason(enum beacon_refusal refusal)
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
