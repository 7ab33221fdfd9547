// The TWI's statuses and step times through a write, a read after a repeated START with its
// last byte NACKed, addresses and a byte refused; then the DS3231's time written and read back
// to back across the second in which every field rolls over.
#include "probe.h"

uint8_t statuses[24];
uint16_t step_cycles[24];
uint8_t read_back[3];
// The seconds' acknowledge, and each read's start, end and seven bytes.
uint32_t seconds_written;
constexpr uint8_t READS = 6;
uint32_t read_start[READS];
uint32_t read_end[READS];
uint8_t times[READS][7];

namespace {

uint8_t n;

void timed(uint8_t control)
{
    const uint32_t before = cycles_now();
    statuses[n] = twi_step(control);
    step_cycles[n] = static_cast<uint16_t>(cycles_now() - before);
    ++n;
}

void timed_stop()
{
    const uint32_t before = cycles_now();
    twi_stop();
    statuses[n] = TWCR & _BV(TWSTO);
    step_cycles[n] = static_cast<uint16_t>(cycles_now() - before);
    ++n;
}

constexpr uint8_t DS3231_W = 0x68 << 1;
constexpr uint8_t DS3231_R = DS3231_W | 1;

}  // namespace

int main()
{
    cycles_start();
    TWSR = 0;
    TWBR = 12;
    TWCR = _BV(TWEN);

    // Control, status and aging: the pointer set to 0x0E and control written 0x1C, then read
    // from 0x0E again.
    timed(_BV(TWSTA));
    TWDR = DS3231_W;
    timed(0);
    TWDR = 0x0E;
    timed(0);
    TWDR = 0x1C;
    timed(0);
    timed(_BV(TWSTA));
    TWDR = DS3231_W;
    timed(0);
    TWDR = 0x0E;
    timed(0);
    timed(_BV(TWSTA));
    TWDR = DS3231_R;
    timed(0);
    timed(_BV(TWEA));
    read_back[0] = TWDR;
    timed(_BV(TWEA));
    read_back[1] = TWDR;
    timed(0);
    read_back[2] = TWDR;
    timed_stop();

    // Nothing at 0x50, written and read, at SCL = F_CPU / (16 + 2 * 10 * 4).
    TWBR = 10;
    TWSR = 1;
    timed(_BV(TWSTA));
    TWDR = 0x50 << 1;
    timed(0);
    timed(_BV(TWSTA));
    TWDR = 0x50 << 1 | 1;
    timed(0);
    timed_stop();
    // A device at 0x51 that takes its address and refuses data.
    TWSR = 0;
    TWBR = 12;
    timed(_BV(TWSTA));
    TWDR = 0x51 << 1;
    timed(0);
    TWDR = 0x00;
    timed(0);
    timed_stop();

    // 2099-12-31 23:59:59, day 7.
    static const uint8_t last_second[] = {0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99};
    twi_step(_BV(TWSTA));
    TWDR = DS3231_W;
    twi_step(0);
    TWDR = 0x00;
    twi_step(0);
    TWDR = last_second[0];
    twi_step(0);
    seconds_written = cycles_now();
    for (uint8_t i = 1; i < 7; ++i) {
        TWDR = last_second[i];
        twi_step(0);
    }
    twi_stop();

    // From 2000 cycles before the second is up, at 16 MHz.
    wait_until(seconds_written + 16000000 - 2000);
    for (uint8_t r = 0; r < READS; ++r) {
        read_start[r] = cycles_now();
        twi_step(_BV(TWSTA));
        TWDR = DS3231_W;
        twi_step(0);
        TWDR = 0x00;
        twi_step(0);
        twi_step(_BV(TWSTA));
        TWDR = DS3231_R;
        twi_step(0);
        for (uint8_t i = 0; i < 7; ++i) {
            twi_step(i < 6 ? _BV(TWEA) : 0);
            times[r][i] = TWDR;
        }
        twi_stop();
        read_end[r] = cycles_now();
    }
    finish();
}
