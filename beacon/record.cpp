#include "internal.h"

#include <stddef.h>

// The record, BEACON_RECORD_SIZE bytes; numbers little-endian but the CRC:
//
//   offset  size  field
//        0     1  layout version, BEACON_RECORD_VERSION
//        1     2  sequence number
//        3     7  call, as in the struct, NUL-terminated
//       10     7  locator, as in the struct, NUL-terminated
//       17     1  locator_gps
//       18     1  power
//       19     8  bands, in order, BEACON_LIST_END after the last
//       27     1  hopping
//       28     1  percent
//       29     2  offset
//       31     1  offset_random
//       32     1  every
//       33     1  source
//       34     1  holdover
//       35     1  calibrate
//       36     4  xtal_hz
//       40     4  correction_ppb, two's complement
//       44     1  drive_ma
//       45     1  filters
//       46     2  settle_ms
//       48     2  CRC-16/CCITT-FALSE of bytes 0-47, high byte first
//
// Layout 1, of a beacon of one band, is read as damaged: its settings come back from a kept
// show, whose "set band" lines this layout's console takes.
//
// The CRC catches every change of up to 16 bits in a row, so that any one byte written
// wrongly, or left half-written by a power cut, makes the record damaged.

namespace {

enum { SEQUENCE = 1, FIELDS_AT = 3, CRC = 48 };

// The settings' fields in the record's order: each one's offsetof in beacon_settings and its
// size. The record holds a number's bytes least significant first, as AVR and a
// little-endian host hold them in memory.
constexpr uint8_t FIELDS[][2] BEACON_PROGMEM = {
    {offsetof(beacon_settings, call), 7},
    {offsetof(beacon_settings, locator), 7},
    {offsetof(beacon_settings, locator_gps), 1},
    {offsetof(beacon_settings, power), 1},
    {offsetof(beacon_settings, bands), BEACON_LIST_MOST},
    {offsetof(beacon_settings, hopping), 1},
    {offsetof(beacon_settings, percent), 1},
    {offsetof(beacon_settings, offset), 2},
    {offsetof(beacon_settings, offset_random), 1},
    {offsetof(beacon_settings, every), 1},
    {offsetof(beacon_settings, source), 1},
    {offsetof(beacon_settings, holdover), 1},
    {offsetof(beacon_settings, calibrate), 1},
    {offsetof(beacon_settings, xtal_hz), 4},
    {offsetof(beacon_settings, correction_ppb), 4},
    {offsetof(beacon_settings, drive_ma), 1},
    {offsetof(beacon_settings, filters), 1},
    {offsetof(beacon_settings, settle_ms), 2},
};
static_assert(CRC + 2 == BEACON_RECORD_SIZE, "the layout fills the record");

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool BIG_ENDIAN_HOST = true;
#else
constexpr bool BIG_ENDIAN_HOST = false;
#endif

// Whether the fields from FIELDS[f] on sit in the settings one after another from offset at
// to the end of the last, with no padding between them.
constexpr bool fields_run_from(unsigned f, unsigned at)
{
    return f == sizeof FIELDS / sizeof FIELDS[0]
               ? at == CRC - FIELDS_AT
               : FIELDS[f][0] == at && fields_run_from(f + 1, at + FIELDS[f][1]);
}

// On AVR, and any little-endian machine that pads the settings nowhere, the record's fields
// are the settings' bytes as they are, and one copy moves them.
constexpr bool ONE_RUN = !BIG_ENDIAN_HOST && fields_run_from(0, 0);

// Copies the fields from the settings' bytes into the record's when to_record, else from
// the record's into the settings': the one loop for both ways keeps them alike. Left to the
// compiler to inline: where the fields are one run, as on AVR, each copy is smaller than a
// call.
void move_fields(const uint8_t *from, uint8_t *to, bool to_record)
{
    if (ONE_RUN) {
        if (to_record)
            to += FIELDS_AT;
        else
            from += FIELDS_AT;
        for (uint8_t i = 0; i < CRC - FIELDS_AT; ++i)
            to[i] = from[i];
        return;
    }
    uint8_t at = FIELDS_AT;
    for (uint8_t f = 0; f < sizeof FIELDS / sizeof FIELDS[0]; ++f) {
        const uint8_t field = beacon_flash_byte(&FIELDS[f][0]);
        const uint8_t size = beacon_flash_byte(&FIELDS[f][1]);
        for (uint8_t i = 0; i < size; ++i, ++at) {
            const uint8_t in_settings = static_cast<uint8_t>(field + beacon_byte_at(size, i));
            if (to_record)
                to[at] = from[in_settings];
            else
                to[in_settings] = from[at];
        }
    }
}

uint16_t sequence_of(const uint8_t *record)
{
    return static_cast<uint16_t>(record[SEQUENCE] | record[SEQUENCE + 1] << 8);
}

// beacon_record_read's state of a copy, its settings read into *s, the caller's scratch,
// whatever the state: so that a caller with a scratch of its own keeps no second one on the
// stack.
beacon_record read_into(const uint8_t *record, beacon_settings *s)
{
    uint8_t erased = 0;
    while (erased < BEACON_RECORD_SIZE && record[erased] == BEACON_RECORD_ERASED)
        ++erased;
    if (erased == BEACON_RECORD_SIZE)
        return BEACON_RECORD_EMPTY;
    const uint16_t stored = static_cast<uint16_t>(record[CRC] << 8 | record[CRC + 1]);
    if (record[0] != BEACON_RECORD_VERSION || beacon_crc16(record, CRC) != stored)
        return BEACON_RECORD_DAMAGED;
    move_fields(record, reinterpret_cast<uint8_t *>(s), false);
    return beacon_check(s).reason != 0 ? BEACON_RECORD_DAMAGED : BEACON_RECORD_VALID;
}

// Which copy a start uses, 1 or 2, or 0 for neither, by what each holds: the one whose
// sequence number is ahead modulo 2^16, copy 1 of two alike. Fills state.
uint8_t find_newest(const uint8_t *copy1, const uint8_t *copy2, beacon_record state[2])
{
    beacon_settings scratch;
    uint8_t copy = 0;
    for (uint8_t k = 0; k < 2; ++k) {
        state[k] = read_into(k == 0 ? copy1 : copy2, &scratch);
        if (state[k] == BEACON_RECORD_VALID
            && (copy == 0 || static_cast<int16_t>(sequence_of(copy2) - sequence_of(copy1)) > 0))
            copy = static_cast<uint8_t>(k + 1);
    }
    return copy;
}

}  // namespace

// Polynomial 0x1021, initial value 0xFFFF, bits taken most significant first, nothing
// reflected and no final XOR.
uint16_t beacon_crc16(const uint8_t *bytes, uint8_t count)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (uint8_t bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (top)
                crc ^= 0x1021;
        }
    }
    return crc;
}

void beacon_record_write(const struct beacon_settings *s, uint16_t sequence,
                         uint8_t record[BEACON_RECORD_SIZE])
{
    record[0] = BEACON_RECORD_VERSION;
    record[SEQUENCE] = static_cast<uint8_t>(sequence);
    record[SEQUENCE + 1] = static_cast<uint8_t>(sequence >> 8);
    move_fields(reinterpret_cast<const uint8_t *>(s), record, true);
    const uint16_t crc = beacon_crc16(record, CRC);
    record[CRC] = static_cast<uint8_t>(crc >> 8);
    record[CRC + 1] = static_cast<uint8_t>(crc);
}

enum beacon_record beacon_record_read(const uint8_t record[BEACON_RECORD_SIZE],
                                      struct beacon_settings *settings, uint16_t *sequence)
{
    beacon_settings s;
    const beacon_record state = read_into(record, &s);
    if (state == BEACON_RECORD_VALID) {
        *settings = s;
        *sequence = sequence_of(record);
    }
    return state;
}

struct beacon_loaded beacon_record_load(const uint8_t copy1[BEACON_RECORD_SIZE],
                                        const uint8_t copy2[BEACON_RECORD_SIZE],
                                        struct beacon_settings *settings)
{
    beacon_loaded loaded;
    loaded.copy = find_newest(copy1, copy2, loaded.state);
    // Read again, now straight into *settings, as the copy is valid: one scratch copy of the
    // settings is enough that way.
    if (loaded.copy != 0)
        read_into(loaded.copy == 1 ? copy1 : copy2, settings);
    return loaded;
}

uint8_t beacon_save_target(const uint8_t copy1[BEACON_RECORD_SIZE],
                           const uint8_t copy2[BEACON_RECORD_SIZE],
                           const struct beacon_settings *settings,
                           uint8_t record[BEACON_RECORD_SIZE])
{
    beacon_record state[2];
    const uint8_t copy = find_newest(copy1, copy2, state);
    // A valid copy's sequence number is its bytes 1-2, as read; both copies are read before
    // record, which may be one of them, is written.
    const uint16_t sequence = copy == 0 ? 0 : sequence_of(copy == 1 ? copy1 : copy2);
    beacon_record_write(settings, static_cast<uint16_t>(sequence + 1), record);
    return copy == 1 ? 2 : 1;
}

uint8_t beacon_save_step(const uint8_t copy[BEACON_RECORD_SIZE],
                         const uint8_t record[BEACON_RECORD_SIZE], uint8_t *offset,
                         uint8_t *value)
{
    // While any byte past the version differs, the copy must not read as valid: its version
    // byte is erased first, and written back only once all the rest holds the record.
    uint8_t i = 1;
    while (i < BEACON_RECORD_SIZE && copy[i] == record[i])
        ++i;
    if (i == BEACON_RECORD_SIZE) {
        if (copy[0] == record[0])
            return 0;
        i = 0;
    } else if (copy[0] != BEACON_RECORD_ERASED) {
        *offset = 0;
        *value = BEACON_RECORD_ERASED;
        return 1;
    }
    *offset = i;
    *value = record[i];
    return 1;
}
