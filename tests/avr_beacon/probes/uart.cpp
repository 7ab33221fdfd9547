// USART0 receiving: the times at which bytes read at once arrive, then a burst read late, then a
// byte with a framing error and one without.
#include "probe.h"

constexpr uint8_t PROMPT = 3;
uint32_t arrived[PROMPT];
uint8_t prompt[PROMPT];
// UCSR0A's FE0 and DOR0, and the byte, of each byte read after the burst, then of the last two.
uint8_t late_status[8];
uint8_t late[8];
uint8_t late_count;
uint8_t last_status[2];
uint8_t last[2];

namespace {

constexpr uint8_t ERRORS = _BV(FE0) | _BV(DOR0);

void wait_byte()
{
    while ((UCSR0A & _BV(RXC0)) == 0) {
    }
}

}  // namespace

int main()
{
    cycles_start();
    UBRR0 = 103;
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0);
    for (uint8_t i = 0; i < PROMPT; ++i) {
        wait_byte();
        arrived[i] = cycles_now();
        prompt[i] = UDR0;
    }
    // The burst is sent 10 ms after the last of those; it is read 30 ms on, at 16 MHz.
    wait_until(arrived[PROMPT - 1] + 480000);
    while ((UCSR0A & _BV(RXC0)) != 0 && late_count < sizeof late) {
        late_status[late_count] = UCSR0A & ERRORS;
        late[late_count] = UDR0;
        ++late_count;
    }
    for (uint8_t i = 0; i < 2; ++i) {
        wait_byte();
        last_status[i] = UCSR0A & ERRORS;
        last[i] = UDR0;
    }
    finish();
}
