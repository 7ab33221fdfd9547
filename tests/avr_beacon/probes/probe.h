// What the probes share: a count of CPU cycles from Timer1, polled TWI steps, and the end of a
// probe, which the harness reads as done = 1.
#ifndef AVR_BEACON_PROBE_H
#define AVR_BEACON_PROBE_H

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdint.h>

volatile uint8_t done;
volatile uint16_t overflows;

ISR(TIMER1_OVF_vect)
{
    overflows = overflows + 1;
}

// Timer1 counts every cycle from here, its overflows counted by the interrupt.
inline void cycles_start()
{
    TCCR1A = 0;
    TCCR1B = _BV(CS10);
    TIMSK1 = _BV(TOIE1);
    sei();
}

// Cycles since cycles_start, with interrupts off.
inline uint32_t cycles_locked()
{
    const uint16_t low = TCNT1;
    uint16_t high = overflows;
    if ((TIFR1 & _BV(TOV1)) != 0 && low < 0x8000)
        ++high;
    return static_cast<uint32_t>(high) << 16 | low;
}

inline uint32_t cycles_now()
{
    cli();
    const uint32_t now = cycles_locked();
    sei();
    return now;
}

inline void wait_until(uint32_t cycle)
{
    while (static_cast<int32_t>(cycles_now() - cycle) < 0) {
    }
}

// Starts a TWI step and waits for TWINT; returns TWSR's status.
inline uint8_t twi_step(uint8_t control)
{
    TWCR = static_cast<uint8_t>(control | _BV(TWINT) | _BV(TWEN));
    while ((TWCR & _BV(TWINT)) == 0) {
    }
    return TWSR & 0xF8;
}

inline void twi_stop()
{
    TWCR = _BV(TWINT) | _BV(TWSTO) | _BV(TWEN);
    while ((TWCR & _BV(TWSTO)) != 0) {
    }
}

// Writes count bytes to registers from reg of the device at address.
inline void twi_write(uint8_t address, uint8_t reg, const uint8_t *data, uint8_t count)
{
    twi_step(_BV(TWSTA));
    TWDR = static_cast<uint8_t>(address << 1);
    twi_step(0);
    TWDR = reg;
    twi_step(0);
    for (uint8_t i = 0; i < count; ++i) {
        TWDR = data[i];
        twi_step(0);
    }
    twi_stop();
}

[[noreturn]] inline void finish()
{
    cli();
    TIMSK0 = 0;
    TIMSK1 = 0;
    UCSR0B = 0;
    done = 1;
    sleep_enable();
    sei();
    for (;;)
        sleep_cpu();
}

#endif
