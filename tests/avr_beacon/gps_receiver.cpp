/*
 * Runs the receiver as a chain of board events, one for each UTC second. The constructor schedules
 * the first; second() settles whether there is a fix, starts the pulse, schedules send() for later
 * in the second and then schedules its own successor. send() builds the sentences and put() hands
 * them to the line. Positions, losses, faults and unwired periods are only stored when entered and
 * looked up when their time comes, so each must be entered before the moment it concerns.
 */
#include "gps_receiver.h"

#include "calendar.h"
#include "pins.h"
#include "serial_wire.h"
#include "uart.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <stdexcept>

namespace {

struct satellite {
    int prn, elevation, azimuth, snr;
};

// In view, and those of them in the fix: all but the lowest.
constexpr satellite GPS_SATELLITES[] = {{2, 45, 120, 42},  {5, 62, 290, 45}, {7, 28, 56, 38},
                                        {13, 71, 190, 47}, {15, 12, 330, 31}, {18, 34, 240, 40},
                                        {20, 55, 10, 44},  {29, 8, 150, 28}};
constexpr satellite GLONASS_SATELLITES[] = {{65, 40, 80, 39}, {71, 22, 200, 35}, {72, 60, 300, 41},
                                            {81, 15, 20, 30}};
// In degrees, the limit included: PRN 15 at 12 is used, PRN 29 at 8 is not.
constexpr int LOWEST_USED = 10;

// The SplitMix64 step: neighbouring inputs give unrelated outputs, and the same input gives the
// same output, so a run can be repeated from its seed.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

std::string format(const char *f, auto... values)
{
    // snprintf() cuts a longer result to 127 characters, so long sentences are put together from
    // pieces.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, f, values...);
    return buffer;
}

std::string angle(const gps_angle &a, int degree_digits)
{
    // {48, 703800, 'N'} with 2 degree digits: 703800 splits into 7 and 3800, which gives
    // "4807.03800,N". Longitudes take 3 digits.
    return format("%0*u%02u.%05u,%c", degree_digits, unsigned{a.degrees},
                  static_cast<unsigned>(a.minutes_e5 / 100000), static_cast<unsigned>(a.minutes_e5 % 100000),
                  a.hemisphere);
}

std::string clock_field(uint64_t utc)
{
    const civil_time t = civil_from_seconds(utc);
    return format("%02d%02d%02d.00", t.hour, t.minute, t.second);
}

std::string date_field(uint64_t utc)
{
    const civil_time t = civil_from_seconds(utc);
    return format("%02d%02d%02d", t.day, t.month, t.year % 100);
}

std::vector<std::string> sky(const std::string &talker, const satellite *sats, std::size_t count)
{
    std::vector<std::string> bodies;
    // Four satellites to a sentence, rounded up: 8 give 2 sentences, 5 would also give 2, and 0
    // gives none, which is why send() writes the empty GSV itself.
    const std::size_t sentences = (count + 3) / 4;
    for (std::size_t n = 0; n < sentences; ++n) {
        std::string body = format("%sGSV,%zu,%zu,%02zu", talker.c_str(), sentences, n + 1, count);
        for (std::size_t i = 4 * n; i < std::min(count, 4 * n + 4); ++i)
            body += format(",%02d,%02d,%03d,%02d", sats[i].prn, sats[i].elevation, sats[i].azimuth, sats[i].snr);
        bodies.push_back(body);
    }
    return bodies;
}

std::string used(const std::string &talker, const satellite *sats, std::size_t count)
{
    std::string body = talker + "GSA,A,3";
    int fields = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (sats[i].elevation >= LOWEST_USED) {
            body += format(",%02d", sats[i].prn);
            ++fields;
        }
    }
    // GSA has 12 satellite fields whatever the number used, so 7 satellites are followed by 5
    // empty fields.
    for (; fields < 12; ++fields)
        body += ",";
    return body + ",1.65,1.01,1.30";
}

}  // namespace

uint8_t nmea_checksum(std::string_view body)
{
    // The XOR of the characters, from 0: "AB" gives 0x41 ^ 0x42 = 0x03.
    return std::accumulate(body.begin(), body.end(), uint8_t{0}, [](uint8_t sum, char c) {
        return static_cast<uint8_t>(sum ^ static_cast<uint8_t>(c));
    });
}

std::string nmea_sentence(std::string_view body)
{
    std::string sentence(1, '$');
    sentence += body;
    sentence += format("*%02X\r\n", unsigned{nmea_checksum(body)});
    return sentence;
}

gps_receiver::gps_receiver(board &b, uart_rx &d0, serial_wire *d3, const gps_options &options)
    : board_(b), d0_(d0), d3_(d3), options_(options)
{
    // On D3 the wire must exist and already run at options.baud; on D0 only the USART's fixed rate
    // will do.
    if (options.line == gps_line::d3 ? d3 == nullptr || d3->baud() != options.baud : options.baud != uart_rx::BAUD)
        throw std::logic_error("a GPS receiver on D0 sends at 9600 baud, on D3 at its wire's");
    // Keeps positions_ from being empty, which position_at() relies on when it takes front().
    positions_.emplace_back(true_time{0}, options.position);
    b.lines->attach('B', 0, pins::kind::push_pull, false);
    // Second utc_at_start began at or before true time 0, so the next one is the first whose start
    // can be scheduled.
    const uint64_t first = options.utc_at_start + 1;
    board_.at(board_.clock.cycle_at(second_start(first)), [this, first] { second(first); });
}

true_time gps_receiver::second_start(uint64_t utc) const
{
    // With utc_at_start 100 and ns_into_second 250000000, second 101 starts at 1 s - 0.25 s = 750
    // ms.
    return true_time(static_cast<int64_t>((utc - options_.utc_at_start) * NS_PER_SECOND
                                          - options_.ns_into_second));
}

void gps_receiver::position(true_time at, const gps_position &p)
{
    positions_.emplace_back(at, p);
    // The sort is stable so that, of two positions given for the same time, the one entered last
    // stays last and wins in position_at().
    std::stable_sort(positions_.begin(), positions_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

void gps_receiver::loss(true_time from, true_time to, gps_loss kind)
{
    losses_.push_back(loss_period{from, to, kind});
}

void gps_receiver::fault(true_time at, gps_fault f)
{
    const uint64_t after = static_cast<uint64_t>(at.count()) + options_.ns_into_second;
    // Rounds up to the next start of a second. With 0.25 s into the second, a fault at 1.2 s gives
    // 1.45 s, so utc_at_start + 2, which starts at 1.75 s; one at exactly 0.75 s falls on
    // utc_at_start + 1.
    faults_.emplace(options_.utc_at_start + (after + NS_PER_SECOND - 1) / NS_PER_SECOND, f);
}

void gps_receiver::raw(true_time at, std::string bytes, bool framing_error)
{
    // The event runs after this call has returned, so it owns the bytes. put() checks the wire
    // then, not now.
    board_.at(board_.clock.cycle_at(at), [this, bytes = std::move(bytes), framing_error] {
        put(bytes, framing_error);
    });
}

void gps_receiver::unwired(true_time from, true_time to, gps_pin pin)
{
    unwired_.push_back(unwired_period{from, to, pin});
}

void gps_receiver::rate(true_time at, uint32_t baud)
{
    if (d3_ == nullptr)
        throw std::logic_error("a GPS receiver on D0 sends at 9600 baud");
    board_.at(board_.clock.cycle_at(at), [this, baud] { d3_->rate(baud); });
}

bool gps_receiver::is_unwired(true_time t, gps_pin pin) const
{
    return std::any_of(unwired_.begin(), unwired_.end(), [t, pin](const unwired_period &u) {
        // from belongs to the period and to does not, so periods that adjoin do not overlap;
        // in_loss() counts the same way.
        return u.pin == pin && t >= u.from && t < u.to;
    });
}

bool gps_receiver::in_loss(true_time t, gps_loss kind) const
{
    return std::any_of(losses_.begin(), losses_.end(), [t, kind](const loss_period &l) {
        return l.kind == kind && t >= l.from && t < l.to;
    });
}

const gps_position &gps_receiver::position_at(true_time t) const
{
    const gps_position *p = &positions_.front().second;
    // The list is in order of time, so the last entry that has begun by t is the one in force.
    for (const auto &[from, where] : positions_) {
        if (from <= t)
            p = &where;
    }
    return *p;
}

// Must run at cycle itself, since the rising edge is driven at once. The wire is checked only
// here: a pulse that starts unwired is neither driven nor recorded, and one that starts wired also
// gets its falling edge.
void gps_receiver::pulse(uint64_t cycle, true_time width)
{
    const true_time at = board_.clock.time_of(cycle);
    if (is_unwired(at, gps_pin::pps))
        return;
    pulses_.push_back(cycle);
    board_.lines->drive('B', 0, true);
    board_.at(board_.clock.cycle_at(at + width), [this] { board_.lines->drive('B', 0, false); });
}

void gps_receiver::second(uint64_t utc)
{
    const true_time t = second_start(utc);
    const uint64_t cycle = board_.clock.cycle_at(t);
    const bool silent = in_loss(t, gps_loss::silent);
    const bool fixed = t >= options_.fix_at && !silent && !in_loss(t, gps_loss::no_fix);
    // Never goes back to false: it tells a receiver that lost its fix, and still knows the time,
    // from one that never had a fix.
    had_fix_ = had_fix_ || fixed;
    std::vector<gps_fault::kind> kinds;
    std::map<gps_fault::kind, int64_t> amounts;
    // Several faults may share a second. Two of the same kind share one amount, that of the fault
    // entered last.
    for (auto [f, end] = faults_.equal_range(utc); f != end; ++f) {
        kinds.push_back(f->second.what);
        amounts[f->second.what] = f->second.amount;
    }
    const auto has = [&kinds](gps_fault::kind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
    const auto amount = [&amounts](gps_fault::kind k, int64_t otherwise) {
        // 0 stands for the default. operator[] adds a 0 for a kind that is absent, which reads as
        // the default here and in send().
        return amounts[k] != 0 ? amounts[k] : otherwise;
    };

    if (fixed && !has(gps_fault::kind::sentences_without_pulse)) {
        if (has(gps_fault::kind::bounce)) {
            // With the default of 4 us the line is high at 0, low at 2 us and high again at 4 us.
            // The second pulse is shortened by the bounce, so the line still falls pulse_width
            // after the first edge, and pulses_ gets both rising edges.
            const true_time bounce = std::chrono::microseconds(amount(gps_fault::kind::bounce, 4));
            pulse(cycle, bounce / 2);
            const uint64_t again = board_.clock.cycle_at(t + bounce);
            board_.at(again, [this, again, bounce] { pulse(again, options_.pulse_width - bounce); });
        } else {
            pulse(cycle, options_.pulse_width);
        }
        if (has(gps_fault::kind::extra_pulse)) {
            const auto extra = std::chrono::microseconds(amount(gps_fault::kind::extra_pulse, 500000));
            const uint64_t extra_cycle = board_.clock.cycle_at(t + extra);
            board_.at(extra_cycle, [this, extra_cycle] { pulse(extra_cycle, options_.pulse_width / 2); });
        }
    }
    if (!silent && !has(gps_fault::kind::pulse_without_sentences)) {
        // The state is fixed at the start of the second and copied into the event with the faults,
        // so a loss that begins before the sentences go out does not change them.
        const state s = fixed ? state::fixed : had_fix_ ? state::lost : state::cold;
        // The remainder is 0 to 400, so the delay is 100 to 500 ms.
        const auto delay = std::chrono::milliseconds(100 + mix(options_.seed ^ utc) % 401);
        board_.at(board_.clock.cycle_at(t + delay), [this, utc, s, kinds, amounts] { send(utc, s, kinds, amounts); });
    }
    const uint64_t next = utc + 1;
    // Counted from the UTC second and not from this event's cycle, so that rounding to cycles does
    // not add up over a long run.
    board_.at(board_.clock.cycle_at(second_start(next)), [this, next] { second(next); });
}

void gps_receiver::send(uint64_t utc, state s, const std::vector<gps_fault::kind> &kinds,
                        const std::map<gps_fault::kind, int64_t> &amounts)
{
    const auto has = [&kinds](gps_fault::kind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
    const auto amount = [&amounts](gps_fault::kind k, int64_t otherwise) {
        const auto found = amounts.find(k);
        return found != amounts.end() && found->second != 0 ? found->second : otherwise;
    };
    const std::string &tk = options_.talker;
    const bool gn = tk == "GN";
    // The position at the second's start, which the sentences describe, even if it has changed by
    // the time they are sent.
    const gps_position &p = position_at(second_start(utc));
    const std::string lat = angle(p.latitude, 2);
    const std::string lon = angle(p.longitude, 3);
    const std::string time = clock_field(utc);
    const std::string altitude = format("%d.%d", p.altitude_dm / 10, std::abs(p.altitude_dm % 10));

    // Only RMC uses named; GGA keeps the true time, so under this fault the two disagree. The sum
    // is signed, so a negative amount names an earlier second.
    const uint64_t named = has(gps_fault::kind::wrong_time)
                               ? static_cast<uint64_t>(static_cast<int64_t>(utc) + amount(gps_fault::kind::wrong_time, 1))
                               : utc;
    std::string rmc, gga, vtg;
    std::vector<std::string> gsa, gsv;
    switch (s) {
    case state::fixed:
        rmc = tk + "RMC," + clock_field(named) + ",A," + lat + "," + lon + ",0.005,," + date_field(named) + ",,,A";
        gga = tk + "GGA," + time + "," + lat + "," + lon + (gn ? ",1,10,1.01," : ",1,07,1.01,") + altitude + ",M,48.0,M,,";
        gsa.push_back(used(tk, GPS_SATELLITES, std::size(GPS_SATELLITES)));
        gsv = sky("GP", GPS_SATELLITES, std::size(GPS_SATELLITES));
        if (gn) {
            gsa.push_back(used(tk, GLONASS_SATELLITES, std::size(GLONASS_SATELLITES)));
            const std::vector<std::string> glonass = sky("GL", GLONASS_SATELLITES, std::size(GLONASS_SATELLITES));
            gsv.insert(gsv.end(), glonass.begin(), glonass.end());
        }
        vtg = tk + "VTG,,T,,M,0.005,N,0.009,K,A";
        break;
    case state::lost:
        rmc = tk + "RMC," + clock_field(named) + ",V,,,,,,," + date_field(named) + ",,,N";
        gga = tk + "GGA," + time + ",,,,,0,00,99.99,,,,,,";
        break;
    case state::cold:
        rmc = tk + "RMC,,V,,,,,,,,,,N";
        gga = tk + "GGA,,,,,,0,00,99.99,,,,,,";
        break;
    }
    // Lost and cold differ only in the time and date of RMC and GGA; the other sentences are the
    // same for both.
    if (s != state::fixed) {
        gsa.push_back(tk + "GSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99");
        gsv.push_back("GPGSV,1,1,00");
        vtg = tk + "VTG,,,,,,,,,N";
    }

    std::string first = nmea_sentence(rmc);
    // These faults are applied in turn, and the later ones win: a missing checksum or an overlong
    // line builds the sentence anew from rmc, and the cut halves whatever is left.
    if (has(gps_fault::kind::bad_checksum)) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", unsigned{static_cast<uint8_t>(nmea_checksum(rmc) + 1)});
        // The digits stand four characters from the end, before CR LF. The cast above makes a
        // checksum of 0xFF wrap to 00.
        first.replace(first.size() - 4, 2, digits);
    }
    if (has(gps_fault::kind::missing_checksum))
        first = std::string(1, '$') + rmc + "\r\n";
    if (has(gps_fault::kind::overlong_line)) {
        std::string padded = rmc;
        const auto length = static_cast<std::size_t>(amount(gps_fault::kind::overlong_line, 120));
        // The 6 are '$', '*', two digits, CR and LF, so 120 pads the body to 114. An RMC already
        // that long is left as it is.
        while (padded.size() + 6 < length)
            padded += ",";
        first = nmea_sentence(padded);
    }
    // The half that goes takes the checksum and CR LF with it, so GGA runs on in the same line.
    if (has(gps_fault::kind::cut_off_sentence))
        first.resize(first.size() / 2);

    std::vector<std::string> out{first, nmea_sentence(gga)};
    std::transform(gsa.begin(), gsa.end(), std::back_inserter(out), nmea_sentence);
    std::transform(gsv.begin(), gsv.end(), std::back_inserter(out), nmea_sentence);
    out.push_back(nmea_sentence(vtg));
    std::string all;
    for (const std::string &text : out) {
        // Recorded before put() looks at the wire, so sentences_ also holds those sent while TX is
        // unwired. They share one cycle, being handed over as one block.
        sentences_.push_back(gps_sentence{board_.now(), text});
        all += text;
    }
    put(all, false);
}

void gps_receiver::put(std::string_view bytes, bool framing_error)
{
    const true_time now = board_.clock.time_of(board_.now());
    // Checked once for the whole block: a wire that comes off or on during it changes nothing
    // until the next call.
    if (is_unwired(now, gps_pin::tx))
        return;
    if (options_.line == gps_line::d3)
        d3_->send(now, bytes, framing_error);
    else
        d0_.send(now, bytes, framing_error);
}
