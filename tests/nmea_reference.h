// A reference NMEA reader for the tests, written another way than utc_nmea_feed: it keeps
// the whole sentence as text and reads it when its line feed comes, splitting it at the
// commas and checking each field as a string, with the calendar of <chrono>. The unit tests
// and the fuzzer hold the streaming reader to it byte by byte.
#ifndef WSPR_TESTS_NMEA_REFERENCE_H
#define WSPR_TESTS_NMEA_REFERENCE_H

#include "utc/utc.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct rmc {
    bool valid = false, has_time = false, has_position = false;
    uint32_t second = 0;
    int32_t latitude = 0, longitude = 0;
    friend bool operator==(const rmc &, const rmc &) = default;
};

inline bool is_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int number(std::string_view s)
{
    return std::accumulate(s.begin(), s.end(), 0, [](int n, char c) { return n * 10 + (c - '0'); });
}

// "ddd" digits, "dd" of minutes and an optional '.' with any decimals: whether it is a
// position, its magnitude in 1/100000 arc-minute, and whether digits past the fifth decimal
// held more than 0.
struct coordinate {
    bool ok;
    uint32_t magnitude;
    bool dropped;
};
inline coordinate read_coordinate(std::string_view s, size_t degree_digits, uint32_t limit_degrees)
{
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view decimals = point == s.npos ? std::string_view{} : s.substr(point + 1);
    if (whole.size() != degree_digits + 2 || !is_digits(whole) || !is_digits(decimals))
        return {false, 0, false};
    const uint64_t degrees = number(whole.substr(0, degree_digits));
    const uint64_t minutes = number(whole.substr(degree_digits));
    std::string five(decimals.substr(0, 5));
    five.resize(5, '0');
    const bool dropped = decimals.size() > 5
                         && decimals.substr(5).find_first_not_of('0') != std::string_view::npos;
    const uint64_t magnitude = degrees * 6000000 + minutes * 100000 + number(five);
    const uint64_t limit = uint64_t{limit_degrees} * 6000000;
    if (minutes >= 60 || magnitude > limit || (magnitude == limit && dropped))
        return {false, 0, false};
    return {true, static_cast<uint32_t>(magnitude), dropped};
}

inline rmc read_rmc(const std::vector<std::string> &f)
{
    const auto field = [&](size_t i) { return i < f.size() ? std::string_view{f[i]} : std::string_view{}; };
    rmc r;
    r.valid = field(2) == "A" && field(12) != "N";

    const std::string_view time = field(1), date = field(9);
    const std::string_view fraction = time.size() > 6 ? time.substr(6) : std::string_view{};
    const bool whole_second = fraction.empty()
                              || (fraction[0] == '.' && fraction.find_first_not_of('0', 1) == std::string_view::npos);
    if (time.size() >= 6 && is_digits(time.substr(0, 6)) && whole_second && date.size() == 6 && is_digits(date)) {
        const int h = number(time.substr(0, 2)), m = number(time.substr(2, 2)), s = number(time.substr(4, 2));
        namespace chrono = std::chrono;
        const chrono::year_month_day day{chrono::year{2000 + number(date.substr(4, 2))},
                                         chrono::month{static_cast<unsigned>(number(date.substr(2, 2)))},
                                         chrono::day{static_cast<unsigned>(number(date.substr(0, 2)))}};
        if (h < 24 && m < 60 && s < 60 && day.ok()) {
            const auto days = (chrono::sys_days{day} - chrono::sys_days{chrono::year{2000} / chrono::January / 1}).count();
            r.has_time = true;
            r.second = static_cast<uint32_t>(days * 86400 + h * 3600 + m * 60 + s);
        }
    }

    const auto latitude = read_coordinate(field(3), 2, 90);
    const auto longitude = read_coordinate(field(5), 3, 180);
    const std::string_view ns = field(4), ew = field(6);
    if (latitude.ok && longitude.ok && (ns == "N" || ns == "S") && (ew == "E" || ew == "W")) {
        r.has_position = true;
        // Rounded down, to the south and west, for dropped digits.
        r.latitude = ns == "N" ? static_cast<int32_t>(latitude.magnitude)
                               : -static_cast<int32_t>(latitude.magnitude + latitude.dropped);
        r.longitude = ew == "E" ? static_cast<int32_t>(longitude.magnitude)
                                : -static_cast<int32_t>(longitude.magnitude + longitude.dropped);
    }
    return r;
}

// The result for a whole sentence, '$' to the character before its line feed (a carriage
// return already taken off).
inline utc_nmea read_sentence(const std::string &s, rmc &out)
{
    const size_t star = s.find('*');
    if (star == std::string::npos)
        return UTC_NMEA_CHECKSUM;
    const std::string tail = s.substr(star + 1);
    if (tail.size() != 2 || !is_hex(tail[0]) || !is_hex(tail[1]))
        return UTC_NMEA_GARBLED;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(s[i]);
    if (sum != std::stoul(tail, nullptr, 16))
        return UTC_NMEA_CHECKSUM;

    std::vector<std::string> fields;
    const std::string body = s.substr(1, star - 1);
    size_t from = 0;
    for (;;) {
        const size_t comma = body.find(',', from);
        fields.push_back(body.substr(from, comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    const std::string &address = fields[0];
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (address.size() != 5 || !upper(address[0]) || address[0] == 'P' || !upper(address[1])
        || address.substr(2) != "RMC")
        return UTC_NMEA_OTHER;
    out = read_rmc(fields);
    return UTC_NMEA_RMC;
}

class reader {
public:
    // As utc_nmea_feed: the result for this byte, and the RMC's content in *out.
    utc_nmea feed(uint8_t byte, rmc &out)
    {
        if (byte == '$') {
            const bool was_in_sentence = line_.has_value();
            line_ = "$";
            return was_in_sentence ? UTC_NMEA_GARBLED : UTC_NMEA_NONE;
        }
        if (!line_)
            return UTC_NMEA_NONE;
        std::string &line = *line_;
        const bool after_cr = line.back() == '\r';
        if (line.size() == UTC_NMEA_MAX_LENGTH || (after_cr && byte != '\n'))
            return cut();
        if (byte == '\n') {
            std::string sentence = std::move(line);
            line_.reset();
            if (after_cr)
                sentence.pop_back();
            return read_sentence(sentence, out);
        }
        line += static_cast<char>(byte);
        if (byte != '\r' && (byte < ' ' || byte > '~'))
            return cut();
        return UTC_NMEA_NONE;
    }

private:
    utc_nmea cut()
    {
        line_.reset();
        return UTC_NMEA_GARBLED;
    }

    std::optional<std::string> line_;  // the sentence so far, from its '$'
};

inline rmc of(const utc_rmc &r)
{
    return rmc{r.valid != 0, r.has_time != 0, r.has_position != 0, r.second, r.latitude, r.longitude};
}

}  // namespace reference

#endif
