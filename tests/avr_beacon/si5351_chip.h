// A Si5351A at I2C address 0x60: its register file, written with auto-increment from the
// register that a write's first byte names and read the same way (register 0, the status,
// reads 0: initialised, both PLLs locked); and CLK2 on D4 (T0).
//
// CLK2 puts out multisynth 2's clock when CLK2 is powered (register 18 bit 7 clear), takes
// multisynth 2 (18 bits 3:2 = 11) and is enabled (register 3 bit 2 clear, or 24 bits 5:4 = 11):
// f = crystal * PLL ratio / (multisynth 2's divide * R2), the PLL being A or B as 18 bit 5
// says, each ratio (P1 + 512 + P2 / P3) / 128 from its eight registers (26-33, 34-41, 58-65),
// multisynth 2's divide 4 when 60 bits 3:2 are 11, R2 = 2^(60 bits 6:4); inverted by 18 bit 4.
// Disabled or powered down it sits low (or high, with 24 bits 5:4 = 01). The crystal is its
// nominal frequency times (1 + error), the error set by the test and unknown to the firmware.
// The outputs follow the registers at the end of each write transaction, CLK2 from its level
// then, with edges at exact rational times of the CPU's true clock; D4 shows each edge at the
// first cycle at or after it (two in one cycle cancel, as the pin's sampling would miss them).
// A PLL whose VCO leaves 600-900 MHz while it feeds a powered output is logged as a fault.
#ifndef AVR_BEACON_SI5351_CHIP_H
#define AVR_BEACON_SI5351_CHIP_H

#include "board.h"
#include "twi_bus.h"

#include <array>
#include <cstdint>
#include <vector>

// One write transaction that the Si5351 acknowledged: from its START to the STOP (or repeated
// START) that ended it, the bus's cycles.
struct chip_write {
    uint64_t start;  // the START condition
    uint64_t end;    // the STOP, or repeated START, that ended it
    uint8_t reg;     // the first register written
    std::vector<uint8_t> data;
    std::array<uint8_t, 256> registers;  // the register file after the write
};

struct vco_fault {
    uint64_t cycle;  // the end of the write that set it
    char pll;        // 'A' or 'B'
    ratio hz;
};

class si5351_chip : public i2c_device {
public:
    static constexpr uint8_t ADDRESS = 0x60;

    explicit si5351_chip(board &b);
    ~si5351_chip() override;

    // The crystal: nominal Hz and its true error in parts per billion; before the run, or at
    // any time (CLK2 follows at once).
    void crystal(uint32_t nominal_hz, int32_t error_ppb);
    // The crystal's true frequency in Hz.
    ratio true_crystal() const;
    // From at, the chip answers; or it stops answering and loses its registers (power lost).
    void present(true_time at, bool present);

    const std::vector<chip_write> &writes() const { return writes_; }
    const std::array<uint8_t, 256> &registers() const { return registers_; }
    const std::vector<vco_fault> &vco_faults() const { return vco_faults_; }
    // CLK2's frequency now in Hz, 0 while it is off.
    ratio clk2_hz() const { return clk2_hz_; }
    // Whether CLK2 is wired to D4 (at the start it is); unwired, D4 sits low.
    void wire_clk2(bool wired);
    // CLK2's rising edges so far, as the chip put them out.
    uint64_t clk2_rising_edges() const { return rising_; }
    // The VCO of PLL 'A' or 'B' from the registers now, {0, 1} if its P3 is 0.
    ratio vco_hz(char pll) const;

    uint8_t address() const override { return ADDRESS; }
    void start(uint64_t cycle) override;
    bool select(uint64_t cycle, bool read) override;
    bool write(uint64_t cycle, uint8_t byte) override;
    uint8_t read(uint64_t cycle) override;
    void read_answered(uint64_t cycle, bool ack) override;
    void stop(uint64_t cycle) override;
    // After the CPU's reset, which cleared simavr's timers.
    void after_reset();

private:
    static uint64_t on_edge(avr_t *avr, uint64_t when, void *param);
    void end_transaction(uint64_t cycle);
    void update_outputs(uint64_t cycle);
    void check_vcos(uint64_t cycle);
    void drive_d4(bool level);

    board &board_;
    uint32_t nominal_hz_ = 25000000;
    int32_t error_ppb_ = 0;
    std::array<uint8_t, 256> registers_{};
    bool present_ = true;
    bool selected_ = false;
    bool writing_ = false;
    bool pointer_set_ = false;
    uint8_t pointer_ = 0;
    chip_write current_{};
    uint64_t start_cycle_ = 0;
    std::vector<chip_write> writes_;
    std::vector<vco_fault> vco_faults_;

    ratio clk2_hz_{0, 1};
    bool running_ = false;
    bool level_ = false;
    bool wired_ = true;
    cycle_train edges_;
    uint64_t rising_ = 0;
};

#endif
