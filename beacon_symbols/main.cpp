// Prints the 162 channel symbols of the built-in beacon message on one line, each
// followed by a comma.
#include "wspr/wspr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main()
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t channel[WSPR_SYMBOL_COUNT];

    const uint64_t message = wspr_message("QA7XYZ", "JN39WE", 27);
    wspr_fec(message, coded);
    wspr_interleave(coded, channel);
    wspr_add_sync(channel);

    for (uint8_t i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        printf("%d,", channel[i]);
    printf("\n");

    // A full disk or a closed stdout must not pass for a complete symbol table.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "beacon_symbols: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
