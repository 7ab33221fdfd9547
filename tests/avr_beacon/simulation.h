// An ATmega328P under simavr 1.6, running a firmware image as flashed, on a board of models that
// follow their datasheets and protocols, not the firmware:
//
// - the CPU's clock at a true frequency of the test's choosing (the firmware is built for
//   16 MHz); every model outside the CPU runs in true time (true_time.h), converted exactly to
//   the cycle at or after each of its events, so that tests judge the firmware in true seconds;
// - a Si5351 on the TWI at 0x60, with CLK2 on D4 (si5351_chip.h), a DS3231 at 0x68 with SQW on D8
//   (ds3231_chip.h), a GPS receiver on RXD or D3 and D8 (gps_receiver.h), and typed text into RXD;
//   8N1 lines into other pins at any baud rate (serial_wire.h); a relay board of filters on
//   D5 D6 D7 D9 D10 D11;
//   one source on D8 at a time;
// - where simavr differs from the chip, the chip: its TWI (twi_bus.h), USART receiver and byte
//   time (uart.h), Timer0 and the timer flag registers (timers.h), the external
//   interrupts' flags (ext_int.h), its EEPROM (eeprom.h), and the
//   inputs that PORT writes disturb (pins.h). Uses of a peripheral that these models leave out
//   are reported in faults();
// - the sync input on D2, the LED on D13, the UART's output as lines, the resets.
//
// simavr's sleeps return at once, so simulated time runs as fast as the host can go, and the
// harness acts at set cycles through simavr's cycle timers, which a sleeping core jumps between:
// a window that the run loop polled could be stepped over.
#ifndef AVR_BEACON_SIMULATION_H
#define AVR_BEACON_SIMULATION_H

#include "board.h"
#include "ds3231_chip.h"
#include "eeprom.h"
#include "gps_receiver.h"
#include "pins.h"
#include "serial_wire.h"
#include "si5351_chip.h"
#include "timers.h"
#include "true_time.h"
#include "twi_bus.h"
#include "uart.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;

struct simulation_options {
    // The CPU's true clock.
    uint32_t cpu_hz = 16000000;
    // MCUSR reads 0 after every reset, power-on included, as behind a boot loader that takes
    // the flags (the Uno's).
    bool hide_reset_cause = false;
    // The EEPROM's content from address 0, the rest erased (0xFF); empty: all erased.
    std::vector<uint8_t> eeprom{};
};

struct uart_line {
    uint64_t cycle;  // when its first character went into UDR0
    std::string text;  // without its CR LF
};

struct led_change {
    uint64_t cycle;
    bool on;
};

// The low-pass filter pins D5 D6 D7 D9 D10 D11 as bits 0 to 5 of levels, from cycle on.
struct filter_change {
    uint64_t cycle;
    uint8_t levels;
};

struct footprint {
    uint32_t flash;        // program memory: code, tables and .data's initial values
    uint32_t static_sram;  // .data, .bss and .noinit
    uint32_t stack_peak;   // the most stack in use at any moment, from the painted SRAM
};

// Something the firmware did that the harness does not model, first seen at cycle.
struct harness_fault {
    uint64_t cycle;
    std::string what;
};

class simulation {
public:
    explicit simulation(const std::string &elf, const simulation_options &options = {});
    ~simulation();
    simulation(const simulation &) = delete;
    simulation &operator=(const simulation &) = delete;

    const cpu_clock &clock() const { return board_.clock; }
    // The first cycle at or after t, and the true time of a cycle (to the ns below).
    uint64_t cycle_at(true_time t) const { return board_.clock.cycle_at(t); }
    true_time time_of(uint64_t cycle) const { return board_.clock.time_of(cycle); }
    uint64_t cycle() const;

    // Actions at a cycle or a true time, run in order of time.
    void at(uint64_t cycle, std::function<void()> action);
    void at(true_time t, std::function<void()> action) { at(cycle_at(t), std::move(action)); }
    // Runs until that cycle or true time; throws if the core stops or crashes.
    void run_until(uint64_t cycle);
    void run_until(true_time t) { run_until(cycle_at(t)); }

    // A falling edge on D2 at cycle; the line is released 10 ms later.
    void sync_edge(uint64_t cycle);
    // From cycle on, the CPU runs a loop that never returns to the firmware's own code, with
    // interrupts left on, as runaway code would.
    void hang(uint64_t cycle);

    // The Si5351, always on the board.
    si5351_chip &si5351() { return *si5351_; }
    // A DS3231 or a GPS receiver on the board from the start, before the run.
    ds3231_chip &add_ds3231(const ds3231_options &options = {});
    gps_receiver &add_gps(const gps_options &options = {});
    // An 8N1 line into a pin, idle high from now; one a pin. A GPS receiver on D3 takes D3's.
    serial_wire &add_wire(char port, int bit, uint32_t baud);
    // RXD's line and receiver: serial().send(at, "time 2026-12-21 13:51:42\n") types a line.
    uart_rx &serial() { return *uart_; }
    // The TWI, to put a device of a test's own on the bus.
    twi_bus &twi() { return *twi_; }

    const std::vector<uart_line> &uart() const { return lines_; }
    const std::vector<led_change> &led() const { return led_; }
    const std::vector<filter_change> &filter_pins() const { return filters_; }
    // Whether the six filter pins are outputs now.
    bool filter_pins_are_outputs() const;
    const std::vector<uint64_t> &resets() const { return resets_; }
    const std::vector<harness_fault> &faults() const { return faults_; }
    // The EEPROM now, the writes started, the write being programmed.
    const std::vector<uint8_t> &eeprom() const { return eeprom_->content(); }
    const std::vector<eeprom_write> &eeprom_writes() const { return eeprom_->writes(); }
    std::optional<eeprom_write> eeprom_busy() const { return eeprom_->busy(); }
    // The EEPROM as a power cut now leaves it, for a new simulation: the byte being programmed,
    // if any, holds byte_in_flight.
    std::vector<uint8_t> eeprom_after_power_cut(uint8_t byte_in_flight) const;
    // Cycles in which the core ran instructions rather than slept.
    uint64_t awake_cycles() const;
    footprint measure() const;
    // size bytes of SRAM from the firmware's symbol.
    std::vector<uint8_t> ram(const char *symbol, std::size_t size) const;
    // Puts value in the firmware's SRAM at offset bytes into the symbol's object, as a fault
    // would.
    void write_ram(const char *symbol, std::size_t offset, uint8_t value);
    avr_t *avr() { return avr_; }

private:
    static void on_uart(avr_irq_t *irq, uint32_t value, void *param);
    static void on_led(avr_irq_t *irq, uint32_t value, void *param);
    static void on_filter_pin(avr_irq_t *irq, uint32_t value, void *param);
    static uint64_t on_timer(avr_t *avr, uint64_t when, void *param);
    static void on_reset(avr_t *avr);
    static void on_sleep(avr_t *avr, uint64_t cycles);
    void arm_timer();
    uint32_t symbol(const char *name) const;
    void fault(const std::string &what);

    avr_t *avr_ = nullptr;
    board board_{};
    void (*core_reset_)(avr_t *) = nullptr;
    bool hide_reset_cause_;
    std::map<std::string, uint32_t> symbols_;
    std::multimap<uint64_t, std::function<void()>> events_;
    uint32_t jump_to_ = 0;  // where hang sends the program counter, 0 for nowhere
    uint64_t asleep_ = 0;  // cycles that the core's sleeps skipped

    std::unique_ptr<pins> pins_;
    std::unique_ptr<timer0> timer0_;
    std::unique_ptr<eeprom_model> eeprom_;
    std::unique_ptr<uart_rx> uart_;
    std::unique_ptr<twi_bus> twi_;
    std::unique_ptr<si5351_chip> si5351_;
    std::unique_ptr<ds3231_chip> ds3231_;
    std::unique_ptr<gps_receiver> gps_;
    std::map<std::pair<char, int>, std::unique_ptr<serial_wire>> wires_;

    std::vector<uart_line> lines_;
    std::string partial_line_;
    uint64_t partial_start_ = 0;
    std::vector<led_change> led_;
    std::vector<filter_change> filters_;
    struct filter_pin {
        simulation *self;
        uint8_t bit;
    };
    filter_pin filter_pin_[6];
    std::vector<uint64_t> resets_;
    std::vector<harness_fault> faults_;
};

#endif
