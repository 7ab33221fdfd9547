// USART0 of the ATmega328P: a chip-like receiver on RXD (D0) in place of simavr 1.6's, the
// line into it, and the transmitter's byte time corrected.
//
// simavr's receiver is a 64-byte FIFO that takes 11 bit times of its own baud rate for an 8N1
// byte, hands the firmware a byte only once it has read the one before, and loses none. The
// chip's: the line's bytes come at the sender's baud rate in true time, 10 bit times each
// (start, 8 data bits LSB first, stop); the receiver samples the line 16 times a bit (8 with
// U2X0) on its own baud clock, from the CPU's true clock and UBRR0, finds a start bit at the
// first low sample after a high one, checks it at samples 8-10 (4-6), takes each bit by the
// majority of those samples, and has the byte at the stop bit's last one; FE0 if the stop bit
// is low. Two bytes wait in its buffer and a third in the shift register; when a start bit is
// found while both are full, the byte in the shift register is lost (an overrun, counted) and
// the next byte to reach the buffer carries DOR0. RXC0 is set while the buffer holds a byte,
// and the RX interrupt, when enabled, comes again after each RETI while it does; UCSR0A shows
// FE0 and DOR0 of the byte that UDR0 reads next. Disabling the receiver, or a reset, empties it.
// 8 data bits, no parity, one stop bit only; other formats are reported as a harness fault.
// RXD's PIN bit stays high: the line's bits are not put on it.
//
// simavr also times a transmitted 8N1 byte as 11 bits; here its frame's own 10.
#ifndef AVR_BEACON_UART_H
#define AVR_BEACON_UART_H

#include "board.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

struct avr_uart_t;
struct avr_irq_t;

class uart_rx {
public:
    static constexpr uint32_t BAUD = 9600;

    explicit uart_rx(board &b);
    // Bytes into RXD back to back from at, or from when the bytes sent before them are all
    // out (one sender on the line: sends go in the order they are made). With framing_error each
    // has a low stop bit, and the line idles a bit time after it. Returns when the last one's
    // stop bit ends.
    true_time send(true_time at, std::string_view bytes, bool framing_error = false);
    // Bytes the receiver has taken off the line, those lost to overruns and those with framing
    // errors among them.
    uint64_t received() const { return received_; }
    uint64_t overruns() const { return overruns_; }
    uint64_t framing_errors() const { return framing_errors_; }
    void after_reset();

private:
    struct frame {
        uint64_t start;   // in units of 1 / UNITS_PER_SECOND s
        uint16_t bits;    // bit i is the line during bit time i: 0 the start bit, 9 the stop bit
        bool after_high;  // the line is high just before it
    };
    struct entry {
        uint8_t data;
        bool fe;
        bool dor;
    };

    static void on_control_b(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_format(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_baud(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_status_a_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static uint8_t on_status_a(avr_t *avr, uint16_t addr, void *param);
    static uint8_t on_data(avr_t *avr, uint16_t addr, void *param);
    static void on_vector_running(avr_irq_t *irq, uint32_t value, void *param);

    bool enabled() const;
    uint64_t sample_cycles() const;
    unsigned samples_per_bit() const;
    bool line_at(uint64_t cycle) const;
    // The first sample at or after cycle from, on the baud clock.
    uint64_t sample_at_or_after(uint64_t cycle) const;
    // Looks for the next start bit from search_from_, and sets up its checks.
    void search();
    void check_start(uint64_t sample1, uint64_t generation);
    void receive(uint64_t sample1, uint64_t generation);
    void push(entry e);
    void update_flags();
    void empty();
    void fix_transmitter();

    board &board_;
    avr_uart_t *uart_;
    std::deque<frame> frames_;
    uint64_t line_free_ = 0;   // when the last frame sent ends, in units
    uint64_t search_from_ = 0;  // the receiver looks for a start bit from this cycle
    bool waiting_ = false;     // for frames to be sent
    uint64_t generation_ = 0;
    uint64_t baud_zero_ = 0;   // the cycle of the last UBRR0L write, where the baud clock starts
    std::deque<entry> buffer_;
    std::optional<entry> shift_;  // a whole byte in the shift register, the buffer full
    bool dor_next_ = false;
    uint8_t last_read_ = 0;
    uint64_t received_ = 0, overruns_ = 0, framing_errors_ = 0;
    void (*control_b_write_)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
    void *control_b_param_ = nullptr;
    void (*baud_write_)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
    void *baud_param_ = nullptr;
    void (*status_a_write_)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
    void *status_a_param_ = nullptr;
};

#endif
