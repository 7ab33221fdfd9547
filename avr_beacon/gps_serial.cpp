#include "gps_serial.h"

#include "clock_state.h"

#include <avr/interrupt.h>
#include <avr/io.h>

namespace {

// A power of 2, for the index arithmetic: a few sentences' worth while the main loop is busy.
constexpr uint8_t SIZE = 64;
static_assert((SIZE & (SIZE - 1)) == 0, "the buffer's size must be a power of 2");

// How far ahead of a bit's middle the data and stop bits' samples are aimed, and how far past
// half a bit the start bit's check is made at the least (the header gives the budget).
constexpr uint32_t AHEAD_CYCLES = F_CPU / 1000000 * 20;
constexpr uint32_t PAST_HALF_CYCLES = F_CPU / 1000000;
// From the edge to INT1's handler reading TCNT2: the edge's synchroniser (2), the response
// from idle sleep (4 + 4), the vector's JMP (3) and the handler's prologue up to the read (12).
constexpr uint32_t INT1_LEAD_CYCLES = 25;
// From the flag of Timer2's compare to the sample handler reading PIND: the response (4, from
// idle sleep 8; 6 taken), the vector's JMP (3) and the prologue up to the read (20).
constexpr uint32_t COMPARE_LEAD_CYCLES = 29;

uint8_t in[SIZE];
volatile uint8_t in_head;  // next byte received here by the interrupt
volatile uint8_t in_tail;  // next byte taken from here by gps_serial_get

// Set once by gps_serial_init: Timer2 ticks from the reading of TCNT2 in INT1's handler to the
// start bit's check, from one sample to the next, and what the step from the check to the
// first data bit's sample is short of a bit.
volatile uint8_t check_ticks;
volatile uint8_t bit_ticks;
volatile uint8_t ahead_ticks;

volatile uint8_t bit;    // the next sample's bit: 0 the start bit, 1 to 8 the data, 9 the stop
volatile uint8_t shift;  // the data bits so far, coming in at the top
volatile uint16_t bytes, framing_errors, dropped;

}  // namespace

ISR(INT1_vect)
{
    OCR2A = static_cast<uint8_t>(TCNT2 + check_ticks);
    TIFR2 = _BV(OCF2A);
    TIMSK2 = _BV(OCIE2A);
    EIMSK &= static_cast<uint8_t>(~_BV(INT1));
    bit = 0;
}

ISR(TIMER2_COMPA_vect)
{
    const uint8_t high = PIND & _BV(PD3);
    OCR2A = static_cast<uint8_t>(OCR2A + bit_ticks);
    const uint8_t n = bit;
    if (n == 0) {
        if (high != 0) {
            // A glitch, not a start bit.
            TIMSK2 = 0;
            EIFR = _BV(INTF1);
            EIMSK |= _BV(INT1);
            return;
        }
        OCR2A = static_cast<uint8_t>(OCR2A - ahead_ticks);
        bit = 1;
        return;
    }
    if (n < 9) {
        shift = static_cast<uint8_t>(shift >> 1 | (high != 0 ? 0x80 : 0));
        bit = static_cast<uint8_t>(n + 1);
        // INTF1 has noted the data bits' falling edges; from the last data bit's middle on,
        // it notes only one into the stop bit (a framing error's) or the next start bit.
        if (n == 8)
            EIFR = _BV(INTF1);
        return;
    }
    TIMSK2 = 0;
    uint8_t byte = shift;
    if (high == 0) {
        // The stop bit is low: the edge into it, if any, belongs to this frame, and the next
        // start bit's edge can come only once the line has been high again.
        EIFR = _BV(INTF1);
        byte = 0;
        framing_errors = framing_errors + 1;
    }
    EIMSK |= _BV(INT1);
    bytes = bytes + 1;
    const uint8_t head = in_head;
    const uint8_t next = (head + 1) & (SIZE - 1);
    const uint8_t tail = in_tail;
    if (next != tail) {
        in[head] = byte;
        in_head = next;
    } else {
        dropped = dropped + 1;
    }
    // As for the USART's bytes: whole lines, or a buffer half full, wake the main loop. The flag
    // is set here rather than by a call of clock_wake, which would have the handler save and
    // restore every register a call may change.
    if (byte == '\n' || static_cast<uint8_t>(next - tail) >= SIZE / 2)
        clock_woken = true;
}

namespace {

struct timing {
    uint8_t clock_select, bit_ticks, check_ticks, ahead_ticks;
};

constexpr timing timing_for(uint32_t baud)
{
    const uint32_t bit_cycles = (F_CPU + baud / 2) / baud;
    // The smallest of Timer2's prescalers that keeps a bit within the 8-bit compare's step.
    const uint32_t prescaler = bit_cycles / 8 > 255 ? 32 : 8;
    const uint8_t clock_select = prescaler == 32 ? _BV(CS21) | _BV(CS20) : _BV(CS21);
    const uint32_t bit = (bit_cycles + prescaler / 2) / prescaler;
    // The compare's flag is set at the tick that takes TCNT2 past OCR2A: with OCR2A d ahead of
    // the reading of TCNT2 in INT1's handler, d + 1 ticks after the start of the tick that the
    // reading fell in, so d to d + 1 ticks after the reading. The start bit is checked at
    // least half a bit after the edge, a bit of the sender's being up to 1 % more of the CPU's
    // cycles, so that a glitch shorter than half a bit is never taken for it.
    const uint32_t leads = INT1_LEAD_CYCLES + COMPARE_LEAD_CYCLES;
    const uint32_t half = bit_cycles / 2;
    const uint32_t check = half + half / 100 + PAST_HALF_CYCLES - leads;
    const uint32_t check_ticks = (check + prescaler - 1) / prescaler;
    // The first data bit's sample, d + 1/2 ticks after the reading on average, is aimed a bit
    // and a half after the edge, less AHEAD_CYCLES.
    const uint32_t first = bit_cycles + half - AHEAD_CYCLES - leads - prescaler / 2;
    const uint32_t first_ticks = (first + prescaler / 2) / prescaler;
    return timing{clock_select, static_cast<uint8_t>(bit), static_cast<uint8_t>(check_ticks),
                  static_cast<uint8_t>(bit - (first_ticks - check_ticks))};
}

}  // namespace

// The timing of each rate is worked out while this file compiles.
void gps_serial_init(uint32_t baud)
{
    constexpr timing SLOW = timing_for(4800), FAST = timing_for(9600);
    const timing &t = baud == 4800 ? SLOW : FAST;
    bit_ticks = t.bit_ticks;
    check_ticks = t.check_ticks;
    ahead_ticks = t.ahead_ticks;
    const uint8_t clock_select = t.clock_select;

    const uint8_t sreg = SREG;
    cli();
    DDRD &= static_cast<uint8_t>(~_BV(DDD3));
    PORTD |= _BV(PD3);
    TIMSK2 = 0;
    ASSR = 0;
    TCCR2A = 0;
    TCCR2B = clock_select;
    bit = 0;
    EICRA = static_cast<uint8_t>((EICRA & ~(_BV(ISC11) | _BV(ISC10))) | _BV(ISC11));
    EIFR = _BV(INTF1);
    EIMSK |= _BV(INT1);
    SREG = sreg;
}

bool gps_serial_get(uint8_t *byte)
{
    const uint8_t tail = in_tail;
    if (tail == in_head)
        return false;
    *byte = in[tail];
    in_tail = (tail + 1) & (SIZE - 1);
    return true;
}

void gps_serial_counts(struct gps_serial_counts *out)
{
    const uint8_t sreg = SREG;
    cli();
    out->bytes = bytes;
    out->framing_errors = framing_errors;
    out->dropped = dropped;
    SREG = sreg;
}
