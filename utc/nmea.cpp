#include "utc.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

static_assert(sizeof(utc_nmea_reader) <= 48, "the reader keeps to 48 bytes");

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

// reader->found: what the sentence's fields have given so far.
enum {
    FOUND_RMC = 1 << 0,  // the address is a talker's RMC, as far as it has been read
    FOUND_ACTIVE = 1 << 1,
    FOUND_MODE_NONE = 1 << 2,  // mode N, data not valid
    FOUND_TIME = 1 << 3,
    FOUND_DATE = 1 << 4,
    FOUND_LATITUDE = 1 << 5,
    FOUND_NORTH_SOUTH = 1 << 6,
    FOUND_LONGITUDE = 1 << 7,
    FOUND_EAST_WEST = 1 << 8,
    FOUND_SOUTH = 1 << 9,
    FOUND_WEST = 1 << 10,
    // Digits past the fifth decimal were dropped and not all were 0.
    FOUND_LATITUDE_DROPPED = 1 << 11,
    FOUND_LONGITUDE_DROPPED = 1 << 12,
    FOUND_POSITION = FOUND_LATITUDE | FOUND_NORTH_SOUTH | FOUND_LONGITUDE | FOUND_EAST_WEST
};

// The fields of one letter that are read: a field, a letter it may hold, and what that
// letter says.
struct letter_field {
    uint8_t field;
    uint8_t letter;
    uint16_t found;
};
static const letter_field LETTER_FIELDS[] UTC_PROGMEM = {
    {FIELD_STATUS, 'A', FOUND_ACTIVE},
    {FIELD_NORTH_SOUTH, 'N', FOUND_NORTH_SOUTH},
    {FIELD_NORTH_SOUTH, 'S', FOUND_NORTH_SOUTH | FOUND_SOUTH},
    {FIELD_EAST_WEST, 'E', FOUND_EAST_WEST},
    {FIELD_EAST_WEST, 'W', FOUND_EAST_WEST | FOUND_WEST},
    {FIELD_MODE, 'N', FOUND_MODE_NONE},
};

// reader->scan: what the field's characters showed besides its digits.
enum {
    SCAN_POINT = 1 << 0,
    SCAN_BAD = 1 << 1,     // a character the field cannot hold, or a digit too many
    SCAN_DROPPED = 1 << 2  // a digit past the fifth decimal that is not 0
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

// The digits before the point that a numeric field has: hhmmss, ddmm, dddmm, ddmmyy; 0 for
// a field that is not read as a number. (Not a switch, which avr-gcc may make a table in RAM.)
static uint8_t width_of(uint8_t field)
{
    if (field == FIELD_TIME || field == FIELD_DATE)
        return 6;
    if (field == FIELD_LATITUDE)
        return 4;
    return field == FIELD_LONGITUDE ? 5 : 0;
}

// A digit, point or other character of a numeric field. The digits before the point are
// taken two by two into pairs[], aligned to the right so that the last pair holds the
// seconds, the minutes of arc or the year, and the first the hours or the day, or with the
// second the degrees.
static void read_number(struct utc_nmea_reader *reader, uint8_t width, uint8_t c)
{
    const uint8_t digit = static_cast<uint8_t>(c - '0');
    if (digit <= 9 && !(reader->scan & SCAN_POINT)) {
        if (reader->digits == width) {
            reader->scan |= SCAN_BAD;
            return;
        }
        uint8_t *pair = &reader->pairs[(reader->digits + 6 - width) >> 1];
        *pair = static_cast<uint8_t>(*pair * 10 + digit);
        ++reader->digits;
    } else if (digit <= 9) {
        if (reader->decimals < 5) {
            reader->fraction = reader->fraction * 10 + digit;
            ++reader->decimals;
        } else if (digit != 0) {
            reader->scan |= SCAN_DROPPED;
        }
    } else if (c == '.' && !(reader->scan & SCAN_POINT)) {
        reader->scan |= SCAN_POINT;
    } else {
        reader->scan |= SCAN_BAD;
    }
}

static void read_character(struct utc_nmea_reader *reader, uint8_t c)
{
    const uint8_t at = ++reader->at;
    if (reader->field == FIELD_ADDRESS) {
        // A talker is two letters, and P starts a proprietary address instead ($PGRMC is
        // one); then RMC.
        const bool upper = c >= 'A' && c <= 'Z';
        const bool fits = at <= 2 ? upper && !(at == 1 && c == 'P')
                                  : (at == 3 && c == 'R') || (at == 4 && c == 'M') || (at == 5 && c == 'C');
        if (!fits)
            reader->found &= static_cast<uint16_t>(~FOUND_RMC);
        return;
    }
    const uint8_t width = width_of(reader->field);
    if (width != 0)
        read_number(reader, width, c);
    else if (at == 1)
        reader->letter = c;
}

// What the field says if it is one of the letters of LETTER_FIELDS.
static uint16_t letter_found(const struct utc_nmea_reader *reader)
{
    uint16_t found = 0;
    for (uint8_t i = 0; i < sizeof LETTER_FIELDS / sizeof LETTER_FIELDS[0]; ++i) {
        letter_field f;
#ifdef __AVR__
        memcpy_P(&f, &LETTER_FIELDS[i], sizeof f);
#else
        f = LETTER_FIELDS[i];
#endif
        if (reader->at == 1 && f.field == reader->field && f.letter == reader->letter)
            found = f.found;
    }
    return found;
}

// The field as a latitude or longitude: its magnitude in *magnitude, at most limit degrees
// with minutes below 60, and true; false for a field that is none.
static bool read_coordinate(const struct utc_nmea_reader *reader, uint8_t limit, uint32_t *magnitude)
{
    const uint16_t degrees = static_cast<uint16_t>(reader->pairs[0] * 100 + reader->pairs[1]);
    const uint8_t minutes = reader->pairs[2];
    if (minutes >= 60 || degrees > limit)
        return false;
    uint32_t fraction = reader->fraction;
    for (uint8_t d = reader->decimals; d < 5; ++d)
        fraction *= 10;
    const uint32_t m = degrees * DEGREE + minutes * MINUTE + fraction;
    // At the limit, dropped digits that are not 0 make it beyond.
    if (degrees == limit && (m != limit * DEGREE || (reader->scan & SCAN_DROPPED)))
        return false;
    *magnitude = m;
    return true;
}

static void end_field(struct utc_nmea_reader *reader)
{
    uint16_t found = reader->found;
    const uint8_t field = reader->field;
    const uint8_t *pairs = reader->pairs;
    const uint8_t width = width_of(field);
    // A numeric field must have all its digits before the point, and nothing it cannot hold.
    const bool number = width != 0 && reader->digits == width && !(reader->scan & SCAN_BAD);
    if (!(found & FOUND_RMC)) {
    } else if (field == FIELD_ADDRESS) {
        if (reader->at != 5)
            found &= static_cast<uint16_t>(~FOUND_RMC);
    } else if (field == FIELD_TIME) {
        // hhmmss, with a fraction of a second that must be 0.
        if (number && reader->fraction == 0 && !(reader->scan & SCAN_DROPPED) && pairs[0] < 24
            && pairs[1] < 60 && pairs[2] < 60) {
            reader->time.hour = pairs[0];
            reader->time.minute = pairs[1];
            reader->time.second = pairs[2];
            found |= FOUND_TIME;
        }
    } else if (field == FIELD_DATE) {
        // ddmmyy, a day of 20yy, with no point.
        struct utc_time date = {};
        date.year = static_cast<uint16_t>(2000 + pairs[2]);
        date.month = pairs[1];
        date.day = pairs[0];
        if (number && reader->scan == 0 && utc_check_time(&date) == UTC_ACCEPTED) {
            reader->time.year = date.year;
            reader->time.month = date.month;
            reader->time.day = date.day;
            found |= FOUND_DATE;
        }
    } else if (field == FIELD_LATITUDE) {
        if (number && read_coordinate(reader, 90, &reader->latitude))
            found |= (reader->scan & SCAN_DROPPED) ? FOUND_LATITUDE | FOUND_LATITUDE_DROPPED : FOUND_LATITUDE;
    } else if (field == FIELD_LONGITUDE) {
        if (number && read_coordinate(reader, 180, &reader->longitude))
            found |= (reader->scan & SCAN_DROPPED) ? FOUND_LONGITUDE | FOUND_LONGITUDE_DROPPED : FOUND_LONGITUDE;
    } else {
        found |= letter_found(reader);
    }
    reader->found = found;
    reader->fraction = 0;
    reader->pairs[0] = reader->pairs[1] = reader->pairs[2] = 0;
    reader->at = reader->digits = reader->decimals = reader->scan = 0;
}

// The signed position of a magnitude: south and west negative, and rounded down, further
// from 0 there, when digits that are not all 0 were dropped.
static int32_t position(uint32_t magnitude, bool negative, bool dropped)
{
    return negative ? -static_cast<int32_t>(magnitude + dropped) : static_cast<int32_t>(magnitude);
}

static void give_rmc(const struct utc_nmea_reader *reader, struct utc_rmc *rmc)
{
    const uint16_t found = reader->found;
    rmc->valid = (found & (FOUND_ACTIVE | FOUND_MODE_NONE)) == FOUND_ACTIVE;
    rmc->has_time = (found & (FOUND_TIME | FOUND_DATE)) == (FOUND_TIME | FOUND_DATE);
    rmc->second = rmc->has_time ? utc_seconds(&reader->time) : 0;
    rmc->has_position = (found & FOUND_POSITION) == FOUND_POSITION;
    rmc->latitude = 0;
    rmc->longitude = 0;
    if (rmc->has_position) {
        rmc->latitude = position(reader->latitude, found & FOUND_SOUTH, found & FOUND_LATITUDE_DROPPED);
        rmc->longitude = position(reader->longitude, found & FOUND_WEST, found & FOUND_LONGITUDE_DROPPED);
    }
}

static enum utc_nmea end_sentence(struct utc_nmea_reader *reader, struct utc_rmc *rmc)
{
    reader->length = 0;
    const uint8_t stage = reader->stage & static_cast<uint8_t>(~STAGE_CR);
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
    if (byte == '$') {
        const enum utc_nmea cut = reader->length != 0 ? UTC_NMEA_GARBLED : UTC_NMEA_NONE;
        utc_nmea_init(reader);
        reader->length = 1;
        reader->found = FOUND_RMC;
        return cut;
    }
    if (reader->length == 0)
        return UTC_NMEA_NONE;
    // The length counts the line feed too. A sentence cut off is dropped: the bytes up to the
    // next '$' are ignored.
    if (reader->length == UTC_NMEA_MAX_LENGTH || ((reader->stage & STAGE_CR) && byte != '\n')
        || ((byte < ' ' || byte > '~') && byte != '\r' && byte != '\n')) {
        reader->length = 0;
        return UTC_NMEA_GARBLED;
    }
    ++reader->length;
    if (byte == '\n')
        return end_sentence(reader, rmc);
    if (byte == '\r') {
        reader->stage |= STAGE_CR;
    } else if (reader->stage != STAGE_BODY) {
        const uint8_t value = hex_value(byte);
        if (value < 16 && reader->stage < STAGE_CHECKSUM) {
            reader->given = static_cast<uint8_t>(reader->given << 4 | value);
            ++reader->stage;
        } else {
            reader->stage = STAGE_NO_END;
        }
    } else if (byte == '*') {
        end_field(reader);
        reader->stage = STAGE_STAR;
    } else {
        reader->sum ^= byte;
        if (byte == ',') {
            end_field(reader);
            if (reader->field != 255)
                ++reader->field;
        } else if (reader->found & FOUND_RMC) {
            read_character(reader, byte);
        }
    }
    return UTC_NMEA_NONE;
}

void utc_square(int32_t latitude, int32_t longitude, char square[4])
{
    const int32_t lat_limit = static_cast<int32_t>(90 * DEGREE), lon_limit = 2 * lat_limit;
    const int32_t lat = latitude > lat_limit ? lat_limit : latitude < -lat_limit ? -lat_limit : latitude;
    const int32_t lon = longitude > lon_limit ? lon_limit : longitude < -lon_limit ? -lon_limit : longitude;
    // Counted from the south pole and from 180 degrees W, which the unsigned sums reach
    // exactly.
    uint8_t row = static_cast<uint8_t>((static_cast<uint32_t>(lat) + 90 * DEGREE) / DEGREE);
    uint8_t column = static_cast<uint8_t>((static_cast<uint32_t>(lon) + 180 * DEGREE) / (2 * DEGREE));
    if (row > 179)
        row = 179;  // the pole itself
    if (column > 179)
        column = 0;  // 180 degrees E is 180 degrees W
    square[0] = static_cast<char>('A' + column / 10);
    square[1] = static_cast<char>('A' + row / 10);
    square[2] = static_cast<char>('0' + column % 10);
    square[3] = static_cast<char>('0' + row % 10);
}
