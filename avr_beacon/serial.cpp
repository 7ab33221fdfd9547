#include "serial.h"

#include "clock.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

namespace {

constexpr uint32_t BAUD = 9600;
// Powers of 2, for the index arithmetic. The transmit buffer holds a console answer's line and
// the reports beside it, so that a line in the middle of a transmission never waits for room;
// the receive buffer a console line while the main loop is busy.
constexpr uint8_t OUT_SIZE = 128;
constexpr uint8_t IN_SIZE = 64;
static_assert((OUT_SIZE & (OUT_SIZE - 1)) == 0 && (IN_SIZE & (IN_SIZE - 1)) == 0,
              "the buffers' sizes must be powers of 2");

char out[OUT_SIZE];
volatile uint8_t out_head;  // next byte written here by serial_put
volatile uint8_t out_tail;  // next byte sent from here by the interrupt

uint8_t in[IN_SIZE];
volatile uint8_t in_head;  // next byte received here by the interrupt
volatile uint8_t in_tail;  // next byte taken from here by serial_get

}  // namespace

ISR(USART_UDRE_vect)
{
    const uint8_t t = out_tail;
    if (t == out_head) {
        UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
        return;
    }
    UDR0 = static_cast<uint8_t>(out[t]);
    out_tail = (t + 1) & (OUT_SIZE - 1);
}

// The status belongs to the byte at the head of the receiver's buffer, so it is read before
// the data register, which moves the buffer on.
ISR(USART_RX_vect)
{
    const uint8_t status = UCSR0A;
    uint8_t byte = UDR0;
    if ((status & (_BV(FE0) | _BV(DOR0))) != 0)
        byte = 0;
    const uint8_t head = in_head;
    const uint8_t next = (head + 1) & (IN_SIZE - 1);
    if (next != in_tail) {
        in[head] = byte;
        in_head = next;
    }
    // The main loop is woken for whole lines, or before the buffer can fill: a GPS receiver's
    // second of sentences then wakes it a dozen times, not at each of its 500 bytes.
    if (byte == '\n' || static_cast<uint8_t>(next - in_tail) >= IN_SIZE / 2)
        clock_wake();
}

void serial_init()
{
    UBRR0 = (F_CPU + 8 * BAUD) / (16 * BAUD) - 1;
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(TXEN0);
}

void serial_listen()
{
    UCSR0B |= _BV(RXEN0) | _BV(RXCIE0);
}

bool serial_get(uint8_t *byte)
{
    const uint8_t tail = in_tail;
    if (tail == in_head)
        return false;
    *byte = in[tail];
    in_tail = (tail + 1) & (IN_SIZE - 1);
    return true;
}

// Not inlined: its callers are smaller with the call (measured).
__attribute__((noinline)) uint8_t serial_room()
{
    cli();
    const uint8_t used = static_cast<uint8_t>(out_head - out_tail) & (OUT_SIZE - 1);
    sei();
    return static_cast<uint8_t>(OUT_SIZE - 1 - used);
}

void serial_put(char c)
{
    const uint8_t next = (out_head + 1) & (OUT_SIZE - 1);
    // The interrupt is on while the buffer holds bytes, so each sleep ends within a byte's time.
    for (;;) {
        cli();
        if (next != out_tail)
            break;
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
    out[out_head] = c;
    out_head = next;
    UCSR0B |= _BV(UDRIE0);
}

void serial_print(const char *text)
{
    while (*text != '\0')
        serial_put(*text++);
}

void serial_write(const char *text, uint8_t count)
{
    while (count-- != 0)
        serial_put(*text++);
}

void serial_print_P(const char *text)
{
    for (char c = static_cast<char>(pgm_read_byte(text)); c != '\0';
         c = static_cast<char>(pgm_read_byte(++text)))
        serial_put(c);
}

namespace {

// A number's digits, written from the end before the NUL that stays in the last byte; kept
// here rather than on the stack, which spares the call a frame (measured). Nothing prints from
// an interrupt.
char digits[11];

}  // namespace

void serial_print_uint(uint32_t value)
{
    char *p = digits + sizeof digits - 1;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    serial_print(p);
}

void serial_print_signed(int32_t value)
{
    serial_put(value < 0 ? '-' : '+');
    serial_print_uint(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
}

void serial_print_2(uint8_t value)
{
    serial_put(static_cast<char>('0' + value / 10 % 10));
    serial_put(static_cast<char>('0' + value % 10));
}
