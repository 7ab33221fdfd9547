// The ATmega328P's TWI as an I2C master, in place of simavr 1.6's, and the slave devices on its
// bus.
//
// simavr leaves TWINT set where the chip clears it, so that a read's statuses come a step late,
// reports the data byte's codes after an address, and times every step at 1 us or none. Here,
// as on the chip: writing TWCR with TWINT set clears TWINT and starts the step that TWSTA,
// TWSTO, TWEA and TWDR ask for (START, repeated START, SLA+W/R, a data byte sent, a byte received
// with ACK or NACK, STOP, STOP and START); TWSR reads 0xF8 meanwhile; when the step has gone out
// at the bus's SCL clock (F_CPU / (16 + 2 * TWBR * 4^TWPS), at the CPU's true frequency: one SCL
// period for a START, repeated START or STOP, nine for a byte and its acknowledge), TWSR takes
// the master transmitter's or receiver's code (0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x40, 0x48,
// 0x50, 0x58) and TWINT is set, with the TWI interrupt if TWIE; TWSTO clears once the STOP has
// gone out, without TWINT. A write to TWDR while TWINT is clear sets TWWC and is lost. Clearing
// TWEN abandons the transfer. Not modelled: slave mode (TWAR), other masters (no 0x38), bus
// errors (0x00), a slave holding SCL or SDA.
#ifndef AVR_BEACON_TWI_BUS_H
#define AVR_BEACON_TWI_BUS_H

#include "board.h"

#include <cstdint>
#include <vector>

struct avr_int_vector_t;

// A slave on the bus. Each call comes at the cycle the event completes on the bus.
class i2c_device {
public:
    virtual ~i2c_device() = default;
    // Its 7-bit address.
    virtual uint8_t address() const = 0;
    // A START or repeated START, to every device: any transaction in progress ends.
    virtual void start(uint64_t cycle) = 0;
    // Its address has come, with read; true to acknowledge.
    virtual bool select(uint64_t cycle, bool read) = 0;
    // A byte written to it, at its acknowledge; true to acknowledge.
    virtual bool write(uint64_t cycle, uint8_t byte) = 0;
    // The byte it sends as the master begins to read one.
    virtual uint8_t read(uint64_t cycle) = 0;
    // The master's answer to the byte just read: true for ACK (it will read another).
    virtual void read_answered(uint64_t cycle, bool ack) = 0;
    // A STOP, to every device.
    virtual void stop(uint64_t cycle) = 0;
};

class twi_bus {
public:
    explicit twi_bus(board &b);
    // The device answers at its address from now on; it must outlive the simulation's run.
    void attach(i2c_device &device);
    void after_reset();
    // SCL periods in cycles at the firmware's TWBR and TWPS.
    uint64_t scl_cycles() const;

private:
    enum class step : uint8_t { none, start, stop, stop_start, address, send, receive };

    static void on_control(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_data_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_status_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    void begin(step s, uint64_t periods);
    void complete(step s, uint64_t cycle);
    void finish(uint8_t status);
    void send_start(uint64_t cycle);

    board &board_;
    avr_int_vector_t *vector_ = nullptr;  // TWI_vect, whose flag is TWINT
    std::vector<i2c_device *> devices_;
    i2c_device *selected_ = nullptr;
    bool owner_ = false;      // the master holds the bus: a START has gone out, no STOP yet
    bool busy_ = false;       // a step is on its way
    bool ack_ = false;        // TWEA as the receive step began
    uint8_t pending_ = 0;     // the byte going out or coming in
    uint8_t status_ = 0xF8;  // the code of the last step
    uint64_t generation_ = 0;  // steps of an abandoned transfer do not complete
};

#endif
