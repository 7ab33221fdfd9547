// The whole encode of one message, as the tests use it.
#ifndef WSPR_TESTS_ENCODE_H
#define WSPR_TESTS_ENCODE_H

#include "wspr/wspr.h"

#include <array>

using symbols = std::array<uint8_t, WSPR_SYMBOL_COUNT>;

// The channel symbols of message: wspr_fec, wspr_interleave, then wspr_add_sync.
inline symbols encode(uint64_t message)
{
    symbols coded{};
    symbols channel{};
    wspr_fec(message, coded.data());
    wspr_interleave(coded.data(), channel.data());
    wspr_add_sync(channel.data());
    return channel;
}

#endif
