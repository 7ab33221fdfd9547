#include "serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

namespace {

constexpr uint32_t BAUD = 9600;
constexpr uint8_t SIZE = 64;  // a power of 2, for the index arithmetic
static_assert((SIZE & (SIZE - 1)) == 0, "the buffer's size must be a power of 2");

char buffer[SIZE];
volatile uint8_t head;  // next byte written here by serial_put
volatile uint8_t tail;  // next byte sent from here by the interrupt

}  // namespace

ISR(USART_UDRE_vect)
{
    const uint8_t t = tail;
    if (t == head) {
        UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
        return;
    }
    UDR0 = static_cast<uint8_t>(buffer[t]);
    tail = (t + 1) & (SIZE - 1);
}

void serial_init()
{
    UBRR0 = (F_CPU + 8 * BAUD) / (16 * BAUD) - 1;
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(TXEN0);
}

void serial_put(char c)
{
    const uint8_t next = (head + 1) & (SIZE - 1);
    // The interrupt is on while the buffer holds bytes, so each sleep ends within a byte's time.
    for (;;) {
        cli();
        if (next != tail)
            break;
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
    buffer[head] = c;
    head = next;
    UCSR0B |= _BV(UDRIE0);
}

void serial_print(const char *text)
{
    while (*text != '\0')
        serial_put(*text++);
}

void serial_print_P(const char *text)
{
    for (char c = static_cast<char>(pgm_read_byte(text)); c != '\0';
         c = static_cast<char>(pgm_read_byte(++text)))
        serial_put(c);
}

void serial_print_uint(uint32_t value)
{
    char digits[11];
    char *p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    serial_print(p);
}

void serial_print_milli(uint64_t value)
{
    serial_print_uint(static_cast<uint32_t>(value / 1000));
    const uint16_t fraction = static_cast<uint16_t>(value % 1000);
    serial_put('.');
    serial_put(static_cast<char>('0' + fraction / 100));
    serial_put(static_cast<char>('0' + fraction / 10 % 10));
    serial_put(static_cast<char>('0' + fraction % 10));
}
