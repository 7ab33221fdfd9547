// The EEPROM: writes that must not start, the three programming modes timed by how long EEPE
// stays set, what a write in progress refuses, the EE_READY interrupt as a level, a save of four
// bytes, and a watchdog reset in the middle of a write.
//
// The first boot's results are in .noinit, which the C start-up code leaves alone, so that
// they are still there after the reset.
#include "probe.h"

#include <avr/eeprom.h>
#include <avr/wdt.h>

#define NOINIT __attribute__((section(".noinit")))

// Bytes 0 to 31 and 1023 as found, and EEARH after 0xFF is written to it.
NOINIT uint8_t initial[32];
NOINIT uint8_t last_byte;
NOINIT uint8_t eearh;
// Cycles from the write to EEPE until EEPE reads 0: erase and write (by avr-libc), erase only,
// write only.
NOINIT uint32_t busy_cycles[3];
// During the first of those: EECR; EECR after EEPM was written 01; EEARL after 13 was written to
// it and a write started there. Then a read.
NOINIT uint8_t during[3];
// Bytes 10 to 17 at the end of the first boot.
NOINIT uint8_t read_back[8];
// EE_READY entries with EERIE set and EEPE clear, before the ISR clears EERIE on the third;
// cycles from the start of a write to the interrupt; entries with EEPE still set.
NOINIT uint8_t ready_level;
NOINIT uint32_t ready_after;
NOINIT uint8_t ready_early;
// After the watchdog reset: EECR first thing, the cycles until EEPE reads 0, byte 24.
uint8_t reset_eecr;
uint32_t reset_busy;
uint8_t reset_byte;

namespace {

volatile uint8_t ready_entries;
volatile uint8_t ready_limit;
volatile uint32_t ready_at;

constexpr uint8_t MPE = _BV(EEMPE);
constexpr uint8_t PE = _BV(EEPE);

// Polls EEPE, for at most 20 ms; returns the cycles from start until it read 0.
uint32_t wait_ready(uint32_t start)
{
    while ((EECR & PE) != 0 && cycles_now() - start < 320000) {
    }
    return cycles_now() - start;
}

// The address and data set, then EEMPE and, after nops cycles, EEPE, with the mode bits
// (EEPM1:0 at bits 5:4) in both writes; returns the cycle count before EEPE's write.
template <unsigned nops>
uint32_t start_write(uint16_t address, uint8_t value, uint8_t mode = 0)
{
    EEAR = address;
    EEDR = value;
    const auto mpe = static_cast<uint8_t>(mode << EEPM0 | MPE);
    const auto pe = static_cast<uint8_t>(mode << EEPM0 | MPE | PE);
    cli();
    const uint32_t start = cycles_locked();
    __asm__ volatile("out %0, %1\n\t"
                     ".rept %3\n\tnop\n\t.endr\n\t"
                     "out %0, %2"
                     :
                     : "I"(_SFR_IO_ADDR(EECR)), "r"(mpe), "r"(pe), "n"(nops));
    sei();
    return start;
}

uint8_t read_byte(uint16_t address)
{
    EEAR = address;
    EECR = _BV(EERE);
    return EEDR;
}

}  // namespace

ISR(EE_READY_vect)
{
    if ((EECR & PE) != 0)
        ++ready_early;
    ready_at = cycles_locked();
    ready_entries = static_cast<uint8_t>(ready_entries + 1);
    if (ready_entries >= ready_limit)
        EECR &= static_cast<uint8_t>(~_BV(EERIE));
}

int main()
{
    const uint8_t cause = MCUSR;
    MCUSR = 0;
    wdt_disable();
    cycles_start();

    if ((cause & _BV(WDRF)) != 0) {
        reset_eecr = EECR;
        reset_busy = wait_ready(0);
        reset_byte = read_byte(24);
        finish();
    }

    for (uint8_t i = 0; i < 32; ++i)
        initial[i] = read_byte(i);
    last_byte = read_byte(1023);
    EEARH = 0xFF;
    eearh = EEARH;

    // EEPE without EEMPE, and EEPE five cycles after EEMPE: neither writes.
    EEAR = 10;
    EEDR = 0x11;
    EECR = PE;
    start_write<4>(11, 0x22);
    // EEPE four cycles after EEMPE writes.
    wait_ready(start_write<3>(17, 0x17));

    eeprom_busy_wait();
    cli();
    uint32_t start = cycles_locked();
    eeprom_write_byte(reinterpret_cast<uint8_t *>(12), 0x5A);
    sei();
    during[0] = EECR;
    EECR = 1 << EEPM0;
    during[1] = EECR;
    start_write<0>(13, 0x77);
    during[2] = EEARL;
    // A read now, which the datasheet does not allow: the harness reports it.
    EECR = _BV(EERE);
    busy_cycles[0] = wait_ready(start);
    busy_cycles[1] = wait_ready(start_write<0>(14, 0x00, 1));
    busy_cycles[2] = wait_ready(start_write<0>(15, 0x3C, 2));
    for (uint8_t i = 0; i < 8; ++i)
        read_back[i] = eeprom_read_byte(reinterpret_cast<const uint8_t *>(10 + i));

    ready_entries = 0;
    ready_early = 0;
    ready_limit = 3;
    EECR = _BV(EERIE);
    __asm__ volatile("nop\n\tnop\n\tnop\n\tnop");
    ready_level = ready_entries;
    ready_entries = 0;
    ready_limit = 1;
    start = start_write<0>(16, 0x42);
    EECR = _BV(EERIE);
    while (ready_entries == 0 && cycles_now() - start < 320000) {
    }
    ready_after = ready_at - start;

    // The save: four bytes written one after another, as settings are.
    for (uint8_t i = 0; i < 4; ++i)
        eeprom_write_byte(reinterpret_cast<uint8_t *>(20 + i), static_cast<uint8_t>(0xA0 + i));
    eeprom_busy_wait();

    // The watchdog's 16 ms timeout, then a write only, of 1.8 ms, started 15 ms in: the reset
    // comes while it is in progress.
    wdt_enable(WDTO_15MS);
    start = cycles_now();
    wait_until(start + 240000);
    start_write<0>(24, 0x5C, 2);
    for (;;) {
    }
}
