// Corrections to simavr 1.6's timers, and the harness's own Timer0.
//
// TIFR0, TIFR1, TIFR2: simavr clears every flag that is set on any write to the register; the
// ATmega328P clears only the flags written 1 (and SBI writes only its bit, CBI none).
//
// Timer0 is modelled here in place of simavr's: with its clock on T0 simavr counts on when the
// clock select is set to 0 and clears the count on any change of clock select or mode, where
// the chip stops and keeps TCNT0. This Timer0 counts T0's edges (D4, rising or falling, as
// the pin shows them, output or not) or the prescaled clock (1, 8, 64, 256, 1024 from the
// free-running prescaler), stops at clock select 0, keeps TCNT0 through every change, sets
// TOV0 as the count goes from 0xFF to 0 and OCF0A/OCF0B at the timer clock after TCNT0 equals
// OCR0A/OCR0B, clears the count at OCR0A in CTC mode, and blocks the compare match of the
// timer clock after a write to TCNT0. Normal and CTC modes only, with OC0A and OC0B
// disconnected: any other use is reported as a harness fault.
#ifndef AVR_BEACON_TIMERS_H
#define AVR_BEACON_TIMERS_H

#include <cstdint>
#include <functional>
#include <string>

struct avr_t;
struct avr_irq_t;
struct avr_timer_t;

// Replaces simavr's handlers of TIFR0, TIFR1 and TIFR2.
void correct_timer_flags(avr_t *avr);

// simavr latches ICR1 when the harness changes ICP1's line, which happens between two
// instructions: up to a few cycles after the edge's own cycle, by what the core was running. The
// chip latches TCNT1 at the edge itself (behind a synchroniser whose delay is the same for every
// edge). capture_mark is taken before an action that may move the line; date_capture then dates
// a capture the action made back to edge_cycle (Timer1 counting CPU cycles, clock select 1; a
// lag beyond a few cycles is not the core's and is left alone).
struct capture_mark {
    uint16_t icr;
    bool flagged;
};
capture_mark mark_capture(const avr_t *avr);
void date_capture(avr_t *avr, const capture_mark &before, uint64_t edge_cycle);
avr_timer_t *find_timer(avr_t *avr, char name);

class timer0 {
public:
    // fault reports a use of Timer0 that the model does not cover.
    timer0(avr_t *avr, std::function<void(const std::string &)> fault);
    void after_reset();

private:
    static void on_control(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_count_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static uint8_t on_count_read(avr_t *avr, uint16_t addr, void *param);
    static void on_compare_write(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_t0(avr_irq_t *irq, uint32_t value, void *param);
    static uint64_t on_event(avr_t *avr, uint64_t when, void *param);

    uint8_t clock_select() const;
    bool ctc() const;
    uint32_t prescale() const;
    uint64_t prescaler_ticks(uint64_t cycle) const;
    // One timer clock.
    void tick();
    // Timer clocks from the prescaler up to cycle.
    void catch_up(uint64_t cycle);
    // Timer clocks from now to the next that sets a flag.
    unsigned clocks_to_flag() const;
    void schedule();
    void check_mode();

    avr_t *avr_;
    avr_timer_t *simavr_;
    std::function<void(const std::string &)> fault_;
    uint8_t count_ = 0;
    bool block_compare_ = false;
    uint64_t counted_to_ = 0;   // the cycle up to which prescaled clocks are counted
    uint64_t prescaler_zero_ = 0;  // the cycle the prescaler last started from
};

#endif
