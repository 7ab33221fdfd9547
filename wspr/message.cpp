#include "wspr.h"

// Upper-cased by ASCII arithmetic, not toupper, which follows the program's locale: under a
// Turkish one toupper('i') is not 'I'. Bytes 0x80-0xFF compare outside every class whether
// plain char is signed or not, since each class is a range of ASCII values.
static char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

uint8_t wspr_call_char(char c)
{
    const char u = ascii_upper(c);
    if (u >= '0' && u <= '9')
        return static_cast<uint8_t>(u - '0');
    if (u >= 'A' && u <= 'Z')
        return static_cast<uint8_t>(u - 'A' + 10);
    return 36;
}

uint8_t wspr_loc_char(char c)
{
    const char u = ascii_upper(c);
    if (u >= '0' && u <= '9')
        return static_cast<uint8_t>(u - '0');
    if (u >= 'A' && u <= 'R')
        return static_cast<uint8_t>(u - 'A');
    return 9;
}

uint8_t wspr_power(uint8_t dbm)
{
    return dbm > 60 ? 60 : dbm;
}

// The callsign number is a mixed-radix number over the six positions: 37 symbols in
// position 1 (digits, letters, space), 36 in position 2, 10 in position 3 and 27 in
// positions 4 to 6, where a letter counts 0-25 and the space 26, hence the "- 10". The
// arithmetic wraps in 32 bits for characters outside their classes.
//
// The locator number is 180 * (179 - longitude) + latitude, both in squares of the
// 180 x 180 grid: longitude = 10 * (letter 1) + (digit 3), latitude = 10 * (letter 2) +
// (digit 4). Below it come seven bits of power, offset by 64.
uint64_t wspr_message(const char *call, const char *locator, uint8_t dbm)
{
    uint32_t n = wspr_call_char(call[0]);
    n = n * 36 + wspr_call_char(call[1]);
    n = n * 10 + wspr_call_char(call[2]);
    n = n * 27 + wspr_call_char(call[3]) - 10;
    n = n * 27 + wspr_call_char(call[4]) - 10;
    n = n * 27 + wspr_call_char(call[5]) - 10;

    uint32_t m = 179 - 10 * wspr_loc_char(locator[0]) - wspr_loc_char(locator[2]);
    m = m * 180 + 10 * wspr_loc_char(locator[1]) + wspr_loc_char(locator[3]);
    m = m * 128 + wspr_power(dbm) + 64;

    return static_cast<uint64_t>(n) << 22 | m;
}
