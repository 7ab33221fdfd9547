// Encodes the known-answer messages through the installed header and library and compares
// them with the known answers. Exit status 0 when they all agree.
#include <wspr/wspr.h>

#include "known_answers.h"

#include <cstdio>
#include <cstring>

int main()
{
    int status = 0;
    for (const known_answer &k : KNOWN_ANSWERS) {
        uint8_t coded[WSPR_SYMBOL_COUNT];
        uint8_t symbols[WSPR_SYMBOL_COUNT];
        wspr_fec(wspr_message(k.call, k.locator, k.dbm), coded);
        wspr_interleave(coded, symbols);
        wspr_add_sync(symbols);
        if (memcmp(symbols, k.symbols, sizeof symbols) != 0) {
            fprintf(stderr, "symbols of \"%s\" %s %u differ from the known answer\n", k.call,
                    k.locator, static_cast<unsigned>(k.dbm));
            status = 1;
        }
    }
    if (status == 0)
        printf("consumer: symbols agree\n");
    return status;
}
