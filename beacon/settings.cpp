#include "internal.h"
#include "rules.h"
#include "si5351/plan.h"
#include "si5351/si5351.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <stddef.h>

// Indexed by the calibrate and locator_gps flags.
const char beacon_switch_words[] BEACON_PROGMEM = " off on";

namespace {

#define BEACON_BAND_DIAL(name, dial_hz) dial_hz,
const uint32_t DIALS[BEACON_BAND_COUNT] BEACON_PROGMEM = {BEACON_BANDS(BEACON_BAND_DIAL)};
#undef BEACON_BAND_DIAL

#define BEACON_NAME_ONE(name) +1
static_assert(0 BEACON_SETTING_NAMES(BEACON_NAME_ONE) == BEACON_SETTING_COUNT,
              "BEACON_SETTING_NAMES must name BEACON_SETTING_COUNT settings");
#undef BEACON_NAME_ONE

}  // namespace

// Out of line: smaller as calls.
__attribute__((noinline)) const char *beacon_band_words()
{
    return beacon_reason(BEACON_BAND) + sizeof BEACON_BANDS_HEAD - 1;
}

__attribute__((noinline)) const char *beacon_setting_words()
{
    return beacon_reason(BEACON_SETTING) + sizeof BEACON_SETTINGS_HEAD - 1;
}

const char *beacon_command_words()
{
    return beacon_reason(BEACON_COMMAND) + sizeof BEACON_COMMANDS_HEAD - 1;
}

namespace {

enum setting : uint8_t {
    CALL,
    LOCATOR,
    POWER,
    BANDS,
    HOPPING,
    PERCENT,
    OFFSET,
    EVERY,
    SOURCE,
    HOLDOVER,
    CALIBRATE,
    XTAL,
    CORRECTION,
    DRIVE,
    FILTERS,
    SETTLE,
    NO_SETTING = 0xFF
};
static_assert(static_cast<int>(BANDS) == BEACON_SETTING_BANDS, "bands is BEACON_SETTING_BANDS");

// Indexed by enum beacon_source, enum beacon_hopping and enum beacon_filters.
const char SOURCE_WORDS[] BEACON_PROGMEM = " gps rtc edge";
const char HOPPING_WORDS[] BEACON_PROGMEM = " list coordinated";
const char FILTERS_WORDS[] BEACON_PROGMEM = " onehot binary";

// The old name of a one-band list, and the offset's word for a drawn one.
const char BAND_WORD[] BEACON_PROGMEM = " band";
const char RANDOM_WORD[] BEACON_PROGMEM = " random";

const char SET_PREFIX[] BEACON_PROGMEM = "set ";
const char CALIBRATE_IDLE[] BEACON_PROGMEM = "# calibrate is idle: it needs source gps";
const char LOCATOR_IDLE[] BEACON_PROGMEM = "# locator gps needs source gps: nothing is sent";

// How each setting is written and stored: a list's byte indexes the names of one of LISTS,
// a text is 7 chars that hold a NUL when shorter, a number is an unsigned one or, SIGNED, a
// two's complement one, and BANDS is the band list. The low four bits are the size of the
// field in bytes; a list's kind is LIST, its index in LISTS in bits 4 and 5, and size 1.
enum kind : uint8_t {
    SIZE = 0x0F,
    U8 = 1,
    U16 = 2,
    U32 = 4,
    TEXT = 7,
    BAND_LIST = BEACON_LIST_MOST,
    SIGNED = 0x80 | U32,
    LIST = 0x40,
    SOURCE_LIST = LIST | 1,  // list 0
    SWITCH_LIST = LIST | (1 << 4) | 1,
    HOPPING_LIST = LIST | (2 << 4) | 1,
    FILTERS_LIST = LIST | (3 << 4) | 1
};

// A list's names, and the refusal of a name that is none of them.
struct list {
    const char *words;
    uint8_t refusal;
};
const list LISTS[4] BEACON_PROGMEM = {
    {SOURCE_WORDS, BEACON_SOURCE_NAME},
    {beacon_switch_words, BEACON_SWITCH},
    {HOPPING_WORDS, BEACON_HOPPING_NAME},
    {FILTERS_WORDS, BEACON_FILTERS_NAME},
};

// Bits 4 and 5 by division, which avr-gcc does in 8 bits, where a shift it does in 16.
const list *list_of(uint8_t kind)
{
    return &LISTS[kind / 16 % 4];
}

const char *list_words(const list *l)
{
#ifdef __AVR__
    return static_cast<const char *>(pgm_read_ptr(&l->words));
#else
    return l->words;
#endif
}

// Each setting's field, its offsetof in beacon_settings, and its kind, in enum setting's order.
#define BEACON_FIELD(name) static_cast<uint8_t>(offsetof(beacon_settings, name))
const uint8_t ROWS[BEACON_SETTING_COUNT][2] BEACON_PROGMEM = {
    {BEACON_FIELD(call), TEXT},
    {BEACON_FIELD(locator), TEXT},
    {BEACON_FIELD(power), U8},
    {BEACON_FIELD(bands), BAND_LIST},
    {BEACON_FIELD(hopping), HOPPING_LIST},
    {BEACON_FIELD(percent), U8},
    {BEACON_FIELD(offset), U16},
    {BEACON_FIELD(every), U8},
    {BEACON_FIELD(source), SOURCE_LIST},
    {BEACON_FIELD(holdover), U8},
    {BEACON_FIELD(calibrate), SWITCH_LIST},
    {BEACON_FIELD(xtal_hz), U32},
    {BEACON_FIELD(correction_ppb), SIGNED},
    {BEACON_FIELD(drive_ma), U8},
    {BEACON_FIELD(filters), FILTERS_LIST},
    {BEACON_FIELD(settle_ms), U16},
};
#undef BEACON_FIELD

// Whose reason table a refusal code is from.
enum from : uint8_t { FROM_BEACON, FROM_WSPR, FROM_SI5351 };

// How much of value[0..length) a NUL-terminated copy of it would hold.
uint8_t nul_length(const char *value, uint8_t length)
{
    uint8_t n = 0;
    while (n < length && value[n] != '\0')
        ++n;
    return n;
}

// A text setting's wspr_refusal, by wspr_align_call or wspr_check_locator, of a value of
// length characters (no NUL in them, no trailing space) whose first seven, upper-cased, are
// text[0..7), NULs after a shorter one, with text[7] and text[8] NUL: the rules take any
// case, and read text as a NUL-terminated copy, into which text[7] may be written.
uint8_t text_refusal(uint8_t setting, const char *value, uint8_t length, char text[9])
{
    // A callsign of more than six characters cannot fit the six positions, and the check
    // stops at its seventh (index 6 is at least position 6): the first seven with one
    // character standing for the rest, '/' if any of them is one, another that no position
    // holds if any is, else a letter, get the same answer (wspr_call_char gives 36 for a
    // character that is no letter or digit). A locator of more than six is refused here.
    if (setting == LOCATOR)
        return length > 6 ? static_cast<uint8_t>(WSPR_LOCATOR_LENGTH)
                          : static_cast<uint8_t>(wspr_check_locator(text));
    if (length > 7) {
        char rest = 'A';
        for (uint8_t i = 7; i < length; ++i) {
            const char c = value[i];
            if (c == '/')
                rest = '/';
            else if (rest != '/' && c != ' ' && wspr_call_char(c) == 36)
                rest = '-';
        }
        text[7] = rest;
    }
    char aligned[6];
    return static_cast<uint8_t>(wspr_align_call(text, aligned));
}

// A band's index by its name in program memory on AVR, or 0xFF.
struct band_in_flash {
    uint8_t operator()(const char *word, uint8_t length) const
    {
        return beacon_find_word(word, length, beacon_band_words());
    }
};

// Applies value to setting of *s by its own rule, changing *s only when it is accepted, or
// with s 0 only judges it: the reason for refusal, or 0. Every path ends in a refusal code
// and the table it is from, and an accepted value in the field's bytes, least significant
// first for a number.
const char *apply(beacon_settings *s, uint8_t setting, const char *value, uint8_t length)
{
    const uint8_t kind = beacon_flash_byte(&ROWS[setting][1]);
    // Every path that gets to the store fills the bytes it stores. A text's are also the
    // NUL-terminated copy its rule reads, which is up to nine bytes long.
    uint8_t bytes[BEACON_LIST_MOST + 1];
    uint8_t from = FROM_BEACON;
    uint8_t code = 0;
    if (kind == BAND_LIST) {
        const beacon_list_rule list = beacon_rule_list_of(value, length, band_in_flash{});
        code = static_cast<uint8_t>(list.refusal);
        for (uint8_t i = 0; i < BEACON_LIST_MOST; ++i)
            bytes[i] = list.entries[i];
    } else if (setting == OFFSET && beacon_find_word(value, length, RANDOM_WORD) == 0) {
        // "random" keeps the offset, for when it is set off again.
        if (s != 0)
            s->offset_random = 1;
        return 0;
    } else if ((kind & LIST) != 0) {
        const list *l = list_of(kind);
        bytes[0] = beacon_find_word(value, length, list_words(l));
        if (bytes[0] == NO_SETTING)
            code = beacon_flash_byte(&l->refusal);
    } else if (kind == TEXT) {
        length = nul_length(value, length);
        // "gps" keeps the locator, for when it is set off again; a stored locator is judged
        // as one.
        if (s != 0 && setting == LOCATOR
            && beacon_find_word(value, length, SOURCE_WORDS) == BEACON_SOURCE_GPS) {
            s->locator_gps = 1;
            return 0;
        }
        while (length > 0 && value[length - 1] == ' ')
            --length;
        for (uint8_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = i < length && i < 7 ? static_cast<uint8_t>(wspr_rule_upper(value[i])) : 0;
        from = FROM_WSPR;
        code = text_refusal(setting, value, length, reinterpret_cast<char *>(bytes));
    } else {
        uint32_t n;
        if (!beacon_parse_number(value, length, kind == SIGNED, &n))
            code = BEACON_NUMBER;
        else {
            // The rules of wspr/, si5351/ and rules.h, on the value as stored (a signed one as
            // its bits). Every one of these rules refuses all from 32767 up, so a larger
            // value is cut to that before an int rule judges it, and on AVR fits an int.
            const int small = static_cast<int>(n > 32767 ? 32767 : n);
            if (setting == XTAL || setting == CORRECTION || setting == DRIVE) {
                from = FROM_SI5351;
                code = static_cast<uint8_t>(
                    setting == XTAL ? si5351_check_crystal(n)
                    : setting == DRIVE
                        ? si5351_rule_drive(small)
                        // Back from the bits without an out-of-range conversion.
                        : si5351_check_crystal_correction(n <= 0x7FFFFFFFu
                                                              ? static_cast<int32_t>(n)
                                                              : -static_cast<int32_t>(~n) - 1));
            } else if (setting == POWER || setting == OFFSET) {
                from = FROM_WSPR;
                code = static_cast<uint8_t>(setting == POWER ? wspr_check_power(small)
                                                             : wspr_check_audio_offset(small));
            } else {
                code = static_cast<uint8_t>(setting == EVERY      ? beacon_rule_every(small)
                                            : setting == HOLDOVER ? beacon_rule_holdover(small)
                                            : setting == PERCENT  ? beacon_rule_percent(small)
                                                                  : beacon_rule_settle(small));
            }
            for (uint8_t i = 0; i < 4; ++i, n >>= 8)
                bytes[i] = static_cast<uint8_t>(n);
        }
    }
    if (code != 0) {
        if (from == FROM_WSPR)
            return wspr_reason(static_cast<wspr_refusal>(code));
        if (from == FROM_SI5351)
            return si5351_reason(static_cast<si5351_refusal>(code));
        return beacon_reason(static_cast<beacon_refusal>(code));
    }
    if (s != 0) {
        uint8_t *field = reinterpret_cast<uint8_t *>(s) + beacon_flash_byte(&ROWS[setting][0]);
        const uint8_t size = kind & SIZE;
        for (uint8_t i = 0; i < size; ++i)
            field[beacon_byte_at(size, i)] = bytes[i];
        if (setting == LOCATOR)
            s->locator_gps = 0;
        if (setting == OFFSET)
            s->offset_random = 0;
    }
    return 0;
}

char *put_flash(char *text, const char *s)
{
    for (uint8_t c; (c = beacon_flash_byte(s)) != 0; ++s)
        *text++ = static_cast<char>(c);
    return text;
}

// Writes word index of words, or nothing when there is none; returns the end.
char *put_word(char *text, const char *words, uint8_t index)
{
    const char *s = beacon_word(words, index);
    if (s != 0)
        for (uint8_t c; (c = beacon_flash_byte(s)) != ' ' && c != 0; ++s)
            *text++ = static_cast<char>(c);
    return text;
}

// Writes word index of words into name, NUL-terminated; returns its length.
uint8_t copy_word(const char *words, uint8_t index, char *name)
{
    char *end = put_word(name, words, index);
    *end = '\0';
    return static_cast<uint8_t>(end - name);
}

// Writes the band list's entries apart by spaces, each band's name and ":F" for a filter F
// other than 0, and "?" for an entry that is no band: a second of the same band, one past the
// end or with its top bit set. At most eight names of up to six characters, the longest
// eight together 31, with their filters and spaces: 54 characters, VALUE_MOST.
enum : uint8_t { VALUE_MOST = 54 };
char *put_list(char *p, const uint8_t entries[BEACON_LIST_MOST])
{
    bool ended = false;
    // The bands of the entries before, one bit each.
    uint16_t seen = 0;
    for (uint8_t i = 0; i < BEACON_LIST_MOST; ++i) {
        const uint8_t e = entries[i];
        if (e == BEACON_LIST_END) {
            ended = true;
            continue;
        }
        const uint16_t band_bit = static_cast<uint16_t>(1u << beacon_entry_band(e));
        const bool no_band = ended || (e & 0x80) != 0 || (seen & band_bit) != 0;
        seen |= band_bit;
        if (i != 0)
            *p++ = ' ';
        if (no_band) {
            *p++ = '?';
            continue;
        }
        p = put_word(p, beacon_band_words(), beacon_entry_band(e));
        if (beacon_entry_filter(e) != 0) {
            *p++ = ':';
            *p++ = static_cast<char>('0' + beacon_entry_filter(e));
        }
    }
    return p;
}

// Writes setting's value as *s holds it, the text that apply takes back to the same value
// (the locator's and the offset's own, whether or not they are "gps" and "random"), at most
// VALUE_MOST characters; returns the end.
char *put_value(char *p, const beacon_settings *s, uint8_t setting)
{
    const uint8_t kind = beacon_flash_byte(&ROWS[setting][1]);
    const uint8_t *field =
        reinterpret_cast<const uint8_t *>(s) + beacon_flash_byte(&ROWS[setting][0]);
    if (kind == BAND_LIST)
        return put_list(p, field);
    if ((kind & LIST) != 0) {
        char *end = put_word(p, list_words(list_of(kind)), *field);
        if (end == p)
            *end++ = '?';
        return end;
    }
    if (kind == TEXT) {
        for (uint8_t i = 0; i < 7 && field[i] != '\0'; ++i)
            *p++ = static_cast<char>(field[i]);
        return p;
    }
    const uint8_t size = kind & SIZE;
    uint32_t n = 0;
    for (uint8_t i = size; i-- > 0;)
        n = n << 8 | field[beacon_byte_at(size, i)];
    if (kind == SIGNED && n > 0x7FFFFFFFu) {
        *p++ = '-';
        n = 0u - n;
    }
    // The digits come least significant first, and are written back from the end, once
    // their count is known.
    char *end = p + 1;
    for (uint32_t m = n; m >= 10; m /= 10)
        ++end;
    p = end;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return end;
}

}  // namespace

uint8_t beacon_find_word(const char *text, uint8_t length, const char *words)
{
    uint8_t i = 0;
    for (uint8_t c = beacon_flash_byte(words); c == ' '; ++i) {
        // The word matches while each of its characters is text's next; text's bytes are
        // compared only with a word's, which holds no space and no NUL.
        uint8_t at = 0;
        bool same = true;
        while ((c = beacon_flash_byte(++words)) != ' ' && c != 0) {
            same = same && at < length && static_cast<uint8_t>(text[at]) == c;
            ++at;
        }
        if (same && at == length)
            return i;
    }
    return 0xFF;
}

const char *beacon_word(const char *words, uint8_t index)
{
    for (uint8_t c; (c = beacon_flash_byte(words)) != 0;) {
        ++words;
        if (c == ' ' && index-- == 0)
            return words;
    }
    return 0;
}

// The cut at 10^9 is above every number a setting takes and keeps all in an int32_t.
bool beacon_parse_number(const char *text, uint8_t length, bool sign, uint32_t *value)
{
    bool negative = false;
    if (sign && length > 0) {
        negative = text[0] == '-';
        if (negative || text[0] == '+') {
            ++text;
            --length;
        }
    }
    if (length == 0)
        return false;
    uint32_t n = 0;
    for (const char *end = text + length; text != end; ++text) {
        const uint8_t digit = static_cast<uint8_t>(*text - '0');
        if (digit > 9)
            return false;
        n = n < 100000000u ? n * 10 + digit : 1000000000u;
    }
    if (negative)
        n = 0u - n;
    *value = n;
    return true;
}

int8_t beacon_band_find(const char *name, uint8_t length)
{
    return static_cast<int8_t>(beacon_find_word(name, length, beacon_band_words()));
}

uint8_t beacon_band_name(uint8_t band, char name[BEACON_BAND_NAME_SIZE])
{
    return copy_word(beacon_band_words(), band, name);
}

uint8_t beacon_setting_name(uint8_t setting, char name[BEACON_SETTING_NAME_SIZE])
{
    return copy_word(beacon_setting_words(), setting, name);
}

uint32_t beacon_band_dial(uint8_t band)
{
    if (band >= BEACON_BAND_COUNT)
        return 0;
#ifdef __AVR__
    return pgm_read_dword(&DIALS[band]);
#else
    return DIALS[band];
#endif
}

// No tone plan is checked: every setting that these rules accept plans. The crystal, 25 to
// 27 MHz within 100 ppm, and the tones, 136 kHz to 144.49 MHz, keep R, the multisynth divide
// and each PLL ratio (VCO 600 to 900 MHz over the crystal, about 22 to 36) well inside the
// chip's ranges; the host tests plan every band, offset and corner crystal to show it.
struct beacon_refused beacon_set(struct beacon_settings *settings, const char *name,
                                 uint8_t name_length, const char *value, uint8_t value_length)
{
    beacon_refused refused;
    refused.setting = beacon_find_word(name, name_length, beacon_setting_words());
    if (refused.setting == NO_SETTING && beacon_find_word(name, name_length, BAND_WORD) == 0)
        refused.setting = BANDS;
    if (refused.setting == NO_SETTING)
        refused.reason = beacon_reason(BEACON_SETTING);
    else if (value_length == 0)
        refused.reason = beacon_reason(BEACON_VALUE_MISSING);
    else
        refused.reason = apply(settings, refused.setting, value, value_length);
    return refused;
}

// Each setting is judged as its value would be when set, written as show writes it: the
// same rules, and no second copy of them.
struct beacon_refused beacon_check(const struct beacon_settings *s)
{
    beacon_refused refused;
    for (refused.setting = 0; refused.setting < BEACON_SETTING_COUNT; ++refused.setting) {
        char value[VALUE_MOST];
        refused.reason = apply(
            0, refused.setting, value,
            static_cast<uint8_t>(put_value(value, s, refused.setting) - value));
        if (refused.reason == 0
            && ((refused.setting == LOCATOR && s->locator_gps > 1)
                || (refused.setting == OFFSET && s->offset_random > 1)))
            refused.reason = beacon_reason(BEACON_SWITCH);
        if (refused.reason != 0)
            return refused;
    }
    refused.setting = NO_SETTING;
    return refused;
}

// No line is longer than 64 characters ("set bands " and a list of 54), so nothing bounds the
// writes.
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
    p = put_word(p, beacon_setting_words(), setting);
    *p++ = ' ';
    if (setting == LOCATOR && s->locator_gps == 1)
        p = put_word(p, SOURCE_WORDS, BEACON_SOURCE_GPS);
    else if (setting == OFFSET && s->offset_random == 1)
        p = put_word(p, RANDOM_WORD, 0);
    else
        p = put_value(p, s, setting);
    return static_cast<uint8_t>(p - text);
}

const char beacon_unfiltered_note[] BEACON_PROGMEM =
    " has no filter: its harmonics go out unfiltered";

uint8_t beacon_list_unfiltered(const struct beacon_settings *s)
{
    uint8_t filtered = 0;
    uint8_t bare = BEACON_LIST_END;  // the first entry of filter 0
    for (uint8_t i = 0; i < BEACON_LIST_MOST && s->bands[i] != BEACON_LIST_END; ++i) {
        const uint8_t e = s->bands[i];
        if (beacon_entry_filter(e) != 0)
            filtered = 1;
        else if (bare == BEACON_LIST_END)
            bare = e;  // of filter 0, the entry is the band's index
    }
    return filtered ? bare : static_cast<uint8_t>(BEACON_LIST_END);
}

// The reasons as one string, each ended by its NUL: reason k is the text after the k-th
// NUL, and the first byte is the NUL before reason 1 and the "" of BEACON_ACCEPTED. A string
// of its own, not a literal or a table of pointers, so that on AVR all of it sits in program
// memory: a literal would be copied into RAM at start-up there.
#define BEACON_REASON_TEXT(code, reason) reason "\0"
static const char REASONS[] BEACON_PROGMEM = "\0" BEACON_REFUSALS(BEACON_REASON_TEXT);
#define BEACON_REASON_ONE(code, reason) +1
static const unsigned REFUSAL_COUNT = 0 BEACON_REFUSALS(BEACON_REASON_ONE);
#undef BEACON_REASON_ONE
#undef BEACON_REASON_TEXT

// Kept out of line: its callers are many.
__attribute__((noinline)) const char *beacon_reason(enum beacon_refusal refusal)
{
    const char *p = REASONS;
    if (static_cast<unsigned>(refusal) > REFUSAL_COUNT)
        return p;
    for (uint8_t k = static_cast<uint8_t>(refusal); k != 0; ++p)
        if (beacon_flash_byte(p) == 0)
            --k;
    return p;
}
