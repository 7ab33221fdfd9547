// The ATmega328P's 1 KB EEPROM in place of simavr 1.6's, which puts EEDR in the byte at once
// whatever EEPM says, never shows EEPE set, takes a write started during another, and raises
// EE_READY once, 3.4 ms after a write, rather than as a level.
//
// The chip's: EEAR (EEARH:EEARL, 10 bits), EEDR and EECR (EEPM1:0, EERIE, EEMPE, EEPE, EERE).
// EEMPE, written 1, stays set for the four cycles after the one that set it; EEPE written 1 in
// them starts a write of EEDR to EEAR in the mode of EEPM1:0, with EEMPE clear it does nothing.
// EEPE then reads 1 until the byte is programmed, which takes a time of the chip's calibrated
// RC oscillator, so true time: 3.4 ms to erase and write (EEPM 00), 1.8 ms to erase only (01,
// the byte becomes 0xFF), 1.8 ms to write only (10, the byte becomes itself AND EEDR). While
// EEPE is set, EEPM and EEAR keep their values through writes, and a new write cannot start;
// the byte in flight is the EEDR of the write's start. EERE written 1 puts the byte at EEAR in
// EEDR at once. EE_READY (vector 22) is pending while EERIE is set and EEPE clear. A reset keeps
// the content, lets a write in progress finish and keeps its EEPM. A power cut ends the
// simulation: busy() says which byte was in flight, and a new simulation starts from the content.
//
// Reported as harness faults: a read (EERE) while EEPE is set, which the datasheet does not
// allow, and a write in EEPM 11, which it reserves. The CPU's halts on EERE (4 cycles) and on
// EEPE (2 cycles) are left out.
#ifndef AVR_BEACON_EEPROM_H
#define AVR_BEACON_EEPROM_H

#include "board.h"

#include <cstdint>
#include <optional>
#include <vector>

struct avr_eeprom_t;
struct avr_irq_t;

struct eeprom_write {
    uint64_t cycle;    // of the write to EEPE that started it
    uint16_t address;
    uint8_t value;     // EEDR then
    uint8_t mode;      // EEPM1:0: 0 erase and write, 1 erase only, 2 write only
    bool operator==(const eeprom_write &) const = default;
};

class eeprom_model {
public:
    static constexpr uint16_t SIZE = 1024;

    // content: the bytes from address 0 (at most SIZE); the rest erased, 0xFF.
    eeprom_model(board &b, const std::vector<uint8_t> &content);
    // The content now; a byte in flight holds its old value until it is programmed.
    const std::vector<uint8_t> &content() const;
    // Every write started, in order.
    const std::vector<eeprom_write> &writes() const { return writes_; }
    // The write being programmed now, if any.
    std::optional<eeprom_write> busy() const;
    void after_reset();

private:
    static void on_control_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static uint8_t on_control_read(avr_t *avr, uint16_t addr, void *param);
    static void on_address_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_vector_running(avr_irq_t *irq, uint32_t value, void *param);

    bool master_enabled() const;
    void start(uint8_t mode);
    // Puts a write whose time is up into the content.
    void program() const;
    // Ends a write whose time is up: EEPE clear, EE_READY pending if enabled.
    void settle();
    void publish();
    void update_ready();

    board &board_;
    avr_eeprom_t *simavr_;
    mutable std::vector<uint8_t> content_;
    std::vector<eeprom_write> writes_;
    std::optional<eeprom_write> in_flight_;
    mutable bool programmed_ = false;  // in_flight_ is in content_, EEPE not yet cleared
    uint64_t done_ = 0;  // the cycle at which in_flight_ is programmed
    uint8_t mode_ = 0;   // EEPM1:0
    bool ready_enabled_ = false;  // EERIE
    std::optional<uint64_t> master_at_;  // the cycle of the write that set EEMPE
};

#endif
