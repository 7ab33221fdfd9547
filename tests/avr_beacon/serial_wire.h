// A line into a pin that carries 8N1 frames at a baud rate of the test's choosing, in true time:
// push-pull, idle high; each frame a start bit, 8 data bits LSB first and a stop bit, each bit's
// edge put on the pin at the first cycle at or after its true time.
#ifndef AVR_BEACON_SERIAL_WIRE_H
#define AVR_BEACON_SERIAL_WIRE_H

#include "board.h"

#include <cstdint>
#include <string_view>

class serial_wire {
public:
    // Attaches the pin ('B' or 'D', bit 0 to 7), high.
    serial_wire(board &b, char port, int bit, uint32_t baud);
    // Bytes back to back from at, or from when the bytes sent before them are all out (sends go
    // in the order they are made), or from now if at has passed. With framing_error each has a
    // low stop bit, and the line idles a bit time after it. Returns when the last one's stop bit
    // ends.
    true_time send(true_time at, std::string_view bytes, bool framing_error = false);
    // The line low for width from at (or from when it is free), then high; returns its end.
    true_time low_pulse(true_time at, true_time width);
    uint32_t baud() const { return baud_; }
    // From now on, bytes go out at baud; those already sent keep their times.
    void rate(uint32_t baud);

private:
    // In units of 1 / (NS_PER_SECOND * baud) s, where a bit is NS_PER_SECOND units.
    u128 start_at(true_time at) const;
    void edge(u128 at, bool level);

    board &board_;
    char port_;
    int bit_;
    uint32_t baud_;
    u128 free_ = 0;  // when the line is free of what was sent before, in units
};

#endif
