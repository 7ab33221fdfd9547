#include "wspr.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

// On AVR the byte tables sit in program memory, which an ordinary load does not reach.
static inline uint8_t table_byte(const uint8_t *entry)
{
#ifdef __AVR__
    return pgm_read_byte(entry);
#else
    return *entry;
#endif
}

// Generator polynomials of the non-systematic rate-1/2, constraint-length-32 code of
// Layland and Lushbaugh that WSPR uses; bit k taps register bit k.
const uint32_t WSPR_FEC_TAPS1 = 0xF2D05351;
const uint32_t WSPR_FEC_TAPS2 = 0xE4613C47;

const uint8_t wspr_bitrev_lut[256] WSPR_PROGMEM = {
      0, 128,  64, 192,  32, 160,  96, 224,  16, 144,  80, 208,  48, 176, 112, 240,  //   0- 15
      8, 136,  72, 200,  40, 168, 104, 232,  24, 152,  88, 216,  56, 184, 120, 248,  //  16- 31
      4, 132,  68, 196,  36, 164, 100, 228,  20, 148,  84, 212,  52, 180, 116, 244,  //  32- 47
     12, 140,  76, 204,  44, 172, 108, 236,  28, 156,  92, 220,  60, 188, 124, 252,  //  48- 63
      2, 130,  66, 194,  34, 162,  98, 226,  18, 146,  82, 210,  50, 178, 114, 242,  //  64- 79
     10, 138,  74, 202,  42, 170, 106, 234,  26, 154,  90, 218,  58, 186, 122, 250,  //  80- 95
      6, 134,  70, 198,  38, 166, 102, 230,  22, 150,  86, 214,  54, 182, 118, 246,  //  96-111
     14, 142,  78, 206,  46, 174, 110, 238,  30, 158,  94, 222,  62, 190, 126, 254,  // 112-127
      1, 129,  65, 193,  33, 161,  97, 225,  17, 145,  81, 209,  49, 177, 113, 241,  // 128-143
      9, 137,  73, 201,  41, 169, 105, 233,  25, 153,  89, 217,  57, 185, 121, 249,  // 144-159
      5, 133,  69, 197,  37, 165, 101, 229,  21, 149,  85, 213,  53, 181, 117, 245,  // 160-175
     13, 141,  77, 205,  45, 173, 109, 237,  29, 157,  93, 221,  61, 189, 125, 253,  // 176-191
      3, 131,  67, 195,  35, 163,  99, 227,  19, 147,  83, 211,  51, 179, 115, 243,  // 192-207
     11, 139,  75, 203,  43, 171, 107, 235,  27, 155,  91, 219,  59, 187, 123, 251,  // 208-223
      7, 135,  71, 199,  39, 167, 103, 231,  23, 151,  87, 215,  55, 183, 119, 247,  // 224-239
     15, 143,  79, 207,  47, 175, 111, 239,  31, 159,  95, 223,  63, 191, 127, 255,  // 240-255
};

// 63 ones among the 162 bits, as the protocol publishes it.
const uint8_t WSPR_SYNC[WSPR_SYMBOL_COUNT] WSPR_PROGMEM = {
    1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0,  //   0- 17
    1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,  //  18- 35
    0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1,  //  36- 53
    0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0,  //  54- 71
    1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1,  //  72- 89
    1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1,  //  90-107
    0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1,  // 108-125
    1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0,  // 126-143
    0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0,  // 144-161
};

// WSPR_SYNC eight symbols to a byte, the first in bit 7, for wspr_add_sync: 21 bytes of
// program memory rather than 162 in a firmware that only encodes. The last byte's low six
// bits are past the last symbol.
static const uint8_t SYNC_BITS[(WSPR_SYMBOL_COUNT + 7) / 8] WSPR_PROGMEM = {
    0xC0, 0x8E, 0x25, 0xE0, 0x25, 0x02, 0xCD, 0x1A,  //   0- 63
    0x1A, 0xA9, 0x2C, 0x6A, 0x20, 0x93, 0xB3, 0x47,  //  64-127
    0x05, 0x30, 0x1A, 0xC6, 0x00,                    // 128-161
};

// The halves folded into 16 bits and those into a byte first, which an 8-bit core does
// without shifting, then that byte's bits.
uint8_t wspr_parity32(uint32_t x)
{
    const uint16_t half = static_cast<uint16_t>(x ^ x >> 16);
    uint8_t b = static_cast<uint8_t>(half ^ half >> 8);
    b = static_cast<uint8_t>(b ^ b >> 4);
    b = static_cast<uint8_t>(b ^ b >> 2);
    b = static_cast<uint8_t>(b ^ b >> 1);
    return b & 1;
}

// One step per message bit and 31 more that shift in zeros, so that the register ends
// empty (a tail-terminated code): 81 steps of two coded bits fill every entry of coded.
void wspr_fec(uint64_t message, uint8_t *coded)
{
    uint32_t reg = 0;
    for (uint8_t i = 0; i < WSPR_SYMBOL_COUNT / 2; ++i) {
        reg <<= 1;
        if (i < WSPR_MESSAGE_BITS)
            reg |= static_cast<uint32_t>(message >> (WSPR_MESSAGE_BITS - 1 - i)) & 1;
        coded[2 * i] = wspr_parity32(reg & WSPR_FEC_TAPS1);
        coded[2 * i + 1] = wspr_parity32(reg & WSPR_FEC_TAPS2);
    }
}

uint8_t wspr_reverse_bits(uint8_t b)
{
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Entry n is n with its four bits in reverse order.
static const uint8_t NIBBLE_REVERSED[16] WSPR_PROGMEM = {
    0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,  // 0-7
    0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF,  // 8-15
};

// Coded bit i goes to the i-th 8-bit index whose reversal is below 162; of the 256 reversed
// indices exactly 162 are. The index 16 h + l reverses to 16 rev(l) + rev(h), with rev
// the reversal of four bits, so the loop over h and l needs only a table of 16 reversals
// rather than wspr_bitrev_lut's 256 (which a firmware that encodes then need not carry).
void wspr_interleave(const uint8_t *coded, uint8_t *channel)
{
    uint8_t i = 0;
    for (uint8_t h = 0; h < 16; ++h) {
        const uint8_t low = table_byte(&NIBBLE_REVERSED[h]);
        for (uint8_t l = 0; l < 16; ++l) {
            const uint8_t r = static_cast<uint8_t>(table_byte(&NIBBLE_REVERSED[l]) << 4 | low);
            if (r < WSPR_SYMBOL_COUNT)
                channel[r] = coded[i++];
        }
    }
}

// Eight symbols from each byte of SYNC_BITS, two from the last.
void wspr_add_sync(uint8_t *channel)
{
    for (uint8_t k = 0; k < sizeof SYNC_BITS; ++k) {
        uint8_t *const eight = channel + 8 * k;
        uint8_t bits = table_byte(&SYNC_BITS[k]);
        const uint8_t count = k + 1u < sizeof SYNC_BITS ? 8 : WSPR_SYMBOL_COUNT % 8;
        for (uint8_t n = 0; n < count; ++n) {
            eight[n] = static_cast<uint8_t>(2 * eight[n] + (bits >> 7));
            bits = static_cast<uint8_t>(bits << 1);
        }
    }
}
