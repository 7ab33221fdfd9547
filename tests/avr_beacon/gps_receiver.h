// A GPS receiver as common modules behave: NMEA 0183 at 9600 8N1 into RXD (D0), or at 9600 or
// 4800 8N1 into D3, and its 1PPS,
// push-pull to D8, rising at the start of each UTC second while it has a fix and high for
// pulse_width.
//
// Each second, 100 to 500 ms after the start of the second (a different delay each second,
// from the seed), it sends RMC, GGA, GSA, GSV (two, and one more for GLONASS with talker GN)
// and VTG, checksummed, for the time of that second's pulse: UTC hhmmss.00 and ddmmyy, the
// position as ddmm.mmmmm / dddmm.mmmmm, 7 satellites used, HDOP 1.01, at rest. Before its first
// fix its sentences have empty fields and status V (`$GPRMC,,V,,,,,,,,,,N*53`) and no pulses
// come; once it has had a fix it knows the time, so in a loss of fix its RMC and GGA still give
// the time, with status V and no position. A silent loss sends nothing at all. Everything is
// in true time: the CPU's clock has no part in it.
#ifndef AVR_BEACON_GPS_RECEIVER_H
#define AVR_BEACON_GPS_RECEIVER_H

#include "board.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class serial_wire;
class uart_rx;

// Where its TX goes: RXD (the USART, at 9600 baud) or D3.
// The beacon reads its receiver on D3; D0, the USART, is the line a receiver was once wired to.
enum class gps_line : uint8_t { d0, d3 };

// An angle in degrees and minutes: 48 deg 07.03800' N is {48, 703800, 'N'}.
struct gps_angle {
    uint16_t degrees;
    uint32_t minutes_e5;  // minutes times 100000
    char hemisphere;      // 'N' or 'S', 'E' or 'W'
};

struct gps_position {
    gps_angle latitude;
    gps_angle longitude;
    int32_t altitude_dm;  // above mean sea level, in tenths of a metre
};

struct gps_options {
    // UTC at true time 0, in seconds since 2000-01-01 00:00:00, and how far into that second:
    // not 0, so that UTC seconds do not fall on cycle 0.
    uint64_t utc_at_start = 0;
    uint32_t ns_into_second = 0;
    // When the first fix comes.
    true_time fix_at{0};
    std::string talker = "GP";
    true_time pulse_width = std::chrono::milliseconds(100);
    uint64_t seed = 1;
    // In JN39WE.
    gps_position position{{49, 1125000, 'N'}, {7, 5250000, 'E'}, 2400};
    gps_line line = gps_line::d3;
    // 9600, or on D3 also 4800.
    uint32_t baud = 9600;
};

// A pin of the receiver whose wire may not reach the beacon: its TX (to D3) or its 1PPS (to D8).
enum class gps_pin : uint8_t { tx, pps };

enum class gps_loss : uint8_t {
    no_fix,  // no pulses, sentences with status V
    silent,  // no pulses, no sentences
};

struct gps_fault {
    enum class kind : uint8_t {
        bad_checksum,             // RMC's checksum one too high
        missing_checksum,         // RMC without its *hh
        overlong_line,            // RMC padded with empty fields to amount characters (0: 120)
        cut_off_sentence,         // RMC stops after half its characters; GGA follows at once
        wrong_time,               // RMC (time and date) names the second amount seconds on (0: 1)
        pulse_without_sentences,  // the pulse, and nothing on the UART that second
        sentences_without_pulse,  // the sentences, and no pulse
        extra_pulse,              // another pulse amount us after the first (0: 500000)
        bounce,                   // the rising edge bounces: low again amount / 2 us later and
                                  // high at amount us (0: 4)
    };
    kind what;
    int64_t amount = 0;
};

struct gps_sentence {
    uint64_t cycle;    // when it was handed to the line
    std::string text;  // as sent, CR LF included
};

// The NMEA checksum of the characters between '$' and '*'.
uint8_t nmea_checksum(std::string_view body);
// "$" body "*" checksum CR LF.
std::string nmea_sentence(std::string_view body);

class gps_receiver {
public:
    // Sends on d0, or on d3 if options.line says so (d3 then not null).
    gps_receiver(board &b, uart_rx &d0, serial_wire *d3, const gps_options &options);

    // The position from at on.
    void position(true_time at, const gps_position &p);
    // A loss of fix from from to to.
    void loss(true_time from, true_time to, gps_loss kind);
    // A fault in the first UTC second that starts at or after at.
    void fault(true_time at, gps_fault f);
    // From from to to, what the pin puts out does not reach the beacon (a wire left off, or on
    // another pin): D3 stays idle high, D8 low.
    void unwired(true_time from, true_time to, gps_pin pin);
    // From at on, it sends on D3 at baud, as a receiver set to another rate does.
    void rate(true_time at, uint32_t baud);
    // Bytes onto the line at at, as they are (with framing errors if asked).
    void raw(true_time at, std::string bytes, bool framing_error = false);

    // When UTC second utc (since 2000-01-01 00:00:00) starts, in true time; utc after the start.
    true_time second_start(uint64_t utc) const;
    // The rising edges of the pulses, in cycles, bounces and extra pulses included.
    const std::vector<uint64_t> &pulses() const { return pulses_; }
    const std::vector<gps_sentence> &sentences() const { return sentences_; }

private:
    enum class state : uint8_t { cold, lost, fixed };

    void second(uint64_t utc);
    void pulse(uint64_t cycle, true_time width);
    void send(uint64_t utc, state s, const std::vector<gps_fault::kind> &faults,
              const std::map<gps_fault::kind, int64_t> &amounts);
    bool in_loss(true_time t, gps_loss kind) const;
    bool is_unwired(true_time t, gps_pin pin) const;
    void put(std::string_view bytes, bool framing_error);
    const gps_position &position_at(true_time t) const;

    board &board_;
    uart_rx &d0_;
    serial_wire *d3_;
    gps_options options_;
    struct loss_period {
        true_time from, to;
        gps_loss kind;
    };
    std::vector<loss_period> losses_;
    struct unwired_period {
        true_time from, to;
        gps_pin pin;
    };
    std::vector<unwired_period> unwired_;
    std::multimap<uint64_t, gps_fault> faults_;  // by UTC second
    std::vector<std::pair<true_time, gps_position>> positions_;
    bool had_fix_ = false;
    std::vector<uint64_t> pulses_;
    std::vector<gps_sentence> sentences_;
};

#endif
