// The GPS receiver's software serial on D3 at GPS_BAUD: every byte taken is kept in SRAM and
// echoed on the USART's TX at 38400 baud, interrupt-driven, while Timer1's overflows run; with
// LOAD_CYCLES, Timer1's compare B also interrupts every 1373 us and busies its handler that
// many cycles, a load of other handlers that delays INT1 and the samples.
#include "clock.h"
#include "gps_serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/delay_basic.h>

volatile uint8_t done;
constexpr uint16_t KEPT = 1400;
uint8_t kept[KEPT];
uint16_t kept_count;
struct gps_serial_counts counts;
uint16_t wakes;

namespace {

constexpr uint8_t OUT_SIZE = 64;
uint8_t out[OUT_SIZE];
volatile uint8_t out_head, out_tail;

void put(uint8_t byte)
{
    const uint8_t next = (out_head + 1) & (OUT_SIZE - 1);
    if (next == out_tail)
        return;
    out[out_head] = byte;
    out_head = next;
    UCSR0B |= _BV(UDRIE0);
}

}  // namespace

ISR(USART_UDRE_vect)
{
    const uint8_t t = out_tail;
    if (t == out_head) {
        UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
        return;
    }
    UDR0 = out[t];
    out_tail = (t + 1) & (OUT_SIZE - 1);
}

#if LOAD_CYCLES > 0
ISR(TIMER1_COMPB_vect)
{
    OCR1B = static_cast<uint16_t>(OCR1B + F_CPU / 1000000 * 1373);
    // 3 cycles a count.
    _delay_loop_1(LOAD_CYCLES / 3);
}
#endif

int main()
{
    clock_start();
    clock_init();
    UBRR0 = F_CPU / 16 / 38400 - 1;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(TXEN0);
#if LOAD_CYCLES > 0
    OCR1B = 1000;
    TIMSK1 |= _BV(OCIE1B);
#endif
    gps_serial_init(GPS_BAUD);
    sei();
    done = 1;
    for (;;) {
        // A second's sleep: only the driver's wakes keep the buffer from filling.
        clock_sleep(clock_now() + F_CPU);
        wakes = static_cast<uint16_t>(wakes + 1);
        uint8_t byte;
        while (gps_serial_get(&byte)) {
            if (kept_count < KEPT)
                kept[kept_count++] = byte;
            put(byte);
        }
        gps_serial_counts(&counts);
    }
}
