// The lines that the outside world drives into the ATmega328P's pins: D0 (RXD, idle high),
// D2 (the sync input), D4 (T0, from the Si5351's CLK2) and D8 (ICP1, from a GPS receiver's 1PPS
// or a DS3231's SQW).
//
// simavr 1.6 sets an input pin's level from its PORT bit whenever PORT or DDR is written (a
// pull-up raises it), whatever holds the pin from outside; on the chip an input stays where
// the outside holds it, and the pull-up only raises a line that nothing drives. So each line
// here is given to simavr as an external level (AVR_IOCTL_IOPORT_SET_EXTERNAL), worked out
// again on every write to its port's PORT, DDR and PIN registers and to MCUCR (PUD):
// - push-pull: the driver's level;
// - open-drain: low while the driver pulls, else high through the pin's own pull-up (PORT bit
//   1, DDR bit 0, PUD 0) and, with no pull-up, low: a line that nothing raises shows no edges.
// A pin the firmware makes an output shows its PORT bit, as on the chip. simavr also takes SBI
// on PINx as a write of PINx | bit and so toggles every pin that reads 1; on the ATmega328P SBI
// and CBI write the one bit, and the harness toggles just that one.
#ifndef AVR_BEACON_PINS_H
#define AVR_BEACON_PINS_H

#include <cstdint>

struct avr_t;
struct avr_irq_t;
struct avr_ioport_t;

class pins {
public:
    enum class kind : uint8_t { push_pull, open_drain };

    explicit pins(avr_t *avr);
    // Port 'B' or 'D', bit 0 to 7. A push-pull line driven at level; an open-drain line
    // pulled low (level false) or let go (level true).
    void attach(char port, int bit, kind k, bool level);
    void drive(char port, int bit, bool level);
    // The level on the pin now, as PINx reads it.
    bool level(char port, int bit) const;
    // After a reset has cleared the PIN registers and the pull-ups.
    void after_reset();

private:
    struct line {
        bool attached = false;
        kind k = kind::push_pull;
        bool driven = false;  // push-pull: its level; open-drain: true while let go
    };
    struct port_state {
        avr_ioport_t *port = nullptr;
        uint16_t pin_reg = 0, ddr_reg = 0, port_reg = 0;
        line lines[8];
        void (*port_write)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
        void *port_param = nullptr;
        void (*ddr_write)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
        void *ddr_param = nullptr;
        void (*pin_write)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
        void *pin_param = nullptr;
    };

    static void on_port(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_ddr(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_pin(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    static void on_mcucr(avr_t *avr, uint16_t addr, uint8_t v, void *param);
    port_state &state(char port);
    const port_state &state(char port) const;
    // The level each attached line takes with these register values.
    uint8_t outside(const port_state &s, uint8_t port_value, uint8_t ddr_value, bool pud) const;
    void publish(port_state &s, uint8_t port_value, uint8_t ddr_value, bool pud);
    void raise_inputs(const port_state &s);
    bool pud() const;

    avr_t *avr_;
    port_state b_, d_;
    void (*mcucr_write_)(avr_t *, uint16_t, uint8_t, void *) = nullptr;
    void *mcucr_param_ = nullptr;
};

// The bits that an instruction writing to data address addr really writes as ones: SBI writes
// only its bit and CBI none, where simavr passes the whole register read back.
uint8_t written_ones(const avr_t *avr, uint16_t addr, uint8_t v);

#endif
