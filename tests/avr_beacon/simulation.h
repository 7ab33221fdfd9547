// An ATmega328P at 16 MHz under simavr, running a firmware image as flashed, with a model of
// the Si5351 on its TWI and the beacon's pins and UART watched or driven. The core's sleeps
// return at once, so simulated time runs as fast as the host can go, and the harness acts at
// set times through simavr's cycle timers, which a sleeping core jumps between: a window that
// the run loop polled could be stepped over.
#ifndef AVR_BEACON_SIMULATION_H
#define AVR_BEACON_SIMULATION_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;

constexpr uint64_t CPU_HZ = 16000000;

constexpr uint64_t seconds(uint64_t s)
{
    return s * CPU_HZ;
}

constexpr uint64_t millis(uint64_t ms)
{
    return ms * (CPU_HZ / 1000);
}

// One write transaction that the Si5351 model acknowledged to its stop.
struct chip_write {
    uint64_t start;    // cycle of the start condition
    // When it would end on a real bus at the firmware's SCL clock: simavr moves each byte at
    // once, so a real bus, busy with the writes before, may start it later and takes longer.
    uint64_t bus_end;
    uint8_t reg;         // the first register written
    std::vector<uint8_t> data;
    std::array<uint8_t, 256> registers;  // the register file after the write
};

struct uart_line {
    uint64_t cycle;  // of its first character
    std::string text;
};

struct led_change {
    uint64_t cycle;
    bool on;
};

struct footprint {
    uint32_t flash;        // program memory: code, tables and .data's initial values
    uint32_t static_sram;  // .data, .bss and .noinit
    uint32_t stack_peak;   // the most stack in use at any moment, from the painted SRAM
};

class simulation {
public:
    // Loads the image; with hide_reset_cause, MCUSR reads 0 after every reset, power-on
    // included, as behind a boot loader that takes the flags (the Uno's).
    explicit simulation(const std::string &elf, bool hide_reset_cause = false);
    ~simulation();
    simulation(const simulation &) = delete;
    simulation &operator=(const simulation &) = delete;

    // Actions at a cycle, run in order of time.
    void at(uint64_t cycle, std::function<void()> action);
    // A falling edge on D2 at cycle; the line is released 10 ms later.
    void sync_edge(uint64_t cycle);
    // The Si5351 answers from cycle on, or stops answering and loses its registers.
    void chip_present(uint64_t cycle, bool present);
    // From cycle on, the CPU runs a loop that never returns to the firmware's own code, with
    // interrupts left on, as runaway code would.
    void hang(uint64_t cycle);

    // Runs until cycle; throws if the core stops or crashes.
    void run_until(uint64_t cycle);

    const std::vector<chip_write> &writes() const { return writes_; }
    const std::vector<uart_line> &uart() const { return lines_; }
    const std::vector<led_change> &led() const { return led_; }
    const std::vector<uint64_t> &resets() const { return resets_; }
    // Cycles in which the core ran instructions rather than slept.
    uint64_t awake_cycles() const;
    footprint measure() const;

private:
    static void on_twi(avr_irq_t *irq, uint32_t value, void *param);
    static void on_uart(avr_irq_t *irq, uint32_t value, void *param);
    static void on_led(avr_irq_t *irq, uint32_t value, void *param);
    static uint64_t on_timer(avr_t *avr, uint64_t when, void *param);
    static void on_reset(avr_t *avr);
    static void on_sleep(avr_t *avr, uint64_t cycles);
    void arm_timer();
    uint32_t symbol(const char *name) const;
    uint64_t bus_cycles(std::size_t bytes) const;

    avr_t *avr_ = nullptr;
    avr_irq_t *chip_irq_ = nullptr;
    void (*core_reset_)(avr_t *) = nullptr;
    bool hide_reset_cause_;
    std::map<std::string, uint32_t> symbols_;
    std::multimap<uint64_t, std::function<void()>> events_;
    uint32_t jump_to_ = 0;  // where hang sends the program counter, 0 for nowhere
    uint64_t asleep_ = 0;  // cycles that the core's sleeps skipped

    // The Si5351: its register file, whether it answers, and the transaction in progress.
    std::array<uint8_t, 256> registers_{};
    bool present_ = true;
    bool selected_ = false;
    bool pointer_set_ = false;
    uint8_t pointer_ = 0;
    chip_write current_{};
    uint64_t bus_free_ = 0;  // when a real bus would have finished the writes so far

    std::vector<chip_write> writes_;
    std::vector<uart_line> lines_;
    std::string partial_line_;
    uint64_t partial_start_ = 0;
    std::vector<led_change> led_;
    std::vector<uint64_t> resets_;
};

#endif
