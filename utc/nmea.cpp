#include "utc.h"

// One degree in the units of struct utc_rmc, 1/100000 arc-minute.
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

// reader->found: what the sentence has shown so far.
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
    FOUND_LATITUDE_BELOW = 1 << 11,
    FOUND_LONGITUDE_BELOW = 1 << 12
};

// reader->scan: what the field's characters showed besides its digits.
enum {
    SCAN_POINT = 1 << 0,
    SCAN_BAD = 1 << 1,       // a character a number does not hold, or a second '.'
    SCAN_DROPPED = 1 << 2    // a digit past the fifth decimal that is not 0
};

// reader->stage: where the sentence is. After the '*' the stage counts its hex digits; a
// third character, or one that is not a hex digit, leaves a sentence that cannot end.
enum {
    STAGE_BODY = 0,
    STAGE_STAR = 1,
    STAGE_CHECKSUM = 3,  // two hex digits read
    STAGE_NO_END = 4,
    STAGE_CR = 0x80      // with the stage: a carriage return, which only a line feed may follow
};

// "RMC", the last three characters of the address, as they shift into reader->number.
static const uint32_t RMC = static_cast<uint32_t>('R') << 16 | static_cast<uint32_t>('M') << 8 | 'C';

void utc_nmea_init(struct utc_nmea_reader *reader)
{
    *reader = utc_nmea_reader();
}

static void start_field(struct utc_nmea_reader *reader)
{
    reader->number = 0;
    reader->fraction = 0;
    reader->at = 0;
    reader->digits = 0;
    reader->decimals = 0;
    reader->scan = 0;
}

static uint8_t saturating_increment(uint8_t n)
{
    return n == 255 ? n : static_cast<uint8_t>(n + 1);
}

static void read_number(struct utc_nmea_reader *reader, uint8_t c)
{
    if (c >= '0' && c <= '9') {
        const uint8_t digit = static_cast<uint8_t>(c - '0');
        if (!(reader->scan & SCAN_POINT)) {
            // No field read has more than 6 digits before its point; a longer one is refused
            // by its count, so its value need not be kept.
            if (reader->digits < 9)
                reader->number = reader->number * 10 + digit;
            reader->digits = saturating_increment(reader->digits);
        } else {
            if (reader->decimals < 5)
                reader->fraction = reader->fraction * 10 + digit;
            else if (digit != 0)
                reader->scan |= SCAN_DROPPED;
            reader->decimals = saturating_increment(reader->decimals);
        }
    } else if (c == '.' && !(reader->scan & SCAN_POINT)) {
        reader->scan |= SCAN_POINT;
    } else {
        reader->scan |= SCAN_BAD;
    }
}

static bool is_upper(uint8_t c)
{
    return c >= 'A' && c <= 'Z';
}

static void read_character(struct utc_nmea_reader *reader, uint8_t c)
{
    reader->at = saturating_increment(reader->at);
    switch (reader->field) {
    case FIELD_ADDRESS:
        // A talker is two letters; P starts a proprietary address instead ($PGRMC is one).
        if (reader->at <= 2 && (!is_upper(c) || (reader->at == 1 && c == 'P')))
            reader->found &= static_cast<uint16_t>(~FOUND_RMC);
        reader->number = reader->number << 8 | c;
        break;
    case FIELD_TIME:
    case FIELD_LATITUDE:
    case FIELD_LONGITUDE:
    case FIELD_DATE:
        read_number(reader, c);
        break;
    default:
        // A field of one letter, or one not read.
        reader->number = c;
        break;
    }
}

// The field's number as a position's magnitude: int_digits digits before the point, the
// last two of them the whole minutes, and at most limit degrees. 0 if it is none.
static bool read_coordinate(struct utc_nmea_reader *reader, uint8_t int_digits, uint32_t limit,
                            uint32_t *magnitude)
{
    if ((reader->scan & SCAN_BAD) || reader->digits != int_digits)
        return false;
    const uint32_t degrees = reader->number / 100, minutes = reader->number % 100;
    if (minutes >= 60 || degrees > limit)
        return false;
    uint32_t fraction = reader->fraction;
    for (uint8_t d = reader->decimals; d < 5; ++d)
        fraction *= 10;
    const uint32_t m = degrees * DEGREE + minutes * MINUTE + fraction;
    if (m > limit * DEGREE || (m == limit * DEGREE && (reader->scan & SCAN_DROPPED)))
        return false;
    *magnitude = m;
    return true;
}

static bool is_letter_field(const struct utc_nmea_reader *reader, uint8_t letter)
{
    return reader->at == 1 && reader->number == letter;
}

static void end_field(struct utc_nmea_reader *reader)
{
    uint16_t found = reader->found;
    if (found & FOUND_RMC) {
        const uint32_t n = reader->number;
        switch (reader->field) {
        case FIELD_ADDRESS:
            if (reader->at != 5 || (n & 0xFFFFFF) != RMC)
                found &= static_cast<uint16_t>(~FOUND_RMC);
            break;
        case FIELD_TIME:
            // hhmmss, with a fraction of a second that must be 0.
            if (!(reader->scan & (SCAN_BAD | SCAN_DROPPED)) && reader->digits == 6
                && reader->fraction == 0 && n / 10000 < 24 && n / 100 % 100 < 60 && n % 100 < 60) {
                reader->time_of_day = n / 10000 * 3600 + n / 100 % 100 * 60 + n % 100;
                found |= FOUND_TIME;
            }
            break;
        case FIELD_STATUS:
            if (is_letter_field(reader, 'A'))
                found |= FOUND_ACTIVE;
            break;
        case FIELD_LATITUDE:
            if (read_coordinate(reader, 4, 90, &reader->latitude)) {
                found |= FOUND_LATITUDE;
                if (reader->scan & SCAN_DROPPED)
                    found |= FOUND_LATITUDE_BELOW;
            }
            break;
        case FIELD_NORTH_SOUTH:
            if (is_letter_field(reader, 'N') || is_letter_field(reader, 'S'))
                found |= FOUND_NORTH_SOUTH;
            if (is_letter_field(reader, 'S'))
                found |= FOUND_SOUTH;
            break;
        case FIELD_LONGITUDE:
            if (read_coordinate(reader, 5, 180, &reader->longitude)) {
                found |= FOUND_LONGITUDE;
                if (reader->scan & SCAN_DROPPED)
                    found |= FOUND_LONGITUDE_BELOW;
            }
            break;
        case FIELD_EAST_WEST:
            if (is_letter_field(reader, 'E') || is_letter_field(reader, 'W'))
                found |= FOUND_EAST_WEST;
            if (is_letter_field(reader, 'W'))
                found |= FOUND_WEST;
            break;
        case FIELD_DATE:
            // ddmmyy, a day of 20yy.
            if (reader->scan == 0 && reader->digits == 6) {
                struct utc_time t = {};
                t.day = static_cast<uint8_t>(n / 10000);
                t.month = static_cast<uint8_t>(n / 100 % 100);
                t.year = static_cast<uint16_t>(2000 + n % 100);
                if (utc_check_time(&t) == UTC_ACCEPTED) {
                    reader->day = t.day;
                    reader->month = t.month;
                    reader->year = static_cast<uint8_t>(n % 100);
                    found |= FOUND_DATE;
                }
            }
            break;
        case FIELD_MODE:
            if (is_letter_field(reader, 'N'))
                found |= FOUND_MODE_NONE;
            break;
        default:
            break;
        }
    }
    reader->found = found;
    start_field(reader);
}

// The signed position from its magnitude: south and west negative, and rounded down, away
// from 0, when digits that are not all 0 were dropped.
static int32_t signed_position(uint32_t magnitude, bool negative, bool below)
{
    return negative ? -static_cast<int32_t>(magnitude + (below ? 1 : 0)) : static_cast<int32_t>(magnitude);
}

static void give_rmc(const struct utc_nmea_reader *reader, struct utc_rmc *rmc)
{
    const uint16_t found = reader->found;
    rmc->valid = (found & (FOUND_ACTIVE | FOUND_MODE_NONE)) == FOUND_ACTIVE;
    rmc->has_time = (found & (FOUND_TIME | FOUND_DATE)) == (FOUND_TIME | FOUND_DATE);
    rmc->second = 0;
    if (rmc->has_time) {
        struct utc_time t = {};
        t.year = static_cast<uint16_t>(2000 + reader->year);
        t.month = reader->month;
        t.day = reader->day;
        rmc->second = utc_seconds(&t) + reader->time_of_day;
    }
    const uint16_t position = FOUND_LATITUDE | FOUND_NORTH_SOUTH | FOUND_LONGITUDE | FOUND_EAST_WEST;
    rmc->has_position = (found & position) == position;
    rmc->latitude = 0;
    rmc->longitude = 0;
    if (rmc->has_position) {
        rmc->latitude = signed_position(reader->latitude, found & FOUND_SOUTH, found & FOUND_LATITUDE_BELOW);
        rmc->longitude = signed_position(reader->longitude, found & FOUND_WEST, found & FOUND_LONGITUDE_BELOW);
    }
}

static enum utc_nmea drop(struct utc_nmea_reader *reader)
{
    reader->length = 0;
    return UTC_NMEA_GARBLED;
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
    // The length counts the line feed too.
    if (reader->length == UTC_NMEA_MAX_LENGTH || ((reader->stage & STAGE_CR) && byte != '\n'))
        return drop(reader);
    ++reader->length;
    if (byte == '\n')
        return end_sentence(reader, rmc);
    if (byte == '\r') {
        reader->stage |= STAGE_CR;
        return UTC_NMEA_NONE;
    }
    if (byte < ' ' || byte > '~')
        return drop(reader);

    if (reader->stage == STAGE_BODY) {
        if (byte == '*') {
            end_field(reader);
            reader->stage = STAGE_STAR;
            return UTC_NMEA_NONE;
        }
        reader->sum ^= byte;
        if (byte == ',') {
            end_field(reader);
            reader->field = saturating_increment(reader->field);
        } else if (reader->found & FOUND_RMC) {
            read_character(reader, byte);
        }
        return UTC_NMEA_NONE;
    }
    const uint8_t value = hex_value(byte);
    if (value < 16 && reader->stage < STAGE_CHECKSUM) {
        reader->given = static_cast<uint8_t>(reader->given << 4 | value);
        ++reader->stage;
    } else {
        reader->stage = STAGE_NO_END;
    }
    return UTC_NMEA_NONE;
}

void utc_square(int32_t latitude, int32_t longitude, char square[4])
{
    const int32_t lat_limit = static_cast<int32_t>(90 * DEGREE), lon_limit = static_cast<int32_t>(180 * DEGREE);
    const int32_t lat = latitude > lat_limit ? lat_limit : latitude < -lat_limit ? -lat_limit : latitude;
    const int32_t lon = longitude > lon_limit ? lon_limit : longitude < -lon_limit ? -lon_limit : longitude;
    // From the south pole and from 180 degrees W, which the unsigned sums reach exactly.
    uint32_t row = (static_cast<uint32_t>(lat) + 90 * DEGREE) / DEGREE;
    uint32_t column = (static_cast<uint32_t>(lon) + 180 * DEGREE) / (2 * DEGREE);
    if (row > 179)
        row = 179;  // the pole itself
    if (column > 179)
        column = 0;  // 180 degrees E is 180 degrees W
    square[0] = static_cast<char>('A' + column / 10);
    square[1] = static_cast<char>('A' + row / 10);
    square[2] = static_cast<char>('0' + column % 10);
    square[3] = static_cast<char>('0' + row % 10);
}
