// Encodes one message through the installed header and library and compares it with a
// known answer from an independent reference encoder. Exit status 0 when they agree.
#include <wspr/wspr.h>

#include <cstdio>
#include <cstring>

int main()
{
    static const uint8_t expected[WSPR_SYMBOL_COUNT] = {
        3, 1, 2, 0, 2, 2, 2, 0, 1, 2, 2, 0, 3, 1, 3, 0, 2, 2, 3, 0, 2, 3, 0, 3, 3, 1, 1,
        0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 0, 0, 2, 0, 2, 2, 3, 0, 3, 1, 0, 2, 3, 1,
        0, 1, 0, 2, 0, 1, 3, 2, 1, 0, 2, 2, 2, 3, 3, 0, 3, 2, 1, 0, 1, 2, 1, 2, 2, 1, 0,
        0, 1, 0, 1, 1, 0, 2, 0, 3, 3, 0, 3, 2, 3, 0, 2, 2, 1, 0, 0, 0, 2, 2, 3, 0, 0, 1,
        0, 0, 3, 1, 3, 0, 1, 3, 0, 0, 3, 1, 2, 1, 0, 0, 2, 1, 1, 1, 2, 2, 0, 0, 0, 3, 2,
        3, 0, 2, 3, 3, 2, 2, 0, 0, 2, 0, 0, 1, 3, 0, 1, 2, 3, 3, 0, 2, 2, 3, 3, 0, 2, 0,
    };
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t symbols[WSPR_SYMBOL_COUNT];
    wspr_fec(wspr_message(" Q7AB ", "AA00", 0), coded);
    wspr_interleave(coded, symbols);
    wspr_add_sync(symbols);
    if (memcmp(symbols, expected, sizeof expected) != 0) {
        fprintf(stderr, "symbols of \" Q7AB \" AA00 0 differ from the known answer\n");
        return 1;
    }
    printf("consumer: symbols agree\n");
    return 0;
}
