// The firmware's software serial receiver on D3 (avr_beacon/gps_serial.cpp), in probe images
// that keep what they take in SRAM and echo it on the USART, at 9600 and 4800 baud, with the
// CPU's clock 1 % slow, nominal and 1 % fast, and without and with a load of other handlers.
#include "simulation.h"

#include "calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct image {
    const char *elf;
    uint32_t baud;
    bool loaded;
};

const image IMAGES[] = {{PROBE_D3_9600_0_ELF, 9600, false}, {PROBE_D3_9600_320_ELF, 9600, true},
                        {PROBE_D3_4800_0_ELF, 4800, false}, {PROBE_D3_4800_320_ELF, 4800, true}};
const uint32_t CLOCKS[] = {15840000, 16000000, 16160000};

struct taken {
    std::string bytes;
    uint16_t count, framing_errors, dropped;
};

taken read_back(const simulation &sim)
{
    const std::vector<uint8_t> n = sim.ram("kept_count", 2);
    const std::vector<uint8_t> kept = sim.ram("kept", static_cast<std::size_t>(n[0] | n[1] << 8));
    const std::vector<uint8_t> c = sim.ram("counts", 6);
    return {std::string(kept.begin(), kept.end()), static_cast<uint16_t>(c[0] | c[1] << 8),
            static_cast<uint16_t>(c[2] | c[3] << 8), static_cast<uint16_t>(c[4] | c[5] << 8)};
}

std::string label(const image &i, uint32_t hz)
{
    return std::to_string(i.baud) + " baud, " + std::to_string(hz) + " Hz" + (i.loaded ? ", loaded" : "");
}

// The USART's echo, CR LF kept, lines joined again.
std::string echoed(const simulation &sim)
{
    std::string all;
    for (const uart_line &l : sim.uart())
        all += l.text + "\r\n";
    return all;
}

}  // namespace

// Every byte value, back to back with no idle time between frames.
TEST(GpsSerial, TakesEveryByteValueBackToBack)
{
    std::string all;
    for (int v = 0; v < 256; ++v)
        all += static_cast<char>(v);
    for (const image &i : IMAGES) {
        for (const uint32_t hz : CLOCKS) {
            simulation sim(i.elf, {.cpu_hz = hz});
            serial_wire &d3 = sim.add_wire('D', 3, i.baud);
            const true_time end = d3.send(3ms, all);
            sim.run_until(end + 5ms);
            const taken t = read_back(sim);
            EXPECT_EQ(t.bytes, all) << label(i, hz);
            EXPECT_EQ(t.count, 256) << label(i, hz);
            EXPECT_EQ(t.framing_errors, 0) << label(i, hz);
            EXPECT_EQ(t.dropped, 0) << label(i, hz);
            EXPECT_TRUE(sim.faults().empty()) << label(i, hz);
        }
    }
}

// A GPS receiver's seconds of sentences on D3, as it sends them; the probe's echo on the USART
// gives them back line by line.
TEST(GpsSerial, TakesAGpsReceiversSentences)
{
    for (const image &i : IMAGES) {
        for (const uint32_t hz : CLOCKS) {
            simulation sim(i.elf, {.cpu_hz = hz});
            const gps_receiver &gps = sim.add_gps({.utc_at_start = seconds_since_2000({2026, 12, 21, 13, 51, 40}),
                                             .ns_into_second = 300000000,
                                             .fix_at = 1500ms,
                                             .line = gps_line::d3,
                                             .baud = i.baud});
            sim.run_until(3200ms);
            std::string sent;
            for (const gps_sentence &s : gps.sentences())
                sent += s.text;
            const taken t = read_back(sim);
            // At 4800 baud a second of sentences takes longer than a second: those sent are a
            // prefix of the bytes handed to the line.
            ASSERT_GE(t.bytes.size(), 400u) << label(i, hz);
            EXPECT_EQ(t.bytes, sent.substr(0, t.bytes.size())) << label(i, hz);
            EXPECT_NE(t.bytes.find("$GPRMC,135142.00,A,4911.25000,N,00752.50000,E"), std::string::npos) << label(i, hz);
            EXPECT_EQ(t.framing_errors, 0) << label(i, hz);
            EXPECT_EQ(t.dropped, 0) << label(i, hz);
            const std::string echo = echoed(sim);
            EXPECT_EQ(echo, t.bytes.substr(0, echo.size())) << label(i, hz);
        }
    }
}

// A byte with a low stop bit comes in as 0 and the bytes after it whole: after one whose last
// data bit is 1 (an edge into the stop bit), one all 0 (low for ten bit times), one all 1.
TEST(GpsSerial, TakesAFramingErrorAsZeroAndTheNextBytesRight)
{
    for (const image &i : IMAGES) {
        for (const uint32_t hz : CLOCKS) {
            simulation sim(i.elf, {.cpu_hz = hz});
            serial_wire &d3 = sim.add_wire('D', 3, i.baud);
            std::string expected;
            for (const char bad : {'\x80', '\x00', '\xff', 'C'}) {
                d3.send(3ms, "ab");
                d3.send(3ms, std::string(1, bad), true);
                d3.send(3ms, "$GP\n");
                expected += std::string("ab") + '\0' + "$GP\n";
            }
            const true_time end = d3.send(3ms, "");
            sim.run_until(end + 5ms);
            const taken t = read_back(sim);
            EXPECT_EQ(t.bytes, expected) << label(i, hz);
            EXPECT_EQ(t.count, expected.size()) << label(i, hz);
            EXPECT_EQ(t.framing_errors, 4) << label(i, hz);
        }
    }
}

// A low pulse shorter than half a bit is no start bit; one of six tenths of a bit is, and
// reads as a byte of its own.
TEST(GpsSerial, IgnoresAGlitchShorterThanHalfABit)
{
    for (const image &i : IMAGES) {
        for (const uint32_t hz : CLOCKS) {
            simulation sim(i.elf, {.cpu_hz = hz});
            serial_wire &d3 = sim.add_wire('D', 3, i.baud);
            const true_time bit = std::chrono::nanoseconds(1000000000 / i.baud);
            d3.low_pulse(3ms, bit * 49 / 100);
            d3.send(6ms, "ok");
            d3.low_pulse(15ms, bit * 45 / 100);
            const true_time end = d3.send(18ms, "\n");
            sim.run_until(end + 5ms);
            EXPECT_EQ(read_back(sim).bytes, "ok\n") << label(i, hz);
            EXPECT_EQ(read_back(sim).count, 3) << label(i, hz);
        }
    }
}

// The probe sleeps a second at a time and takes bytes only when woken: a buffer half full wakes
// it, so that 300 bytes with no line feed lose none, and the line feed after them wakes it for
// the rest.
TEST(GpsSerial, WakesTheMainLoopBeforeTheBufferFills)
{
    simulation sim(PROBE_D3_9600_0_ELF);
    serial_wire &d3 = sim.add_wire('D', 3, 9600);
    const true_time end = d3.send(3ms, std::string(300, 'x'));
    sim.run_until(end + 5ms);
    taken t = read_back(sim);
    // What is left waits in the buffer, less than half of it.
    EXPECT_GT(t.bytes.size(), 300u - 32);
    const true_time after = d3.send(end + 10ms, "\n");
    sim.run_until(after + 5ms);
    t = read_back(sim);
    EXPECT_EQ(t.bytes, std::string(300, 'x') + "\n");
    EXPECT_EQ(t.count, 301);
    EXPECT_EQ(t.dropped, 0);
    const std::vector<uint8_t> wakes = sim.ram("wakes", 2);
    // One wake each 32 bytes or so, not one a byte.
    EXPECT_LT(wakes[0] | wakes[1] << 8, 40);
    EXPECT_GE(wakes[0] | wakes[1] << 8, 9);
}
