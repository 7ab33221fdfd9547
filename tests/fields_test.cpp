#include "field_cases.h"
#include "wspr/fields.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#ifdef WSPR_RULE
#error "wspr/fields.h leaves its WSPR_RULE macro defined"
#endif

// A copy of s in a heap block of exactly its length + 1, so that AddressSanitizer stops
// any read past the terminator.
static std::unique_ptr<char[]> exact_copy(const std::string &s)
{
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

static std::string reason(wspr_refusal r)
{
    return wspr_reason(r);
}

TEST(AlignCall, AsOperatorsWriteThem)
{
    for (const call_case &c : CALL_CASES) {
        const auto call = exact_copy(c.written);
        char aligned[6];
        memset(aligned, '#', sizeof aligned);
        EXPECT_EQ(wspr_align_call(call.get(), aligned), static_cast<wspr_refusal>(c.refusal))
            << '"' << c.written << '"';
        if (c.refusal == WSPR_ACCEPTED)
            EXPECT_EQ(std::string(aligned, 6), c.aligned) << '"' << c.written << '"';
        else
            EXPECT_EQ(std::string(aligned, 6), "######") << "written to for " << c.written;
    }
}

TEST(AlignCall, InPlace)
{
    char buffer[7] = "K1ABC";
    ASSERT_EQ(wspr_align_call(buffer, buffer), WSPR_ACCEPTED);
    EXPECT_EQ(std::string(buffer, 6), " K1ABC");
}

// The rules are constexpr from C++14 on and give the same answers while compiling.
static_assert(wspr_rule_align_call("K1ABC").call[0] == ' ', "");
static_assert(wspr_rule_align_call("K1ABC").call[5] == 'C', "");
static_assert(wspr_rule_align_call("R1ZAAG").refusal == WSPR_CALL_SUFFIX_LENGTH, "");
static_assert(wspr_rule_locator("ZZ99") == WSPR_LOCATOR_FIELD, "");
static_assert(wspr_rule_power(28) == WSPR_POWER_LEVEL, "");

// The callsign back from the message, by the position weights of the packing (37, 36,
// 10, 27, 27, 27 symbols), or "" when the number is out of class.
static std::string unpacked_call(uint64_t message)
{
    if (message >> 50 != 0)
        return "";
    uint32_t n = static_cast<uint32_t>(message >> 22);
    static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    static const char suffix[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    std::string call(6, '?');
    for (int i = 5; i >= 3; --i, n /= 27)
        call[i] = suffix[n % 27];
    call[2] = alnum[n % 10];
    n /= 10;
    call[1] = alnum[n % 36];
    n /= 36;
    if (n > 36)
        return "";
    call[0] = alnum[n];
    return call;
}

// Every aligned callsign that the message's classes allow over the characters A, Z, 0,
// 9 and space, keyed by the forms an operator may write it in: as it stands, or without
// the leading space, and in both cases without trailing spaces.
static std::map<std::string, std::string> written_forms()
{
    std::map<std::string, std::string> forms;
    const std::string first = "AZ09 ", second = "AZ09", third = "09", letters = "AZ";
    for (char c1 : first)
        for (char c2 : second)
            for (char c3 : third)
                for (int suffix_length = 0; suffix_length <= 3; ++suffix_length)
                    for (int pick = 0; pick < 1 << suffix_length; ++pick) {
                        std::string aligned{c1, c2, c3};
                        for (int k = 0; k < suffix_length; ++k)
                            aligned += letters[pick >> k & 1];
                        const std::string written = aligned;
                        aligned.resize(6, ' ');
                        forms[written] = aligned;
                        if (c1 == ' ')
                            forms[written.substr(1)] = aligned;
                    }
    return forms;
}

// Every string of up to seven characters over A, Z, a, 0, 9, space, '/' and the byte
// 0xC3: accepted exactly when, upper-cased and without trailing spaces, it is a written
// form of an allowed callsign, aligned to that callsign, which the message then carries
// intact; refused otherwise, with a callsign reason.
TEST(AlignCall, EveryShortStringOverASmallAlphabet)
{
    const std::map<std::string, std::string> forms = written_forms();
    const char alphabet[] = {'A', 'Z', 'a', '0', '9', ' ', '/', '\xC3'};
    unsigned accepted = 0;
    std::string s;
    for (unsigned length = 0; length <= 7; ++length) {
        unsigned total = 1;
        for (unsigned k = 0; k < length; ++k)
            total *= 8;
        for (unsigned index = 0; index < total; ++index) {
            s.resize(length);
            for (unsigned k = 0, rest = index; k < length; ++k, rest /= 8)
                s[k] = alphabet[rest % 8];

            std::string key = s;
            std::replace(key.begin(), key.end(), 'a', 'A');
            key.erase(key.find_last_not_of(' ') + 1);
            const auto expected = forms.find(key);

            const auto call = exact_copy(s);
            char aligned[6];
            const wspr_refusal r = wspr_align_call(call.get(), aligned);
            if (expected == forms.end()) {
                ASSERT_NE(r, WSPR_ACCEPTED) << '"' << s << '"';
                ASSERT_EQ(reason(r).rfind("callsign: ", 0), 0u) << '"' << s << '"';
                continue;
            }
            ASSERT_EQ(r, WSPR_ACCEPTED) << '"' << s << "\": " << reason(r);
            ASSERT_EQ(std::string(aligned, 6), expected->second) << '"' << s << '"';
            ASSERT_EQ(unpacked_call(wspr_message(aligned, "AA00", 0)), expected->second);
            ++accepted;
        }
    }
    // Each allowed callsign is met in more than one written form.
    EXPECT_GT(accepted, 2 * forms.size());
}

TEST(CheckLocator, EdgesOfEachClass)
{
    for (const locator_case &c : LOCATOR_CASES)
        EXPECT_EQ(wspr_check_locator(exact_copy(c.written).get()),
                  static_cast<wspr_refusal>(c.refusal))
            << c.written;
}

// Each position of a four- and a six-character locator, with every byte value in it; a
// space in the last position is a trailing one, which shortens the locator.
TEST(CheckLocator, EveryByteInEveryPosition)
{
    const std::string field = "ABCDEFGHIJKLMNOPQRabcdefghijklmnopqr";
    const std::string square = "0123456789";
    const std::string subsquare = "ABCDEFGHIJKLMNOPQRSTUVWXabcdefghijklmnopqrstuvwx";
    for (const char *base : {"JN39", "JN39WE"}) {
        for (unsigned position = 0; position < strlen(base); ++position) {
            const std::string &allowed = position < 2 ? field : position < 4 ? square : subsquare;
            const wspr_refusal wrong = position < 2   ? WSPR_LOCATOR_FIELD
                                     : position < 4 ? WSPR_LOCATOR_SQUARE
                                                    : WSPR_LOCATOR_SUBSQUARE;
            for (unsigned b = 1; b < 256; ++b) {
                std::string locator = base;
                locator[position] = static_cast<char>(b);
                const bool in_class = allowed.find(static_cast<char>(b)) != std::string::npos;
                const bool trailing = b == ' ' && position == strlen(base) - 1;
                ASSERT_EQ(wspr_check_locator(exact_copy(locator).get()),
                          in_class   ? WSPR_ACCEPTED
                          : trailing ? WSPR_LOCATOR_LENGTH
                                     : wrong)
                    << base << " position " << position << " byte " << b;
            }
        }
    }
}

TEST(CheckPower, TheStandardLevels)
{
    for (int dbm = 0; dbm < 256; ++dbm) {
        bool listed = false;
        for (int level : POWER_LEVELS)
            listed = listed || level == dbm;
        const wspr_refusal expected = listed ? WSPR_ACCEPTED
                                    : dbm > 60 ? WSPR_POWER_RANGE
                                               : WSPR_POWER_LEVEL;
        EXPECT_EQ(wspr_check_power(dbm), expected) << dbm << " dBm";
    }
    for (int dbm : {-1, -3, -10, 263, 300, 1000, INT_MIN, INT_MAX})
        EXPECT_EQ(wspr_check_power(dbm), WSPR_POWER_RANGE) << dbm << " dBm";
}

// Each refusal has its own reason, which names its field; anything else has none.
TEST(Reason, NamesTheField)
{
    struct field_range {
        wspr_refusal first, last;
        const char *prefix;
    };
    const field_range fields[] = {
        {WSPR_CALL_EMPTY, WSPR_CALL_SUFFIX_LENGTH, "callsign: "},
        {WSPR_LOCATOR_LENGTH, WSPR_LOCATOR_SUBSQUARE, "locator: "},
        {WSPR_POWER_RANGE, WSPR_POWER_LEVEL, "power: "},
        {WSPR_AUDIO_OFFSET_RANGE, WSPR_AUDIO_OFFSET_RANGE, "audio offset: "},
    };
    std::map<std::string, int> seen;
    for (const field_range &f : fields) {
        for (int r = f.first; r <= f.last; ++r) {
            const std::string text = reason(static_cast<wspr_refusal>(r));
            EXPECT_EQ(text.rfind(f.prefix, 0), 0u) << r << ": " << text;
            EXPECT_GT(text.size(), strlen(f.prefix) + 5) << r;
            EXPECT_TRUE(seen.emplace(text, r).second) << "same reason for " << r;
        }
    }
    EXPECT_EQ(seen.size(), unsigned(WSPR_AUDIO_OFFSET_RANGE));
    EXPECT_EQ(reason(WSPR_ACCEPTED), "");
    // The highest values the enumeration can hold; C callers may pass any int.
    for (int r : {WSPR_AUDIO_OFFSET_RANGE + 1, WSPR_AUDIO_OFFSET_RANGE + 2})
        EXPECT_EQ(reason(static_cast<wspr_refusal>(r)), "") << r;
}

TEST(CheckAudioOffset, TheBandsWindow)
{
    for (int hz = 1000; hz <= 2000; ++hz)
        EXPECT_EQ(wspr_check_audio_offset(hz),
                  hz >= 1400 && hz <= 1600 ? WSPR_ACCEPTED : WSPR_AUDIO_OFFSET_RANGE)
            << hz << " Hz";
    for (int hz : {INT_MIN, -1500, 0, 65536 + 1500, INT_MAX})
        EXPECT_EQ(wspr_check_audio_offset(hz), WSPR_AUDIO_OFFSET_RANGE) << hz << " Hz";
}

// Tone 0 lies 1.5 spacings of 12000 / 8192 Hz, 2.197265625 Hz, below the centre, so
// 2197.265625 mHz below dial + offset, which rounds to 2197 mHz below: worked by hand.
TEST(Tone0, CentreLessOneAndAHalfSpacings)
{
    struct case_ {
        uint32_t dial_hz;
        uint16_t offset_hz;
        uint64_t tone0_millihz;
    };
    for (const case_ &c : {
             case_{14095600, 1500, 14097097803},
             case_{136000, 1400, 137397803},
             case_{144489000, 1600, 144490597803},
             case_{UINT32_MAX, 1600, (uint64_t{UINT32_MAX} + 1600) * 1000 - 2197},
             case_{0, 3, 803},  // 3000 - 2197.265625
             case_{0, 2, 0},    // below 0
             case_{0, 0, 0},
         })
        EXPECT_EQ(wspr_tone0_millihz(c.dial_hz, c.offset_hz), c.tone0_millihz) << c.dial_hz;
    static_assert(wspr_rule_tone0_millihz(14095600, 1500) == 14097097803u, "");
}
