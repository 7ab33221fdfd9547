/* Compiled by header_check.cmake as C11 and as C++11, C++14, C++17 and C++20, with
   warnings as errors: the public header must read cleanly in each. */
#include "wspr/wspr.h"

int main(void)
{
    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t channel[WSPR_SYMBOL_COUNT];
    wspr_fec(wspr_message(" K1AB ", "FN42", 37), coded);
    wspr_interleave(coded, channel);
    wspr_add_sync(channel);
    return channel[0] == (2 * coded[0] + WSPR_SYNC[0]) ? 0 : 1;
}
