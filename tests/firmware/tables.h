// Reading the libraries' constant tables and texts, and the tests' own, where they are
// kept: in program memory on AVR, which an ordinary load does not reach.
#ifndef WSPR_FIRMWARE_TABLES_H
#define WSPR_FIRMWARE_TABLES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __AVR__
#include <avr/pgmspace.h>
#define TABLE_TEXT(s) PSTR(s)
#else
#define TABLE_TEXT(s) (s)
#endif

inline uint8_t table_byte(const uint8_t *entry)
{
#ifdef __AVR__
    return pgm_read_byte(entry);
#else
    return *entry;
#endif
}

// Copies size bytes of a table entry into RAM.
inline void copy_from_table(void *ram, const void *entry, size_t size)
{
#ifdef __AVR__
    memcpy_P(ram, entry, size);
#else
    memcpy(ram, entry, size);
#endif
}

// Whether two NUL-terminated texts kept as the tables are, such as a reason and a
// TABLE_TEXT, are the same.
inline bool same_text(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        const uint8_t c = table_byte(reinterpret_cast<const uint8_t *>(a));
        if (c != table_byte(reinterpret_cast<const uint8_t *>(b)))
            return false;
        if (c == 0)
            return true;
    }
}

#endif
