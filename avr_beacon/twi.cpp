#include "twi.h"

#include "clock.h"

#include <avr/io.h>

namespace {

constexpr uint32_t SCL_HZ = 400000;
static_assert((F_CPU / SCL_HZ - 16) / 2 <= 255, "SCL_HZ needs a TWI prescaler");

// A byte takes 22.5 us at 400 kHz; a step that takes 1 ms is not coming.
constexpr uint32_t STEP_LIMIT_TICKS = TICKS_PER_SECOND / 1000;

// TWSR status codes of a master transmitter and receiver.
constexpr uint8_t START_SENT = 0x08;
constexpr uint8_t REPEATED_START_SENT = 0x10;
constexpr uint8_t WRITE_ADDRESS_ACK = 0x18;
constexpr uint8_t WRITE_ADDRESS_NO_ACK = 0x20;
constexpr uint8_t DATA_ACK = 0x28;
constexpr uint8_t DATA_NO_ACK = 0x30;
constexpr uint8_t READ_ADDRESS_ACK = 0x40;
constexpr uint8_t READ_ADDRESS_NO_ACK = 0x48;
constexpr uint8_t RECEIVED_ACK_SENT = 0x50;
constexpr uint8_t RECEIVED_NO_ACK_SENT = 0x58;

// Not inlined: each of its copies would cost more than the call.
__attribute__((noinline)) uint8_t status()
{
    return TWSR & 0xF8;
}

// Starts the step that control sets up (with TWINT and TWEN) and waits until TWCR's bits under
// mask read level: false if they do not within the limit. One wait for a step and a stop.
bool start_and_wait(uint8_t control, uint8_t mask, uint8_t level)
{
    TWCR = static_cast<uint8_t>(control | _BV(TWINT) | _BV(TWEN));
    const uint32_t start = clock_now();
    while ((TWCR & mask) != level) {
        if (clock_now() - start > STEP_LIMIT_TICKS)
            return false;
    }
    return true;
}

// Starts the step that control sets up and waits for its end. Not inlined: smaller as a call
// (measured).
__attribute__((noinline)) bool step(uint8_t control)
{
    return start_and_wait(control, _BV(TWINT), _BV(TWINT));
}

enum class sent : uint8_t { ACK, NO_ACK, FAULT };

sent send(uint8_t byte, uint8_t ack, uint8_t no_ack)
{
    TWDR = byte;
    if (!step(0))
        return sent::FAULT;
    const uint8_t code = status();
    if (code == ack)
        return sent::ACK;
    return code == no_ack ? sent::NO_ACK : sent::FAULT;
}

// Turning the TWI off lets go of SDA and SCL and clears its state. Not inlined: each of its
// copies would cost more than the call (measured).
__attribute__((noinline)) twi_result reset_bus()
{
    TWCR = 0;
    TWCR = _BV(TWEN);
    return TWI_BUS_FAULT;
}

// Sends a stop: result once the stop is done, else the bus reset.
twi_result stop(twi_result result)
{
    return start_and_wait(_BV(TWSTO), _BV(TWSTO), 0) ? result : reset_bus();
}

twi_result finish(sent result)
{
    if (result == sent::FAULT)
        return reset_bus();
    return stop(result == sent::ACK ? TWI_DONE : TWI_NO_ACK);
}

// Start, the address to write and reg: ACK if the device took both.
sent open(uint8_t address, uint8_t reg)
{
    if (!step(_BV(TWSTA)) || status() != START_SENT)
        return sent::FAULT;
    const sent addressed =
        send(static_cast<uint8_t>(address << 1), WRITE_ADDRESS_ACK, WRITE_ADDRESS_NO_ACK);
    return addressed == sent::ACK ? send(reg, DATA_ACK, DATA_NO_ACK) : addressed;
}

}  // namespace

void twi_init()
{
    TWSR = 0;
    TWBR = (F_CPU / SCL_HZ - 16) / 2;
    TWCR = _BV(TWEN);
}

twi_result twi_write(uint8_t address, uint8_t reg, const uint8_t *data, uint8_t count)
{
    sent result = open(address, reg);
    for (; result == sent::ACK && count != 0; --count)
        result = send(*data++, DATA_ACK, DATA_NO_ACK);
    return finish(result);
}

twi_result twi_read(uint8_t address, uint8_t reg, uint8_t *data, uint8_t count)
{
    sent result = open(address, reg);
    if (result != sent::ACK)
        return finish(result);
    if (!step(_BV(TWSTA)) || status() != REPEATED_START_SENT)
        return reset_bus();
    result = send(static_cast<uint8_t>(address << 1 | 1), READ_ADDRESS_ACK, READ_ADDRESS_NO_ACK);
    if (result != sent::ACK)
        return finish(result);
    // Every byte but the last is acknowledged, which asks the device for the next.
    for (; count != 0; --count) {
        const bool last = count == 1;
        if (!step(last ? 0 : _BV(TWEA))
            || status() != (last ? RECEIVED_NO_ACK_SENT : RECEIVED_ACK_SENT))
            return reset_bus();
        *data++ = TWDR;
    }
    return stop(TWI_DONE);
}
