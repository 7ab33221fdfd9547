/*
 * Exercises a reader that takes NMEA text one byte at a time and says, byte by byte, whether a
 * sentence has just ended and how. The tests build text, run it through feed, which keeps the
 * results that are not UTC_NMEA_NONE with their positions, and compare these with literal tables.
 * only wraps feed for text that should give a single result on its last byte, and sentence adds a
 * computed checksum so that a test can vary one field without spoiling the framing. Readers have
 * to be initialised before their first byte and keep their state between calls. The last part runs
 * random and damaged streams through this reader and a reference one in step.
 */
#include "utc/utc.h"
#include "nmea_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One result of the reader together with where it came. Tests look at the position as well as the
// kind, since reporting a broken sentence too late or too early is also a failure.
struct outcome {
    // Counted from 0 within the text of one feed call, so the 83rd character is at 82.
    size_t at;  // the byte of the input that gave it
    utc_nmea result;
    // Filled in by the reader for UTC_NMEA_RMC; for other results it keeps the zeros that feed
    // gave it.
    utc_rmc rmc;
};

// The results other than UTC_NMEA_NONE of feeding text, in order.
std::vector<outcome> feed(utc_nmea_reader &reader, std::string_view text)
{
    std::vector<outcome> out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Zeroed afresh for each byte, so values of an earlier sentence can't pass for those of a
        // later one.
        utc_rmc rmc{};
        // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
        const utc_nmea r = utc_nmea_feed(&reader, static_cast<uint8_t>(text[i]), &rmc);
        if (r != UTC_NMEA_NONE)
            out.push_back({i, r, rmc});
    }
    return out;
}

// Starts from a newly initialised reader, so that no test depends on what another one fed. Use the
// overload above to go on with a reader that is already in the middle of a stream.
std::vector<outcome> feed(std::string_view text)
{
    utc_nmea_reader reader;
    utc_nmea_init(&reader);
    return feed(reader, text);
}

// The one result of text, which must end with it.
outcome only(std::string_view text)
{
    const std::vector<outcome> out = feed(text);
    EXPECT_EQ(out.size(), 1u) << text;
    // EXPECT_EQ doesn't leave the function, so this return is what keeps out[0] from being read in
    // an empty vector. The UTC_NMEA_NONE it gives then fails the caller's own comparison too.
    if (out.size() != 1)
        return {0, UTC_NMEA_NONE, {}};
    // Holds the reader to reporting at the end of the line. A sentence refused earlier than its
    // last byte fails here even if the kind of result is the expected one.
    EXPECT_EQ(out[0].at, text.size() - 1) << text;
    return out[0];
}

// "$" body "*" checksum, the checksum computed here.
std::string sentence(std::string_view body)
{
    // Exclusive or of the bytes between '$' and '*', neither of them included. The operands stay
    // below 256, so the sum does too and always prints as two digits; an empty body gives 00.
    const unsigned sum = std::accumulate(body.begin(), body.end(), 0u,
                                         [](unsigned x, char c) { return x ^ static_cast<unsigned char>(c); });
    // Room for '*', two hexadecimal digits and the terminating zero.
    char star[4];
    std::snprintf(star, sizeof star, "*%02X", sum);
    return "$" + std::string(body) + star;
}

// Angles are whole numbers of 1/100000 minute, so a degree is 60 * 100000. 4807.038 N is 48 *
// 6000000 + 703800 = 288703800. The largest angle, 180 degrees, is 1080000000 and fits an int32_t.
constexpr int32_t DEGREE = 6000000;

// Sentences of several kinds of receiver, their checksums as sent (and checked when the
// table was written with another program); second, latitude and longitude computed from the
// text by other means. The first is the sentence that NMEA's descriptions publish: its date
// 230394 is read as 2094, as every ddmmyy date is read in 20yy. The 2-decimal-minute
// Garmin sentence, 5-decimal u-blox ones, 4- and 6-decimal MediaTek and Quectel ones, and the
// multi-GNSS talkers with mode and navigational status.
struct receiver_case {
    const char *text;
    // Seconds counted from 2000-01-01 00:00:00, the moment of the last row. Noon of 2025-01-01 is
    // 9132 days and 43200 seconds later: 9132 * 86400 + 43200 = 789048000.
    uint32_t second;
    // In units of 1/100000 minute, negative to the south and west.
    int32_t latitude, longitude;
    // The grid square as two letters and two digits, longitude first in each pair. For 48.117 N,
    // 11.517 E: 191.517 / 20 gives 9, J; 138.117 / 10 gives 13, N; the remainders 11.517 / 2 and
    // 8.117 / 1 give 5 and 8, so JN58.
    const char *square;
};
const receiver_case RECEIVER_CASES[] = {
    {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", 2973501319, 288703800, 69100000, "JN58"},
    {"$GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E*68", 2994360886, 295645000, -739112000, "CN89"},
    {"$GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A*57", 92738159, 283711437, 51391522, "JN47"},
    {"$GPRMC,064951.000,A,2307.1256,N,12016.4438,E,0.03,165.48,260406,3.05,W,A*2C", 199349391, 138712560, 721644380, "PL03"},
    {"$GNRMC,103245.00,A,5130.12345,N,00007.54321,W,0.012,,211023,,,A,V*07", 751199565, 309012345, -754321, "IO91"},
    {"$GNRMC,235959.00,A,3351.03211,S,15112.80934,E,0.021,,311224,,,D,V*0C", 789004799, -203103211, 907280934, "QF56"},
    {"$BDRMC,021437.00,A,3954.46850,N,11623.39370,E,0.05,123.4,150624,,,A*74", 771732877, 239446850, 698339370, "OM89"},
    {"$GBRMC,021438.000,A,3954.468500,N,11623.393700,E,0.00,0.00,150624,,,A,V*03", 771732878, 239446850, 698339370, "OM89"},
    {"$GARMC,120000.00,A,4452.10001,N,00620.33450,E,0.0,0.0,010125,,,A*49", 789048000, 269210001, 38033450, "JN34"},
    {"$GLRMC,093015.00,A,5545.09876,N,03737.12345,E,0.02,,290224,,,A*5F", 762514215, 334509876, 225712345, "KO85"},
    {"$GPRMC,000000,A,0000.00,N,00000.00,E,0.0,0.0,010100,,*1D", 0, 0, 0, "JJ00"},
};
}  // namespace

TEST(Nmea, ReadsTheSentencesOfReceivers)
{
    for (const receiver_case &c : RECEIVER_CASES) {
        // Both line endings count as the end of a sentence, and only checks that the result comes
        // with the line feed, not with the carriage return before it.
        for (const char *end : {"\r\n", "\n"}) {
            const outcome o = only(std::string(c.text) + end);
            ASSERT_EQ(o.result, UTC_NMEA_RMC) << c.text;
            EXPECT_EQ(o.rmc.valid, 1) << c.text;
            EXPECT_EQ(o.rmc.has_time, 1) << c.text;
            EXPECT_EQ(o.rmc.has_position, 1) << c.text;
            EXPECT_EQ(o.rmc.second, c.second) << c.text;
            EXPECT_EQ(o.rmc.latitude, c.latitude) << c.text;
            EXPECT_EQ(o.rmc.longitude, c.longitude) << c.text;
            char square[4];
            // Writes four characters without a terminating zero, hence the explicit length when
            // the string is made below.
            utc_square(o.rmc.latitude, o.rmc.longitude, square);
            EXPECT_EQ(std::string(square, 4), c.square) << c.text;
        }
    }
}

// Receivers before a fix: empty fields, status V, mode N; and a time and date known before
// the position is.
TEST(Nmea, ReadsSentencesWithoutAFix)
{
    // The third sentence has a time but no date. A time of day alone can't be turned into a count
    // of seconds, so it has to give has_time 0 and second 0, just as the empty ones do.
    for (const char *text : {"$GPRMC,,V,,,,,,,,,,N*53\r\n", "$GNRMC,,V,,,,,,,,,,N,V*37\r\n",
                             "$GPRMC,235316.000,V,,,,,,,,,,N*4D\r\n"}) {
        const outcome o = only(text);
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << text;
        EXPECT_EQ(o.rmc.valid, 0) << text;
        EXPECT_EQ(o.rmc.has_time, 0) << text;
        EXPECT_EQ(o.rmc.has_position, 0) << text;
        EXPECT_EQ(o.rmc.second, 0u) << text;
        EXPECT_EQ(o.rmc.latitude, 0) << text;
        EXPECT_EQ(o.rmc.longitude, 0) << text;
    }
    // 2024-01-01 is day 8766, and 00:11:22 adds 682 seconds: 8766 * 86400 + 682 = 757383082. The
    // time is given although the status is V and the position is empty, so has_time must not be
    // taken to mean that there is a fix.
    const outcome o = only("$GNRMC,001122.00,V,,,,,,,010124,,,N,V*1F\r\n");
    ASSERT_EQ(o.result, UTC_NMEA_RMC);
    EXPECT_EQ(o.rmc.valid, 0);
    EXPECT_EQ(o.rmc.has_time, 1);
    EXPECT_EQ(o.rmc.second, 757383082u);
    EXPECT_EQ(o.rmc.has_position, 0);
}

// valid needs both a status of exactly A and a mode other than N. It is independent of has_time
// and has_position, which say only whether those fields could be read; a caller who wants a real
// fix has to look at valid as well.
TEST(Nmea, ModeNMeansNotValid)
{
    // Ends after the two empty fields that follow the date, so what is appended becomes field 12,
    // the mode, and after another comma field 13, the navigational status.
    const char *fix = "GNRMC,103245.00,A,5130.12345,N,00007.54321,W,0.012,,211023,,,";
    for (const char *mode : {"A", "D", "E", "F", "R", "M", "S", "P", ""}) {
        const outcome o = only(sentence(std::string(fix) + mode + ",V") + "\r\n");
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << mode;
        EXPECT_EQ(o.rmc.valid, 1) << mode;
    }
    // With mode N the result is not valid whatever the navigational status after it, or with none,
    // while time and position are still read.
    for (const char *ending : {"N,V", "N", "N,S"}) {
        const outcome o = only(sentence(std::string(fix) + ending) + "\r\n");
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << ending;
        EXPECT_EQ(o.rmc.valid, 0) << ending;
        EXPECT_EQ(o.rmc.has_time, 1) << ending;
        EXPECT_EQ(o.rmc.has_position, 1) << ending;
    }
    // A status other than exactly A.
    for (const char *status : {"V", "", "a", "AA", "X"}) {
        const outcome o = only(sentence(std::string("GPRMC,123519,") + status
                                        + ",4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") + "\n");
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << status;
        EXPECT_EQ(o.rmc.valid, 0) << status;
    }
}

// An RMC of any two-letter talker; P starts a proprietary sentence, such as Garmin's $PGRMC.
TEST(Nmea, TellsRmcOfAnyTalkerFromOtherSentences)
{
    // Begins with the sentence type, so putting a talker in front completes the first field: GP
    // gives GPRMC, an empty one gives RMC, and "G," ends the first field after one letter.
    const std::string rest = "RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    for (const char *talker : {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "QZ", "GI", "IN", "ZZ"}) {
        const outcome o = only(sentence(talker + rest) + "\r\n");
        EXPECT_EQ(o.result, UTC_NMEA_RMC) << talker;
    }
    // Talkers that are not two capital letters or that start with P. Their checksums are right, so
    // the sentence is whole but of no interest: UTC_NMEA_OTHER rather than an error.
    for (const char *talker : {"PG", "PU", "gp", "G", "GPS", "G1", "1P", "", "G,"}) {
        const outcome o = only(sentence(talker + rest) + "\r\n");
        EXPECT_EQ(o.result, UTC_NMEA_OTHER) << talker;
    }
    const char *others[] = {
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
        "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1",
        "GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45",
        "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K",
        "GNGLL,4916.45,N,12311.12,W,225444,A,A",
        "GPTXT,01,01,02,ANTSTATUS=OK",
        "PUBX,04,073731.00,091202,113851.00,1196,15D,1930035,-2660.664,43",
        "PGRMC,A,218.8,100,,,,,,A,3,1,1,,1",
        "PGRME,15.0,M,45.0,M,25.0,M",
        "GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V",
        "GPRMCX,123519,A",
        "GPRM,123519,A",
        "",
        ",",
    };
    for (const char *text : others) {
        // The row that starts with '$' brings its own checksum; the others get one here. The empty
        // text becomes "$*00", a whole sentence with nothing in it. A wrong checksum would give
        // UTC_NMEA_CHECKSUM and so hide whether the type was told apart.
        const std::string s = text[0] == '$' ? text : sentence(text);
        const outcome o = only(s + "\r\n");
        EXPECT_EQ(o.result, UTC_NMEA_OTHER) << s;
    }
}

// UTC_NMEA_CHECKSUM is for a line whose framing is sound but whose checksum differs or is absent;
// UTC_NMEA_GARBLED is for one where something other than exactly two hexadecimal digits follows
// the '*'.
TEST(Nmea, ChecksumsRefuseOrGarble)
{
    const std::string body = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    const struct {
        const char *tail;
        utc_nmea result;
    } cases[] = {
        {"*6A", UTC_NMEA_RMC},
        {"*6a", UTC_NMEA_RMC},  // either case
        {"*6B", UTC_NMEA_CHECKSUM},
        {"*A6", UTC_NMEA_CHECKSUM},
        {"*00", UTC_NMEA_CHECKSUM},
        {"", UTC_NMEA_CHECKSUM},  // missing
        {"*", UTC_NMEA_GARBLED},
        {"*6", UTC_NMEA_GARBLED},
        {"*6A7", UTC_NMEA_GARBLED},
        {"*6A ", UTC_NMEA_GARBLED},
        {"*6G", UTC_NMEA_GARBLED},
        {"*G6", UTC_NMEA_GARBLED},
        {"**6A", UTC_NMEA_GARBLED},
        {"*6*A", UTC_NMEA_GARBLED},
        {"* 6A", UTC_NMEA_GARBLED},
    };
    for (const auto &c : cases) {
        for (const char *end : {"\r\n", "\n"}) {
            // only wants the result on the line feed, so for these tails the reader has to
            // remember that the checksum part is malformed and report it at the end of the line.
            // Bytes that no sentence may hold are different: they are reported at once.
            const outcome o = only(body + c.tail + end);
            EXPECT_EQ(o.result, c.result) << c.tail;
        }
    }
    // A change of any one character of the body is caught by the checksum.
    for (size_t i = 1; i < body.size(); ++i) {
        std::string changed = body + "*6A\r\n";
        // The new character differs from the old one, so the exclusive or changes by a nonzero
        // amount and the sent 6A no longer fits. Changes to the talker or type must also give
        // UTC_NMEA_CHECKSUM and not UTC_NMEA_OTHER: the checksum is judged before the type.
        changed[i] = changed[i] == 'Z' ? 'Y' : 'Z';
        if (body[i] == ',' || body[i] == '*')
            continue;
        const outcome o = only(changed);
        EXPECT_EQ(o.result, UTC_NMEA_CHECKSUM) << changed;
    }
}

TEST(Nmea, ReceiveErrorsAndBytesNoSentenceHoldsCutASentenceOff)
{
    const std::string good = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    for (const int bad : {0, 1, 9, 0x1F, 0x7F, 0x80, 0xA4, 0xFF}) {
        // Right after '$', after the type, inside a field, between '*' and the first checksum
        // digit, and between the two digits, so that the states of the reader are each
        // interrupted.
        for (const size_t at : {size_t{1}, size_t{6}, size_t{30}, good.size() - 4, good.size() - 3}) {
            std::string text = good.substr(0, at) + static_cast<char>(bad) + good.substr(at) + good;
            const std::vector<outcome> out = feed(text);
            // Two results and not three: once the bad byte has been reported, the rest of that
            // sentence is skipped up to the next '$', and its line feed reports nothing more.
            ASSERT_EQ(out.size(), 2u) << bad << " at " << at;
            EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED);
            EXPECT_EQ(out[0].at, at);
            EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
            EXPECT_EQ(out[1].at, text.size() - 1);
        }
    }
    // Between sentences, anything but '$' is ignored: line noise, a lost '$', bytes in error.
    using namespace std::string_literals;
    // The s suffix makes a std::string with its full length. As a plain literal it would end at
    // the first zero byte and most of the noise would never be fed.
    const std::string noise = "\r\n\n\0\xff GPRMC,123519,A*6A\r\n,,**\x80\0"s;
    const std::vector<outcome> out = feed(noise + good + noise + good);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].result, UTC_NMEA_RMC);
    EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
}

TEST(Nmea, ADollarSignCutsASentenceOff)
{
    const std::string good = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    // Cuts the sentence after each of its characters from '$' to the last checksum digit. The '$'
    // that follows does two things in one call: it returns UTC_NMEA_GARBLED for the old sentence
    // and starts the new one. A reader that only reported it would lose the good sentence too.
    for (size_t at = 1; at < good.size() - 1; ++at) {
        const std::string text = good.substr(0, at) + good;
        const std::vector<outcome> out = feed(text);
        ASSERT_EQ(out.size(), 2u) << at;
        EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED);
        EXPECT_EQ(out[0].at, at);
        EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
        EXPECT_EQ(out[1].rmc.second, 2973501319u);
    }
    // A lone '$' followed by another.
    const std::vector<outcome> out = feed("$" + good);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED);
    EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
}

TEST(Nmea, ACarriageReturnMustBeFollowedByALineFeed)
{
    const std::string body = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    const std::string good = body + "\r\n";
    // Checks that the byte after the carriage return is the one reported, even when it is a second
    // carriage return. In that case the line feed behind it comes between sentences and gives
    // nothing.
    for (const char *after : {"X", "\r\n", "*", " ", ","}) {
        const std::vector<outcome> out = feed(body + "\r" + after + good);
        ASSERT_EQ(out.size(), 2u) << after;
        EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED);
        EXPECT_EQ(out[0].at, body.size() + 1);
        EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
    }
    // Cut off by the next sentence's '$'.
    const std::vector<outcome> out = feed(body + "\r" + good);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED);
    EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
    // In the middle of the sentence: a line ending without its checksum.
    EXPECT_EQ(only("$GPRMC,123519,A\r\n").result, UTC_NMEA_CHECKSUM);
    EXPECT_EQ(only("$GPRMC,123519,A\r4").result, UTC_NMEA_GARBLED);
}

// Sentences of every length around the limit, padded with a field the reader skips.
TEST(Nmea, ASentenceOfMoreThan82CharactersIsGarbled)
{
    // 69 characters. With '$', the checksum and "\r\n" a text is 75 + pad characters long, so pad
    // 7 reaches 82 and pad 8 goes over; with "\n" alone it is 74 + pad, and pad 8 still fits. The
    // limit therefore counts '$' and the line ending.
    const std::string fix = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A,V,";
    for (const char *end : {"\r\n", "\n"}) {
        const std::string end_text = end;
        for (size_t pad = 0; pad < 12; ++pad) {
            const std::string text = sentence(fix + std::string(pad, '7')) + end_text;
            // Fed twice to show that the count of characters starts again at each '$'; a count
            // carried over would garble the second copy of a sentence that fits.
            const std::vector<outcome> out = feed(text + text);
            if (text.size() <= 82) {
                ASSERT_EQ(out.size(), 2u) << text;
                EXPECT_EQ(out[0].result, UTC_NMEA_RMC) << text;
                EXPECT_EQ(out[0].rmc.second, 2973501319u);
            } else {
                // Garbled at its 83rd character, and the next sentence read as it comes.
                ASSERT_EQ(out.size(), 2u) << text;
                EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED) << text;
                EXPECT_EQ(out[0].at, 82u) << text;
                EXPECT_EQ(out[1].result, UTC_NMEA_GARBLED);
            }
        }
    }
    // A sentence of exactly 82 characters, then one of 83.
    const std::string body82 = fix + std::string(82 - 5 - fix.size() - 1, '7');
    EXPECT_EQ(only(sentence(body82) + "\r\n").result, UTC_NMEA_RMC);
    EXPECT_EQ(sentence(body82).size() + 2, 82u);
    EXPECT_EQ(only(sentence(body82 + "7") + "\r\n").result, UTC_NMEA_GARBLED);
    // Endless text without a line feed gives one GARBLED, then nothing until the next '$'.
    const std::vector<outcome> out = feed("$GP" + std::string(1000, 'x') + sentence(fix) + "\r\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].result, UTC_NMEA_GARBLED);
    EXPECT_EQ(out[0].at, 82u);
    EXPECT_EQ(out[1].result, UTC_NMEA_RMC);
}

namespace {

// An RMC with the time hhmmss.ss and date ddmmyy given; the rest of a u-blox fix.
outcome rmc_at(std::string_view time, std::string_view date)
{
    // Only the time, field 1, and the date, field 9, vary. Status and position stay good, so the
    // test can check that a bad time leaves valid and has_position alone.
    return only(sentence("GNRMC," + std::string(time) + ",A,5130.12345,N,00007.54321,W,0.012,,"
                         + std::string(date) + ",,,A,V") + "\r\n");
}
}  // namespace

TEST(Nmea, TakesOnlyWholeSecondsOfRealDates)
{
    // second must be 0 whenever has_time is false. Of the true rows, noon of 29 February 2000 is
    // 59 * 86400 + 43200 = 5140800, and the last second of 2099 is 36525 * 86400 - 1 = 3155759999,
    // which needs the unsigned 32-bit type.
    const struct {
        const char *time, *date;
        bool has_time;
        uint32_t second;
    } cases[] = {
        {"103245", "211023", true, 751199565},
        {"103245.", "211023", true, 751199565},
        {"103245.0", "211023", true, 751199565},
        {"103245.00", "211023", true, 751199565},
        {"103245.0000000", "211023", true, 751199565},
        {"103245.50", "211023", false, 0},
        {"103245.487", "211023", false, 0},
        {"103245.01", "211023", false, 0},
        {"103245.0000001", "211023", false, 0},
        {"103245.0.", "211023", false, 0},
        {"103245.", "", false, 0},
        {"", "211023", false, 0},
        {"10324", "211023", false, 0},
        {"1032450", "211023", false, 0},
        {"1032A5", "211023", false, 0},
        {"-03245", "211023", false, 0},
        {"103245", "21102", false, 0},
        {"103245", "2110230", false, 0},
        {"103245", "21.023", false, 0},
        {"103245", "211023.", false, 0},
        // The clock's limits: 23:59:59, no hour 24, no leap second 60.
        {"235959", "311224", true, 789004799},
        {"000000", "010125", true, 789004800},
        {"240000", "311224", false, 0},
        {"236000", "311224", false, 0},
        {"235960", "311224", false, 0},
        {"235959", "010100", true, 86399},
        // Real days of 20yy only: leap years, month lengths, no day or month 0.
        {"120000", "290224", true, 762523200},
        {"120000", "290223", false, 0},
        {"120000", "290200", true, 5140800},
        {"120000", "300224", false, 0},
        {"120000", "310424", false, 0},
        {"120000", "300424", true, 767793600},
        {"120000", "000124", false, 0},
        {"120000", "010024", false, 0},
        {"120000", "011324", false, 0},
        {"120000", "320124", false, 0},
        {"235959", "311299", true, 3155759999},
    };
    for (const auto &c : cases) {
        const outcome o = rmc_at(c.time, c.date);
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << c.time << " " << c.date;
        EXPECT_EQ(o.rmc.has_time, c.has_time ? 1 : 0) << c.time << " " << c.date;
        EXPECT_EQ(o.rmc.second, c.second) << c.time << " " << c.date;
        EXPECT_EQ(o.rmc.valid, 1);
        EXPECT_EQ(o.rmc.has_position, 1);
    }
}

namespace {

outcome rmc_at_position(std::string_view lat, std::string_view ns, std::string_view lon,
                        std::string_view ew)
{
    // Time and date are fixed and good, so has_time shows whether the date is still found in field
    // 9.
    return only(sentence("GPRMC,083559,A," + std::string(lat) + "," + std::string(ns) + ","
                         + std::string(lon) + "," + std::string(ew) + ",,,091202,,,A") + "\r\n");
}
}  // namespace

TEST(Nmea, ReadsPositionsExactly)
{
    // Values are rounded down along the number line, not toward zero: 4717.114379 gives 283711437
    // in the north but -283711438 in the south. The digits dropped also count against the limits,
    // so 9000.000001 is refused although its first five decimals are those of the pole. When
    // either coordinate is bad, both are 0.
    const struct {
        const char *lat, *ns, *lon, *ew;
        bool has_position;
        int32_t latitude, longitude;
    } cases[] = {
        {"4717.11437", "N", "00833.91522", "E", true, 283711437, 51391522},
        {"4717.11437", "S", "00833.91522", "W", true, -283711437, -51391522},
        {"4717", "N", "00833", "E", true, 47 * DEGREE + 1700000, 8 * DEGREE + 3300000},
        {"4717.", "N", "00833.", "E", true, 47 * DEGREE + 1700000, 8 * DEGREE + 3300000},
        {"4717.1", "N", "00833.9", "E", true, 47 * DEGREE + 1710000, 8 * DEGREE + 3390000},
        // Digits past the fifth decimal: dropped, and rounded south and west when not 0.
        {"4717.114370", "N", "00833.915220", "E", true, 283711437, 51391522},
        {"4717.114379", "N", "00833.915229", "E", true, 283711437, 51391522},
        {"4717.114379", "S", "00833.915229", "W", true, -283711438, -51391523},
        {"4717.1143700000", "S", "00833.9152200001", "W", true, -283711437, -51391523},
        {"4959.999999", "N", "00159.999999", "E", true, 50 * DEGREE - 1, 2 * DEGREE - 1},
        {"4959.999999", "S", "00159.999999", "W", true, -50 * DEGREE, -2 * DEGREE},
        {"0000.000001", "S", "00000.000001", "W", true, -1, -1},
        {"0000.00000", "S", "00000.00000", "W", true, 0, 0},
        // The poles and the antimeridian are positions; beyond them, or minutes of 60 and
        // more, none.
        {"9000.00000", "N", "18000.00000", "E", true, 90 * DEGREE, 180 * DEGREE},
        {"9000.00000", "S", "18000.00000", "W", true, -90 * DEGREE, -180 * DEGREE},
        {"9000.00001", "N", "00833.91522", "E", false, 0, 0},
        {"9000.000001", "N", "00833.91522", "E", false, 0, 0},
        {"9000.000001", "S", "00833.91522", "E", false, 0, 0},
        {"9100.00000", "N", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "N", "18000.00001", "E", false, 0, 0},
        {"4717.11437", "N", "18000.0000001", "W", false, 0, 0},
        {"4717.11437", "N", "18100.00000", "W", false, 0, 0},
        {"4760.00000", "N", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "N", "00860.00000", "E", false, 0, 0},
        {"4759.99999", "N", "00859.99999", "E", true, 48 * DEGREE - 1, 9 * DEGREE - 1},
        // Degrees written with other widths, signs, letters, missing or doubled parts.
        {"717.11437", "N", "00833.91522", "E", false, 0, 0},
        {"04717.11437", "N", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "N", "0833.91522", "E", false, 0, 0},
        {"4717.11437", "N", "000833.91522", "E", false, 0, 0},
        {"-4717.11437", "N", "00833.91522", "E", false, 0, 0},
        {"4717.11.437", "N", "00833.91522", "E", false, 0, 0},
        {"4717,11437", "N", "00833.91522", "E", false, 0, 0},
        {".11437", "N", "00833.91522", "E", false, 0, 0},
        {"", "N", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "n", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "E", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "NN", "00833.91522", "E", false, 0, 0},
        {"4717.11437", "N", "00833.91522", "", false, 0, 0},
        {"4717.11437", "N", "00833.91522", "N", false, 0, 0},
        {"4717.11437", "N", "00833.91522", "EW", false, 0, 0},
    };
    for (const auto &c : cases) {
        const outcome o = rmc_at_position(c.lat, c.ns, c.lon, c.ew);
        const std::string what = std::string(c.lat) + "," + c.ns + "," + c.lon + "," + c.ew;
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << what;
        EXPECT_EQ(o.rmc.has_position, c.has_position ? 1 : 0) << what;
        EXPECT_EQ(o.rmc.latitude, c.latitude) << what;
        EXPECT_EQ(o.rmc.longitude, c.longitude) << what;
        // A comma moves the fields after it, the date among them.
        EXPECT_EQ(o.rmc.has_time, std::string_view(c.lat).find(',') == std::string_view::npos) << what;
    }
}

// Older receivers end after the magnetic variation, and a cut-down RMC still says what its
// fields give.
TEST(Nmea, ReadsTheFieldsAShortSentenceHas)
{
    // An absent status means not valid, but an absent mode does not. A coordinate counts only
    // together with its hemisphere letter, so a sentence that ends after the digits of the
    // longitude has no position. Fields past the thirteenth are ignored.
    const struct {
        const char *body;
        bool valid, has_time, has_position;
    } cases[] = {
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", true, true, true},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,", true, true, true},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394", true, true, true},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4", true, false, true},
        {"GPRMC,123519,A,4807.038,N,01131.000", true, false, false},
        {"GPRMC,123519,A,4807.038,N", true, false, false},
        {"GPRMC,123519,A", true, false, false},
        {"GPRMC,123519", false, false, false},
        {"GPRMC", false, false, false},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A,V,X,Y,Z", true, true, true},
    };
    for (const auto &c : cases) {
        const outcome o = only(sentence(c.body) + "\r\n");
        ASSERT_EQ(o.result, UTC_NMEA_RMC) << c.body;
        EXPECT_EQ(o.rmc.valid, c.valid ? 1 : 0) << c.body;
        EXPECT_EQ(o.rmc.has_time, c.has_time ? 1 : 0) << c.body;
        EXPECT_EQ(o.rmc.has_position, c.has_position ? 1 : 0) << c.body;
    }
}

// A receiver's output for a second at midnight of new year: its RMC among the others, and
// the next second's; nothing of the other sentences or of the earlier one is left over.
TEST(Nmea, ReadsAStreamOfSentencesAcrossTheNewYear)
{
    const std::string second_1 =
        sentence("GNGGA,235959.00,5130.12345,N,00007.54321,W,1,12,0.62,35.2,M,45.6,M,,") + "\r\n"
        + sentence("GNGSA,A,3,02,05,07,13,14,15,17,19,20,30,,,1.12,0.62,0.93,1") + "\r\n"
        + sentence("GPGSV,3,1,11,02,29,303,34,05,40,201,42,07,12,047,30,13,76,097,45,1") + "\r\n"
        + sentence("GNRMC,235959.00,A,5130.12345,N,00007.54321,W,0.012,,311224,,,A,V") + "\r\n"
        + sentence("GNVTG,,T,,M,0.012,N,0.022,K,A") + "\r\n";
    const std::string second_2 =
        sentence("GNRMC,000000.00,A,5130.12346,N,00007.54320,W,0.010,,010125,,,A,V") + "\r\n"
        + sentence("GNGLL,5130.12346,N,00007.54320,W,000000.00,A,A") + "\r\n";
    const std::vector<outcome> out = feed(second_1 + second_2);
    // Five sentences of the first second and two of the next. Results 0 to 4 belong to the first,
    // with its RMC at 3, so the RMC of the new year is result 5.
    ASSERT_EQ(out.size(), 7u);
    std::vector<uint32_t> seconds;
    for (const outcome &o : out) {
        EXPECT_TRUE(o.result == UTC_NMEA_RMC || o.result == UTC_NMEA_OTHER);
        if (o.result == UTC_NMEA_RMC)
            seconds.push_back(o.rmc.second);
    }
    EXPECT_EQ(seconds, (std::vector<uint32_t>{789004799, 789004800}));
    EXPECT_EQ(out[5].rmc.latitude, 309012346);
    EXPECT_EQ(out[5].rmc.longitude, -754320);
}

// Nothing is written to *rmc but for an RMC.
TEST(Nmea, WritesTheResultOnlyForAnRmc)
{
    utc_nmea_reader reader;
    utc_nmea_init(&reader);
    utc_rmc rmc;
    // A pattern that is not zero, so that clearing the structure would show up as well as filling
    // it. feed can't show this, as it passes in zeros.
    std::memset(&rmc, 0x5A, sizeof rmc);
    utc_rmc untouched = rmc;
    // One sentence for each way of not giving an RMC: another type, a wrong checksum, a checksum
    // of one digit, and one cut off by '$' after most of its fields have been read. The last two
    // show that fields must not be stored in *rmc while they come in.
    const std::string text = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                             "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B\r\n"
                             "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6\r\n"
                             "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,$";
    for (char c : text)
        utc_nmea_feed(&reader, static_cast<uint8_t>(c), &rmc);
    EXPECT_EQ(std::memcmp(&rmc, &untouched, sizeof rmc), 0);
}

namespace {

// Random sentences from a grammar of RMC fields, good, bad and at their limits, and of other
// types, each then damaged at random, run through both readers: every byte gives the same
// result, and every RMC the same content.
std::string random_field(std::mt19937 &random, int field)
{
    // The list must not be empty, since size() - 1 would wrap around. Repeating an entry makes it
    // likelier, as with the three "A" for the status.
    const auto pick = [&](std::initializer_list<const char *> list) {
        std::uniform_int_distribution<size_t> d(0, list.size() - 1);
        return std::string(list.begin()[d(random)]);
    };
    const auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('0' + random() % 10);
        return s;
    };
    // No point in one case of four, a bare point in another, and otherwise a point with 0 to 8
    // digits, which reaches past the fifth decimal where rounding begins.
    const auto decimals = [&]() {
        switch (random() % 4) {
        case 0:
            return std::string();
        case 1:
            return std::string(".");
        default:
            return "." + digits(static_cast<int>(random() % 9));
        }
    };
    // field is the position in the sentence counted from 1 after the type. Fields whose content
    // the reader doesn't use fall to the default.
    switch (field) {
    case 1:
        // Free digits give a time that exists in only about 9 draws of 100 (0.24 * 0.6 * 0.6),
        // which is why chosen values and limits are mixed in.
        if (random() % 4 == 0)
            return pick({"", "235959", "000000", "240000", "235960", "123519.00", "123519.001", "12351"});
        return digits(2) + digits(2) + digits(2) + pick({"", ".00", ".000", ".50", ".", ".0000000", ".0000001"});
    case 2:
        return pick({"A", "A", "A", "V", "", "a", "AV"});
    case 3:
        if (random() % 4 == 0)
            return pick({"9000.00000", "9000.000001", "8959.999999", "0000.000001", "4760.0", ""});
        return digits(2) + digits(2) + decimals();
    case 4:
        return pick({"N", "S", "N", "S", "", "n", "E"});
    case 5:
        if (random() % 4 == 0)
            return pick({"18000.00000", "18000.000001", "17959.999999", "00000.000001", "0833.9", ""});
        return digits(3) + digits(2) + decimals();
    case 6:
        return pick({"E", "W", "E", "W", "", "w", "N"});
    case 9:
        // Six free digits are seldom a real date, so half of the draws come from chosen ones;
        // otherwise has_time would hardly ever be 1 and the seconds would go largely uncompared.
        if (random() % 2 == 0)
            return pick({"290224", "290223", "290200", "310424", "311299", "010100", "000124", "011324", ""});
        return digits(6);
    case 12:
        return pick({"A", "D", "N", "E", ""});
    default:
        return pick({"", "0.004", "77.52", "003.1", "W", "E", "V"});
    }
}

std::string random_sentence(std::mt19937 &random)
{
    std::string body;
    // One sentence in five is short: a GGA, or an RMC whose fields 1 to 3 hold nothing usable.
    if (random() % 5 == 0) {
        body = std::string(1, "GBP"[random() % 3]) + std::string(1, "PNLAD"[random() % 5])
               + (random() % 2 ? "GGA" : "RMC") + ",1,2,3";
    } else {
        body = std::string(1, "GGGBPQ"[random() % 6]) + std::string(1, "PNLABD"[random() % 6]) + "RMC";
        // Five in six have 11 to 13 fields, so that they reach the date and often the mode. The
        // rest have 0 to 13 and stop anywhere.
        const int fields = random() % 6 == 0 ? static_cast<int>(random() % 14) : 11 + static_cast<int>(random() % 3);
        for (int f = 1; f <= fields; ++f) {
            body += ',';
            body += random_field(random, f);
        }
    }
    std::string s = sentence(body);
    // Done before the line ending is added, while the last two characters are still the checksum
    // digits. The new character may equal the old one or differ only in case, so not every change
    // makes the sentence bad.
    if (random() % 10 == 0)
        s[s.size() - 1 - random() % 2] = "0123456789ABCDEFabcdefG*"[random() % 24];
    return s + (random() % 4 == 0 ? "\n" : "\r\n");
}

// A byte or two changed, dropped or added: characters a receiver's line errors give, and the
// framing characters themselves.
void damage(std::mt19937 &random, std::string &s)
{
    const char bytes[] = {'$', '*', ',', '\r', '\n', '\0', '\x80', '\xff', '.', '0', '9', 'N', 'A', ' ', '~'};
    const int changes = static_cast<int>(random() % 3);
    // Stops when nothing is left, since the remainder by a size of 0 below is undefined.
    for (int i = 0; i < changes && !s.empty(); ++i) {
        const size_t at = random() % s.size();
        // sizeof counts the entries because bytes is an array of characters and not a string
        // literal: no terminating zero is added, and the '\0' in it is one of the choices.
        const char c = bytes[random() % sizeof bytes];
        switch (random() % 3) {
        case 0:
            s[at] = c;
            break;
        case 1:
            s.erase(at, 1);
            break;
        default:
            s.insert(at, 1, c);
            break;
        }
    }
}
}  // namespace

TEST(Nmea, AgreesWithTheReferenceReaderOnRandomStreams)
{
    // The seed is fixed so that a disagreement can be repeated.
    std::mt19937 random(20240615);
    // Both readers live through the whole run and are not reset between sentences. A sentence that
    // lost its line ending runs into the next one, and the two must recover at the same byte.
    utc_nmea_reader reader;
    utc_nmea_init(&reader);
    reference::reader ref;
    // Indexed by the value of the result, one slot for each of the five. A new kind of result
    // needs a larger array.
    size_t counts[5] = {};
    for (int n = 0; n < 200000; ++n) {
        std::string s = random_sentence(random);
        if (random() % 3 == 0)
            damage(random, s);
        // After an intact line ending these are noise between sentences that must give nothing.
        // Where damage took the ending away, they can push the sentence past 82 characters.
        if (random() % 50 == 0)
            s += std::string(80 + random() % 10, 'x');
        for (char c : s) {
            utc_rmc rmc{};
            reference::rmc expected;
            const uint8_t byte = static_cast<uint8_t>(c);
            const utc_nmea r = utc_nmea_feed(&reader, byte, &rmc);
            // Compared at every byte, UTC_NMEA_NONE included, so the position of each result has
            // to agree too. ASSERT stops at the first difference, after which the two states could
            // no longer be compared usefully.
            ASSERT_EQ(r, ref.feed(byte, expected)) << s;
            ++counts[r];
            if (r == UTC_NMEA_RMC) {
                ASSERT_EQ(reference::of(rmc), expected) << s;
            }
        }
    }
    // Every result came up many times, so that the streams tried what they were for.
    for (const size_t count : counts)
        EXPECT_GT(count, 1000u);
}

TEST(Nmea, ReaderFitsItsBudget)
{
    // Less than the 82 characters a sentence may have, so the reader can't keep the text and parse
    // it at the end: fields and checksum have to be worked out as the bytes arrive.
    EXPECT_LE(sizeof(utc_nmea_reader), 48u);
}

