// ATmega328P: text goes out on USART0, which simavr prints, from board_print and from
// stdout alike, at 8N1 and the fastest rate the 16 MHz clock gives, 2 Mbit/s: simavr pauses
// for a moment in real time on each poll of a busy USART, so at 115200 baud the run would
// take seconds. The run ends in sleep with interrupts off, from which nothing can wake the
// core; simavr takes that as the end of the program and exits.
#include "board.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdio.h>

// Timer1 counts in steps of 64 cycles, so that its 16 bits span 4194304 cycles, 262 ms.
void board_cycles_start()
{
    TCCR1A = 0;
    TCCR1B = 0;
    TCNT1 = 0;
    TIFR1 = _BV(TOV1);
    TCCR1B = _BV(CS11) | _BV(CS10);
}

uint32_t board_cycles()
{
    const uint16_t count = TCNT1;
    TCCR1B = 0;
    return (TIFR1 & _BV(TOV1)) != 0 ? UINT32_MAX : uint32_t{count} * 64;
}

static void put(char c)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    // Writing TXC0 clears it, so that it next rises when this byte has left.
    UCSR0A = _BV(U2X0) | _BV(TXC0);
    UDR0 = static_cast<uint8_t>(c);
}

static int put_stream(char c, FILE *)
{
    put(c);
    return 0;
}

// avr-libc's stdout, for code that prints with its functions, puts_P among them.
static FILE usart;

void board_init()
{
    UCSR0A = _BV(U2X0);
    UBRR0 = F_CPU / 8 / 2000000 - 1;
    UCSR0B = _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    fdev_setup_stream(&usart, put_stream, nullptr, _FDEV_SETUP_WRITE);
    stdout = &usart;
}

void board_print(const char *text)
{
    while (*text != '\0')
        put(*text++);
}

void board_finish(bool passed)
{
    board_print(passed ? "PASS\n" : "FAIL\n");
    loop_until_bit_is_set(UCSR0A, TXC0);
    cli();
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sleep_enable();
    for (;;)
        sleep_cpu();
}
