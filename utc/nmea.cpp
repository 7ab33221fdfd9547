#include "utc.h"

#include <stddef.h>

static_assert(sizeof(utc_nmea_reader) <= 48, "the reader keeps to 48 bytes");
static_assert(offsetof(struct utc_rmc, longitude) == offsetof(struct utc_rmc, latitude) + 4, "the position is two adjacent coordinates");

// One degree and one minute of arc in the units of struct utc_rmc, 1/100000 arc-minute.
static const uint32_t DEGREE = 6000000;
static const uint32_t MINUTE = 100000;

// The fields of RMC that are read, by their index after the address; the others (speed,
// course, magnetic variation, navigational status) are skipped.
enum {
    FIELD_ADDRESS = 0,
    FIELD_TIME = 1,
    FIELD_STATUS = 2,
    FIELD_LATITUDE = 3,
    FIELD_NORTH_SOUTH = 4,
    FIELD_LONGITUDE = 5,
    FIELD_EAST_WEST = 6,
    FIELD_DATE = 9,
    FIELD_MODE = 12  // NMEA 2.3 and later
};

// reader->found: what the sentence's fields have given so far. (The flags of the reader and
// of the field have the bits that avr-gcc tests in the fewest instructions.)
enum {
    FOUND_RMC = 1 << 0,  // the address is a talker's RMC, as far as it has been read
    FOUND_ACTIVE = 1 << 7,
    FOUND_MODE_NONE = 1 << 3,  // mode N, data not valid
    FOUND_TIME = 1 << 5,
    FOUND_DATE = 1 << 6,
    // A coordinate and the hemisphere after it: reader->position[0] or [1] holds it, signed.
    FOUND_LATITUDE = 1 << 4,
    FOUND_LONGITUDE = 1 << 2
};

// reader->scan: what the field's characters showed besides its digits.
enum {
    SCAN_POINT = 1 << 4,
    SCAN_BAD = 1 << 7,      // a character the field cannot hold, or a digit too many
    SCAN_DECIMAL = 1 << 3,  // a decimal that is not 0,
    SCAN_DROPPED = 1 << 0,  // and one past the fifth
    // Kept for the hemisphere's field after a coordinate's, with SCAN_DROPPED: the coordinate
    // is reader->position[0] or [1], its magnitude.
    SCAN_COORDINATE = 1 << 6
};

// reader->stage: where the sentence is. After the '*' it counts the checksum's hex digits; a
// third character, or one that is not a hex digit, leaves a sentence that cannot end well.
enum {
    STAGE_BODY = 0,
    STAGE_STAR = 1,
    STAGE_CHECKSUM = 3,  // two hex digits read
    STAGE_NO_END = 4,
    STAGE_CR = 0x80      // with the stage: a carriage return, which only a line feed may follow
};

void utc_nmea_init(struct utc_nmea_reader *reader)
{
    *reader = utc_nmea_reader();
}

// Where a field's first digit before the point goes: the digits of a numeric field are taken
// two by two into pairs[], aligned to the right so that the last pair holds the seconds, the
// minutes of arc or the year, and the first the hours or the day, or with the second the
// degrees. Digit place p goes to pairs[p / 2], and places 0 to 5 hold hhmmss, ddmmyy, dddmm
// from 1 and ddmm from 2. Fields that are not read as numbers start at TEXT and count their
// characters on from there. (Not a switch, which avr-gcc may make a table in RAM.)
enum { ALL_PLACES = 6, TEXT = 7 };
static uint8_t first_place(uint8_t field)
{
    if (field == FIELD_LATITUDE)
        return 2;
    if (field == FIELD_LONGITUDE)
        return 1;
    return field == FIELD_TIME || field == FIELD_DATE ? 0 : TEXT;
}

// A character of a field, the address's included, of a sentence that may be an RMC.
static void read_character(struct utc_nmea_reader *reader, uint8_t c)
{
    const uint8_t place = reader->place;
    if (place >= TEXT) {
        const uint8_t at = static_cast<uint8_t>(place + 1 - TEXT);
        reader->place = static_cast<uint8_t>(place + 1);
        // Its last character: its letter, if it is its only one.
        reader->letter = c;
        if (reader->field == FIELD_ADDRESS) {
            // A talker is two letters, and P starts a proprietary address instead ($PGRMC
            // is one); then RMC.
            const uint8_t next = at == 3 ? 'R' : at == 4 ? 'M' : at == 5 ? 'C' : 0;
            if (at <= 2 ? static_cast<uint8_t>(c - 'A') > 'Z' - 'A' || (at == 1 && c == 'P') : c != next)
                reader->found &= static_cast<uint8_t>(~FOUND_RMC);
        }
        return;
    }
    const uint8_t digit = static_cast<uint8_t>(c - '0');
    uint8_t scan = reader->scan;
    if (digit > 9) {
        if (c == '.' && !(scan & SCAN_POINT))
            scan |= SCAN_POINT;
        else
            scan |= SCAN_BAD;
    } else if (!(scan & SCAN_POINT)) {
        if (place == ALL_PLACES) {
            scan |= SCAN_BAD;
        } else {
            uint8_t *pair = &reader->pairs[place >> 1];
            *pair = static_cast<uint8_t>(*pair * 10 + digit);
            reader->place = static_cast<uint8_t>(place + 1);
        }
    } else if (reader->decimals < 5) {
        reader->fraction = reader->fraction * 10 + digit;
        ++reader->decimals;
        if (digit != 0)
            scan |= SCAN_DECIMAL;
    } else if (digit != 0) {
        scan |= SCAN_DECIMAL | SCAN_DROPPED;
    }
    reader->scan = scan;
}

// The field as a coordinate of at most limit degrees with minutes below 60, in units of
// struct utc_rmc, to position[c]; false for a field that is none.
static bool read_coordinate(struct utc_nmea_reader *reader, uint8_t c)
{
    const uint8_t limit = c ? 180 : 90;
    const uint16_t degrees = static_cast<uint16_t>(reader->pairs[0] * 100 + reader->pairs[1]);
    const uint8_t minutes = reader->pairs[2];
    // At the limit, minutes, decimals or dropped digits that are not 0 make it beyond.
    if (minutes >= 60 || degrees > limit || (degrees == limit && (minutes != 0 || (reader->scan & SCAN_DECIMAL))))
        return false;
    uint32_t fraction = reader->fraction;
    for (uint8_t d = reader->decimals; d < 5; ++d)
        fraction *= 10;
    reader->position[c] = static_cast<int32_t>(static_cast<uint16_t>(degrees * 60 + minutes) * MINUTE + fraction);
    return true;
}

// The letters that a field of one letter may hold and what each says: the hemispheres of
// the coordinates, positive and negative, and the status and mode.
static void read_letter(struct utc_nmea_reader *reader, uint8_t letter)
{
    const uint8_t field = reader->field;
    if (field == FIELD_STATUS && letter == 'A') {
        reader->found |= FOUND_ACTIVE;
    } else if (field == FIELD_MODE && letter == 'N') {
        reader->found |= FOUND_MODE_NONE;
    } else if (reader->scan & SCAN_COORDINATE) {
        // The hemisphere after a coordinate, in field 4 or 6. South and west negative, and
        // rounded down, further from 0 there, when digits that are not all 0 were dropped:
        // -(magnitude + 1) is ~magnitude.
        const uint8_t c = (field >> 1) & 1;
        const uint8_t negative = c ? 'W' : 'S', positive = c ? 'E' : 'N';
        int32_t *position = &reader->position[c];
        if (letter == negative)
            *position = ~*position + ((reader->scan & SCAN_DROPPED) ? 0 : 1);
        else if (letter != positive)
            return;
        reader->found |= c ? FOUND_LONGITUDE : FOUND_LATITUDE;
    }
}

static void end_field(struct utc_nmea_reader *reader)
{
    const uint8_t field = reader->field, scan = reader->scan;
    const uint8_t *pairs = reader->pairs;
    // A numeric field must have all its digits before the point, and nothing it cannot hold:
    // SCAN_BAD is a bit that no place has.
    const bool number = (reader->place | (scan & SCAN_BAD)) == ALL_PLACES;
    uint8_t keep = 0;
    if (!(reader->found & FOUND_RMC)) {
    } else if (field == FIELD_ADDRESS) {
        if (reader->place != TEXT + 5)
            reader->found &= static_cast<uint8_t>(~FOUND_RMC);
    } else if (field == FIELD_TIME || field == FIELD_DATE) {
        // hhmmss, with a fraction of a second that must be 0, and ddmmyy with no point: their
        // values are checked with the whole time.
        const bool time = field == FIELD_TIME;
        if (number && !(scan & (time ? SCAN_DECIMAL : SCAN_POINT))) {
            struct utc_time *t = &reader->time;
            if (time) {
                t->hour = pairs[0];
                t->minute = pairs[1];
                t->second = pairs[2];
            } else {
                t->day = pairs[0];
                t->month = pairs[1];
                t->year = static_cast<uint16_t>(2000 + pairs[2]);
            }
            reader->found |= time ? FOUND_TIME : FOUND_DATE;
        }
    } else if (field == FIELD_LATITUDE || field == FIELD_LONGITUDE) {
        if (number && read_coordinate(reader, field >> 2))
            keep = static_cast<uint8_t>(SCAN_COORDINATE | (scan & SCAN_DROPPED));
    } else if (reader->place == TEXT + 1) {
        read_letter(reader, reader->letter);
    }
    reader->fraction = 0;
    reader->pairs[0] = reader->pairs[1] = reader->pairs[2] = 0;
    reader->decimals = 0;
    reader->scan = keep;
    // The next field, if any.
    if (field != 255)
        reader->field = static_cast<uint8_t>(field + 1);
    reader->place = first_place(reader->field);
}

static void give_rmc(const struct utc_nmea_reader *reader, struct utc_rmc *rmc)
{
    const uint8_t found = reader->found;
    rmc->valid = (found & (FOUND_ACTIVE | FOUND_MODE_NONE)) == FOUND_ACTIVE;
    const bool has_time = (found & (FOUND_TIME | FOUND_DATE)) == (FOUND_TIME | FOUND_DATE) && utc_check_time(&reader->time) == UTC_ACCEPTED;
    rmc->has_time = has_time;
    rmc->second = has_time ? utc_seconds(&reader->time) : 0;
    const bool has_position = (found & (FOUND_LATITUDE | FOUND_LONGITUDE)) == (FOUND_LATITUDE | FOUND_LONGITUDE);
    rmc->has_position = has_position;
    // Latitude and longitude, byte by byte: adjacent in both structs, in the same order. One
    // loop, which an 8-bit core does in less code than a copy of each.
    const uint8_t *from = reinterpret_cast<const uint8_t *>(reader->position);
    uint8_t *to = reinterpret_cast<uint8_t *>(rmc) + offsetof(struct utc_rmc, latitude);
    for (uint8_t i = 0; i < sizeof reader->position; ++i)
        to[i] = has_position ? from[i] : 0;
}

// The sentence's end, at a stage of it with the carriage return left out.
static enum utc_nmea end_sentence(const struct utc_nmea_reader *reader, uint8_t stage, struct utc_rmc *rmc)
{
    if (stage == STAGE_BODY)
        return UTC_NMEA_CHECKSUM;
    if (stage != STAGE_CHECKSUM)
        return UTC_NMEA_GARBLED;
    if (reader->given != reader->sum)
        return UTC_NMEA_CHECKSUM;
    if (!(reader->found & FOUND_RMC))
        return UTC_NMEA_OTHER;
    give_rmc(reader, rmc);
    return UTC_NMEA_RMC;
}

// The value of a hex digit of either case, or 16 for any other character.
static uint8_t hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    c = static_cast<uint8_t>(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return 16;
}

enum utc_nmea utc_nmea_feed(struct utc_nmea_reader *reader, uint8_t byte, struct utc_rmc *rmc)
{
    const uint8_t length = reader->length;
    if (byte == '$') {
        utc_nmea_init(reader);
        reader->length = 1;
        reader->found = FOUND_RMC;
        reader->place = TEXT;
        return length != 0 ? UTC_NMEA_GARBLED : UTC_NMEA_NONE;
    }
    if (length == 0)
        return UTC_NMEA_NONE;
    // The length counts the line feed too. A sentence cut off is dropped: the bytes up to the
    // next '$' are ignored.
    uint8_t stage = reader->stage;
    reader->length = 0;
    if (length == UTC_NMEA_MAX_LENGTH)
        return UTC_NMEA_GARBLED;
    if (byte == '\n')
        return end_sentence(reader, stage & static_cast<uint8_t>(~STAGE_CR), rmc);
    if ((stage & STAGE_CR) || (static_cast<uint8_t>(byte - ' ') > '~' - ' ' && byte != '\r'))
        return UTC_NMEA_GARBLED;
    reader->length = static_cast<uint8_t>(length + 1);
    if (byte == '\r') {
        stage |= STAGE_CR;
    } else if (stage != STAGE_BODY) {
        const uint8_t value = hex_value(byte);
        if (value < 16 && stage < STAGE_CHECKSUM) {
            reader->given = static_cast<uint8_t>(reader->given << 4 | value);
            ++stage;
        } else {
            stage = STAGE_NO_END;
        }
    } else if (byte == '*' || byte == ',') {
        // The '*' ends the fields, and is no part of the sum.
        if (byte == '*')
            stage = STAGE_STAR;
        else
            reader->sum ^= byte;
        end_field(reader);
    } else {
        reader->sum ^= byte;
        if (reader->found & FOUND_RMC)
            read_character(reader, byte);
    }
    reader->stage = stage;
    return UTC_NMEA_NONE;
}

// The cell of a coordinate taken as at least -limit and below limit, counted from -limit in
// cells of unit: one function for the row and the column. The sum is unsigned, as 360 degrees
// exceed an int32_t.
static uint8_t cell(int32_t value, int32_t limit, uint32_t unit)
{
    if (value < -limit)
        value = -limit;
    else if (value >= limit)
        value = limit - 1;
    return static_cast<uint8_t>((static_cast<uint32_t>(value) + static_cast<uint32_t>(limit)) / unit);
}

void utc_square(int32_t latitude, int32_t longitude, char square[4])
{
    const int32_t lat_limit = static_cast<int32_t>(90 * DEGREE), lon_limit = 2 * lat_limit;
    // The pole itself is in the row below it, as the last unit of latitude is; 180 degrees E
    // is 180 degrees W.
    const uint8_t row = cell(latitude, lat_limit, DEGREE);
    const uint8_t column = cell(longitude >= lon_limit ? -lon_limit : longitude, lon_limit, 2 * DEGREE);
    square[0] = static_cast<char>('A' + column / 10);
    square[1] = static_cast<char>('A' + row / 10);
    square[2] = static_cast<char>('0' + column % 10);
    square[3] = static_cast<char>('0' + row % 10);
}
