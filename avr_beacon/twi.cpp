#include "twi.h"

#include "clock.h"

#include <avr/io.h>

namespace {

constexpr uint32_t SCL_HZ = 400000;
static_assert((F_CPU / SCL_HZ - 16) / 2 <= 255, "SCL_HZ needs a TWI prescaler");

// A byte takes 22.5 us at 400 kHz; a step that takes 1 ms is not coming.
constexpr uint32_t STEP_LIMIT_TICKS = TICKS_PER_SECOND / 1000;

// TWSR status codes of a master transmitter.
constexpr uint8_t START_SENT = 0x08;
constexpr uint8_t ADDRESS_ACK = 0x18;
constexpr uint8_t ADDRESS_NO_ACK = 0x20;
constexpr uint8_t DATA_ACK = 0x28;
constexpr uint8_t DATA_NO_ACK = 0x30;

// After the address a real ATmega328P reports ADDRESS_ACK or ADDRESS_NO_ACK, but simavr 1.6,
// which the tests run this firmware on, reports the data byte's codes there, DATA_ACK and
// DATA_NO_ACK. Either pair is taken, so that the one image runs on the chip and in the
// simulator; on the chip the data codes cannot follow an address.
bool address_acknowledged(uint8_t status)
{
    return status == ADDRESS_ACK || status == DATA_ACK;
}

bool address_refused(uint8_t status)
{
    return status == ADDRESS_NO_ACK || status == DATA_NO_ACK;
}

uint8_t status()
{
    return TWSR & 0xF8;
}

// Starts the step that control sets up and waits for its end.
bool step(uint8_t control)
{
    TWCR = static_cast<uint8_t>(control | _BV(TWINT) | _BV(TWEN));
    const uint32_t start = clock_now();
    while ((TWCR & _BV(TWINT)) == 0) {
        if (clock_now() - start > STEP_LIMIT_TICKS)
            return false;
    }
    return true;
}

enum class sent : uint8_t { ACK, NO_ACK, FAULT };

sent send(uint8_t byte)
{
    TWDR = byte;
    if (!step(0))
        return sent::FAULT;
    if (status() == DATA_ACK)
        return sent::ACK;
    return status() == DATA_NO_ACK ? sent::NO_ACK : sent::FAULT;
}

// Turning the TWI off lets go of SDA and SCL and clears its state.
twi_result reset_bus()
{
    TWCR = 0;
    TWCR = _BV(TWEN);
    return TWI_BUS_FAULT;
}

twi_result stop(twi_result result)
{
    TWCR = _BV(TWINT) | _BV(TWSTO) | _BV(TWEN);
    const uint32_t start = clock_now();
    while ((TWCR & _BV(TWSTO)) != 0) {
        if (clock_now() - start > STEP_LIMIT_TICKS)
            return reset_bus();
    }
    return result;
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
    if (!step(_BV(TWSTA)) || status() != START_SENT)
        return reset_bus();
    TWDR = static_cast<uint8_t>(address << 1);
    if (!step(0))
        return reset_bus();
    if (address_refused(status()))
        return stop(TWI_NO_ACK);
    if (!address_acknowledged(status()))
        return reset_bus();
    sent result = send(reg);
    for (uint8_t i = 0; result == sent::ACK && i < count; ++i)
        result = send(data[i]);
    if (result == sent::FAULT)
        return reset_bus();
    return stop(result == sent::ACK ? TWI_DONE : TWI_NO_ACK);
}
