// A DS3231 real-time clock at I2C address 0x68, as its datasheet gives it.
//
// Registers 0x00-0x12: seconds, minutes, hours (bit 6 the 12-hour mode, then bit 5 PM), day
// (1-7, Monday 1 at the start), date, month (bit 7 the century), year, all BCD; alarm 1
// (0x07-0x0A) and alarm 2 (0x0B-0x0D) with their mask bits and DY/DT; control 0x0E (EOSC BBSQW
// CONV RS2 RS1 INTCN A2IE A1IE, 0x1C at power-on); status 0x0F (OSF, EN32kHz, BSY, A2F, A1F;
// OSF, A2F and A1F only cleared by writing 0); aging 0x10; temperature 0x11-0x12 (read-only,
// updated 125 ms after CONV is set). The register pointer is set by a write's first byte and
// steps on after every byte, from 0x12 to 0x00; reads come from it too. The time and date are
// read from user buffers copied from the clock on every START and when the pointer rolls over
// to 0, so a read across a second's rollover is consistent; written bytes take effect at
// their acknowledge, and writing the seconds restarts the countdown of the second there
// ("The countdown chain is reset whenever the seconds register is written").
//
// Its seconds run in true time from a settable start, its oscillator off by a settable error
// in ppb, less 0.1 ppm for each LSB of the aging register (from the next second on). Calendar
// as the chip's: leap years every fourth year to 2099.
//
// INT/SQW is open-drain to D8. With INTCN set it is pulled low while an enabled alarm's flag
// is set; with INTCN clear it is a square wave at 1 Hz, 1.024, 4.096 or 8.192 kHz (RS2:RS1),
// low for the first half of each period from the start of the second, so that the 1 Hz wave
// goes high 500 ms after the seconds change and falls as they change again. It runs on Vcc:
// EOSC and BBSQW change nothing here.
#ifndef AVR_BEACON_DS3231_CHIP_H
#define AVR_BEACON_DS3231_CHIP_H

#include "board.h"
#include "twi_bus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct ds3231_options {
    // The time its registers hold at true time 0, as seconds since 2000-01-01 00:00:00 (to
    // 2099), and how far it is then into that second, in its own nanoseconds.
    uint64_t time_at_start = 0;
    uint32_t ns_into_second = 0;
    // Its oscillator's error: positive runs fast.
    int32_t error_ppb = 0;
    bool twelve_hour = false;
    // First power: OSF set, the registers at 2000-01-01 00:00:00 (day 1), control and status
    // at their power-on values; time_at_start and control are not used.
    bool time_lost = false;
    // The control register as its last use left it, kept by its battery.
    uint8_t control = 0x1C;
    // From then on INT/SQW holds the level it has, while I2C still answers.
    std::optional<true_time> sqw_stuck_from = std::nullopt;
    // After the square wave is turned on, or the seconds written, while it is on: INT/SQW is let
    // go and falls this long afterwards, not at a change of the seconds, then holds low until
    // the wave's next edge; a worst case that the firmware must not time from.
    std::optional<true_time> early_first_fall = std::nullopt;
    // The temperature that a conversion reads, in quarters of a degree Celsius.
    int16_t temperature_quarters = 100;
};

struct sqw_change {
    uint64_t cycle;
    bool high;  // let go: high through a pull-up
};

class ds3231_chip : public i2c_device {
public:
    static constexpr uint8_t ADDRESS = 0x68;
    static constexpr uint8_t REGISTERS = 0x13;

    ds3231_chip(board &b, const ds3231_options &options);
    // From at, it answers on I2C (and drives INT/SQW), or it does not (NACK, INT/SQW let go);
    // its clock runs on either way.
    void present(true_time at, bool present);
    // From at, INT/SQW's wire reaches D8, or it does not (D8 held high by its pull-up).
    void sqw_wired(true_time at, bool wired);

    // The registers now, the time and date as the clock holds them (not the user buffers).
    std::array<uint8_t, REGISTERS> registers() const { return registers_; }
    // The time the registers hold now, in seconds since 2000-01-01 00:00:00.
    uint64_t time() const;
    // The cycles at which the seconds moved on, the seconds writes' acknowledges, and INT/SQW's
    // changes.
    const std::vector<uint64_t> &ticks() const { return ticks_; }
    const std::vector<uint64_t> &seconds_writes() const { return seconds_writes_; }
    const std::vector<sqw_change> &sqw() const { return sqw_; }

    uint8_t address() const override { return ADDRESS; }
    void start(uint64_t cycle) override;
    bool select(uint64_t cycle, bool read) override;
    bool write(uint64_t cycle, uint8_t byte) override;
    uint8_t read(uint64_t cycle) override;
    void read_answered(uint64_t cycle, bool ack) override;
    void stop(uint64_t cycle) override;

private:
    // Positions in units of 1 / (cycles_den) cycles, in which a second is a whole number.
    u128 cycles_den() const;
    u128 second_length() const;
    void restart_countdown(u128 first_tick);
    void schedule_tick();
    void tick(uint64_t cycle);
    void check_alarms();
    void write_register(uint64_t cycle, uint8_t reg, uint8_t value);
    uint8_t read_register(uint8_t reg) const;
    void step_pointer();
    bool square_wave() const;
    uint32_t square_wave_hz() const;
    void start_square_wave(uint64_t cycle);
    void schedule_square_wave();
    void refresh_output(uint64_t cycle);
    void set_temperature();

    board &board_;
    ds3231_options options_;
    std::array<uint8_t, REGISTERS> registers_{};
    std::array<uint8_t, 7> buffer_{};
    bool present_ = true;
    bool selected_ = false;
    bool writing_ = false;
    bool pointer_set_ = false;
    uint8_t pointer_ = 0;

    int64_t rate_ppb_ = 0;         // the oscillator's error now
    bool rate_changed_ = false;    // the aging register was written
    u128 epoch_ = 0;               // a start of a second, later ones a second_length() apart
    cycle_train ticks_train_;
    uint64_t tick_generation_ = 0;

    bool wave_on_ = false;
    bool wave_high_ = false;       // the regular wave's level
    cycle_train wave_train_;
    uint64_t wave_generation_ = 0;
    enum class early : uint8_t { none, high_until_fall, low_until_edge } early_ = early::none;
    bool stuck_ = false;
    bool output_high_ = true;
    bool wired_ = true;

    std::vector<uint64_t> ticks_;
    std::vector<uint64_t> seconds_writes_;
    std::vector<sqw_change> sqw_;
};

#endif
