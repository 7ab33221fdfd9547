// libFuzzer target: any bytes through the streaming NMEA reader, which must give the
// reference reader's result for every byte and, for every RMC, its content, within the ranges
// struct utc_rmc promises. Built by tests/fuzz/CMakeLists.txt and run by .ci/fuzz.
//
// A random change to a sentence almost always breaks its checksum, behind which the fields
// are never read; so an input that starts with '$' has the checksum of each of its sentences
// made right before it is fed, and the fuzzer explores what fields hold. Any other input goes
// in as it is, for the framing and the checksums themselves.
#include "utc/utc.h"
#include "nmea_reference.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, size_t at)
{
    std::fprintf(stderr, "nmea_fuzz: %s at byte %zu\n", what, at);
    std::abort();
}

// Writes over the two characters after each '*' the XOR of those since the '$' before it.
void fix_checksums(std::vector<uint8_t> &bytes)
{
    bool in_sentence = false;
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '$') {
            in_sentence = true;
            sum = 0;
        } else if (in_sentence && bytes[i] == '*') {
            static const char hex[] = "0123456789ABCDEF";
            if (i + 2 < bytes.size()) {
                bytes[i + 1] = static_cast<uint8_t>(hex[sum >> 4]);
                bytes[i + 2] = static_cast<uint8_t>(hex[sum & 15]);
            }
            in_sentence = false;
        } else if (in_sentence) {
            sum ^= bytes[i];
        }
    }
}

constexpr int32_t DEGREE = 6000000;
constexpr uint32_t LAST_SECOND = 3155759999;  // 2099-12-31 23:59:59

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    std::vector<uint8_t> bytes(input, input + size);
    if (size > 0 && input[0] == '$')
        fix_checksums(bytes);
    const uint8_t *data = bytes.data();
    utc_nmea_reader reader;
    utc_nmea_init(&reader);
    reference::reader ref;
    for (size_t i = 0; i < size; ++i) {
        utc_rmc rmc;
        std::memset(&rmc, 0xA5, sizeof rmc);
        const utc_rmc untouched = rmc;
        reference::rmc expected;
        const utc_nmea result = utc_nmea_feed(&reader, data[i], &rmc);
        if (result != ref.feed(data[i], expected))
            fail("the readers' results differ", i);
        if (result != UTC_NMEA_RMC) {
            if (std::memcmp(&rmc, &untouched, sizeof rmc) != 0)
                fail("*rmc written for no RMC", i);
            continue;
        }
        if (rmc.valid > 1 || rmc.has_time > 1 || rmc.has_position > 1)
            fail("a flag other than 0 or 1", i);
        if (rmc.has_time) {
            utc_time t;
            utc_time_of(rmc.second, &t);
            if (rmc.second > LAST_SECOND || utc_check_time(&t) != UTC_ACCEPTED)
                fail("a time outside 2000-2099", i);
        } else if (rmc.second != 0) {
            fail("a second without a time", i);
        }
        if (rmc.has_position) {
            if (rmc.latitude > 90 * DEGREE || rmc.latitude < -90 * DEGREE || rmc.longitude > 180 * DEGREE
                || rmc.longitude < -180 * DEGREE)
                fail("a position beyond the poles or the antimeridian", i);
            char square[4];
            utc_square(rmc.latitude, rmc.longitude, square);
            if (square[0] < 'A' || square[0] > 'R' || square[1] < 'A' || square[1] > 'R' || square[2] < '0'
                || square[2] > '9' || square[3] < '0' || square[3] > '9')
                fail("a square outside AA00 to RR99", i);
        } else if (rmc.latitude != 0 || rmc.longitude != 0) {
            fail("a position without has_position", i);
        }
        if (!(reference::of(rmc) == expected))
            fail("the readers' RMCs differ", i);
    }
    return 0;
}
