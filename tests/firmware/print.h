// Numbers as text, through the board's board_print.
#ifndef WSPR_FIRMWARE_PRINT_H
#define WSPR_FIRMWARE_PRINT_H

#include "board.h"

#include <stdint.h>

inline void print_uint(uint32_t v)
{
    // Ten digits for 4294967295, the largest value, and the terminator.
    char digits[11];
    char *p = digits + sizeof digits;
    *--p = '\0';
    // The test comes last so that 0 still prints one digit.
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    board_print(p);
}

inline void print_int(int32_t v)
{
    if (v < 0)
        board_print("-");
    // Negated as unsigned, because -v would overflow for -2147483648; this way it gives
    // 2147483648.
    print_uint(v < 0 ? 0 - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
}

inline void print_hex(uint64_t v)
{
    char digits[17];
    for (int i = 15; i >= 0; --i, v >>= 4)
        digits[i] = "0123456789abcdef"[v & 0xF];
    digits[16] = '\0';
    board_print(digits);
}

#endif
