#include "simulation.h"

#include "ext_int.h"

#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// ATmega328P data-space addresses and the SRAM's extent.
constexpr uint16_t MCUSR = 0x54;
constexpr uint16_t RAMSTART = 0x100;
constexpr uint16_t RAMEND = 0x8FF;
// SRAM is painted with this before the firmware runs; a byte that still holds it afterwards
// was never written.
constexpr uint8_t PAINT = 0xC5;
// The ELF's data addresses are offset so that they do not collide with program memory.
constexpr uint32_t DATA_OFFSET = 0x800000;

// simavr's own messages (firmware loaded, and so on) are left out; its errors are shown.
void quiet_logger(avr_t *, int level, const char *format, va_list args)
{
    if (level <= LOG_ERROR)
        std::vfprintf(stderr, format, args);
}

simulation *owner(avr_t *avr)
{
    return static_cast<simulation *>(avr->custom.data);
}

}  // namespace

uint64_t board::now() const
{
    return avr->cycle;
}

simulation::simulation(const std::string &elf, const simulation_options &options)
    : hide_reset_cause_(options.hide_reset_cause)
{
    // Refused before the core is made, which a throw from the constructor would leave behind.
    if (options.eeprom.size() > eeprom_model::SIZE)
        throw std::invalid_argument("more EEPROM content than its 1024 bytes");
    avr_global_logger_set(quiet_logger);
    elf_firmware_t firmware{};
    if (elf_read_firmware(elf.c_str(), &firmware) != 0)
        throw std::runtime_error("cannot read " + elf);
    for (uint32_t i = 0; i < firmware.symbolcount; ++i)
        symbols_[firmware.symbol[i]->symbol] = firmware.symbol[i]->addr;

    avr_ = avr_make_mcu_by_name("atmega328p");
    if (avr_ == nullptr)
        throw std::runtime_error("simavr has no atmega328p");
    avr_init(avr_);
    avr_->frequency = options.cpu_hz;
    avr_load_firmware(avr_, &firmware);
    // The core has copied the image; what the reader allocated is the caller's to free.
    for (uint32_t i = 0; i < firmware.symbolcount; ++i)
        std::free(firmware.symbol[i]);
    std::free(firmware.symbol);
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    // Unused by simavr while custom.init and custom.deinit are null.
    avr_->custom.data = this;
    avr_->sleep = on_sleep;
    core_reset_ = avr_->reset;
    avr_->reset = on_reset;

    board_.avr = avr_;
    board_.clock = cpu_clock{options.cpu_hz};
    board_.at = [this](uint64_t cycle, std::function<void()> action) { at(cycle, std::move(action)); };
    board_.fault = [this](const std::string &what) { fault(what); };
    pins_ = std::make_unique<pins>(avr_);
    board_.lines = pins_.get();
    correct_timer_flags(avr_);
    correct_external_interrupts(avr_);
    timer0_ = std::make_unique<timer0>(avr_, board_.fault);
    eeprom_ = std::make_unique<eeprom_model>(board_, options.eeprom);
    uart_ = std::make_unique<uart_rx>(board_);
    twi_ = std::make_unique<twi_bus>(board_);
    si5351_ = std::make_unique<si5351_chip>(board_);
    twi_->attach(*si5351_);

    // The UART's bytes come here rather than to simavr's console, and simavr's real-time
    // pause on each poll of its registers is turned off.
    uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~uint32_t{AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP};
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            on_uart, this);

    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), 5), on_led, this);
    // D5 D6 D7 are PD5 PD6 PD7, D9 D10 D11 PB1 PB2 PB3.
    for (uint8_t k = 0; k < 6; ++k) {
        filter_pin_[k] = filter_pin{this, k};
        avr_irq_register_notify(
            avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(k < 3 ? 'D' : 'B'), k < 3 ? 5 + k : k - 2),
            on_filter_pin, &filter_pin_[k]);
    }
    pins_->attach('D', 0, pins::kind::push_pull, true);
    pins_->attach('D', 2, pins::kind::push_pull, true);

    for (uint16_t a = RAMSTART; a <= RAMEND; ++a)
        avr_->data[a] = PAINT;
    if (hide_reset_cause_)
        avr_->data[MCUSR] = 0;
}

simulation::~simulation()
{
    gps_.reset();
    wires_.clear();
    ds3231_.reset();
    si5351_.reset();
    // simavr frees its peripherals' IRQs but not those of the interrupt vectors, their names and
    // the hooks on them.
    for (int i = 0; i < avr_->interrupts.vector_count; ++i)
        avr_free_irq(avr_->interrupts.vector[i]->irq, AVR_INT_IRQ_COUNT);
    avr_free_irq(avr_->interrupts.irq, AVR_INT_IRQ_COUNT);
    // Nor those that its peripherals ask of the core for their registers' bits.
    for (auto &io : avr_->io) {
        if (io.irq != nullptr)
            avr_free_irq(io.irq, 9);
        io.irq = nullptr;
    }
    avr_terminate(avr_);
    // And the pool's table of all IRQs.
    std::free(avr_->irq_pool.irq);
    std::free(avr_);
}

uint64_t simulation::cycle() const
{
    return avr_->cycle;
}

void simulation::at(uint64_t cycle, std::function<void()> action)
{
    events_.emplace(cycle, std::move(action));
    arm_timer();
}

void simulation::sync_edge(uint64_t cycle)
{
    at(cycle, [this] { pins_->drive('D', 2, false); });
    at(cycle + cycle_at(std::chrono::milliseconds(10)), [this] { pins_->drive('D', 2, true); });
}

ds3231_chip &simulation::add_ds3231(const ds3231_options &options)
{
    if (ds3231_ || gps_)
        throw std::logic_error("D8 already has its source");
    ds3231_ = std::make_unique<ds3231_chip>(board_, options);
    twi_->attach(*ds3231_);
    return *ds3231_;
}

gps_receiver &simulation::add_gps(const gps_options &options)
{
    if (ds3231_ || gps_)
        throw std::logic_error("D8 already has its source");
    serial_wire *d3 = options.line == gps_line::d3 ? &add_wire('D', 3, options.baud) : nullptr;
    gps_ = std::make_unique<gps_receiver>(board_, *uart_, d3, options);
    return *gps_;
}

serial_wire &simulation::add_wire(char port, int bit, uint32_t baud)
{
    auto &wire = wires_[{port, bit}];
    if (wire)
        throw std::logic_error(std::string("a line already goes into ") + port + std::to_string(bit));
    wire = std::make_unique<serial_wire>(board_, port, bit, baud);
    return *wire;
}

void simulation::hang(uint64_t cycle)
{
    // avr-libc's _exit turns interrupts off and then jumps to itself; entered past its cli,
    // the loop keeps them on.
    const uint32_t loop = symbol("_exit") + 2;
    if (avr_->flash[loop] != 0xFF || avr_->flash[loop + 1] != 0xCF)
        throw std::runtime_error("_exit is not cli followed by rjmp .");
    // simavr puts back the program counter of the instruction it ran after running the
    // cycle timers, so the jump is made between two instructions, in run_until.
    at(cycle, [this, loop] { jump_to_ = loop; });
}

void simulation::run_until(uint64_t cycle)
{
    // Something to wake a sleeping core at the end, so that it stops there.
    at(cycle, [] {});
    while (avr_->cycle < cycle) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed)
            throw std::runtime_error("the core stopped at cycle " + std::to_string(avr_->cycle));
        if (jump_to_ != 0) {
            avr_->pc = jump_to_;
            avr_->state = cpu_Running;
            jump_to_ = 0;
        }
    }
}

uint64_t simulation::awake_cycles() const
{
    return avr_->cycle - asleep_;
}

// A byte being programmed when the power goes may hold any value; the others are as they were.
std::vector<uint8_t> simulation::eeprom_after_power_cut(uint8_t byte_in_flight) const
{
    std::vector<uint8_t> content = eeprom_->content();
    if (const auto busy = eeprom_->busy())
        content[busy->address] = byte_in_flight;
    return content;
}

footprint simulation::measure() const
{
    const uint32_t end = symbol("_end") - DATA_OFFSET;
    uint32_t touched = RAMEND + 1;
    for (uint32_t a = end; a <= RAMEND; ++a) {
        if (avr_->data[a] != PAINT) {
            touched = a;
            break;
        }
    }
    return footprint{symbol("__data_load_end"), end - RAMSTART, RAMEND + 1 - touched};
}

std::vector<uint8_t> simulation::ram(const char *name, std::size_t size) const
{
    const uint32_t address = symbol(name) - DATA_OFFSET;
    return std::vector<uint8_t>(avr_->data + address, avr_->data + address + size);
}

void simulation::write_ram(const char *name, std::size_t offset, uint8_t value)
{
    avr_->data[symbol(name) - DATA_OFFSET + offset] = value;
}

uint32_t simulation::symbol(const char *name) const
{
    auto found = symbols_.find(name);
    // Whole-program optimisation renames a file's own objects with a suffix of its choosing.
    if (found == symbols_.end()) {
        const std::string prefix = std::string(name) + ".lto_priv.";
        found = symbols_.lower_bound(prefix);
        if (found != symbols_.end() && found->first.rfind(prefix, 0) != 0)
            found = symbols_.end();
    }
    if (found == symbols_.end())
        throw std::runtime_error(std::string("no symbol ") + name + " in the image");
    return found->second;
}

void simulation::fault(const std::string &what)
{
    const bool known = std::any_of(faults_.begin(), faults_.end(),
                                   [&what](const harness_fault &f) { return f.what == what; });
    if (!known)
        faults_.push_back(harness_fault{avr_->cycle, what});
}

void simulation::on_uart(avr_irq_t *, uint32_t value, void *param)
{
    auto *self = static_cast<simulation *>(param);
    const char c = static_cast<char>(value);
    if (self->partial_line_.empty())
        self->partial_start_ = self->avr_->cycle;
    if (c == '\n') {
        if (!self->partial_line_.empty() && self->partial_line_.back() == '\r')
            self->partial_line_.pop_back();
        self->lines_.push_back(uart_line{self->partial_start_, self->partial_line_});
        self->partial_line_.clear();
    } else {
        self->partial_line_ += c;
    }
}

void simulation::on_led(avr_irq_t *, uint32_t value, void *param)
{
    auto *self = static_cast<simulation *>(param);
    const bool on = value != 0;
    if (self->led_.empty() ? on : self->led_.back().on != on)
        self->led_.push_back(led_change{self->avr_->cycle, on});
}

void simulation::on_filter_pin(avr_irq_t *, uint32_t value, void *param)
{
    const auto *pin = static_cast<const filter_pin *>(param);
    simulation *self = pin->self;
    const uint8_t was = self->filters_.empty() ? 0 : self->filters_.back().levels;
    const uint8_t now = static_cast<uint8_t>(value != 0 ? was | 1u << pin->bit : was & ~(1u << pin->bit));
    if (now != was)
        self->filters_.push_back(filter_change{self->avr_->cycle, now});
}

bool simulation::filter_pins_are_outputs() const
{
    constexpr uint8_t d = 0xE0, b = 0x0E;
    return (avr_->data[0x2A] & d) == d && (avr_->data[0x24] & b) == b;  // DDRD, DDRB
}

// One cycle timer stands for all the actions: it runs those that are due and asks to be called
// again at the next.
uint64_t simulation::on_timer(avr_t *avr, uint64_t, void *param)
{
    auto *self = static_cast<simulation *>(param);
    while (!self->events_.empty() && self->events_.begin()->first <= avr->cycle) {
        const uint64_t due = self->events_.begin()->first;
        const auto action = std::move(self->events_.begin()->second);
        self->events_.erase(self->events_.begin());
        const capture_mark mark = mark_capture(avr);
        action();
        date_capture(avr, mark, due);
    }
    return self->events_.empty() ? 0 : self->events_.begin()->first;
}

void simulation::arm_timer()
{
    avr_cycle_timer_cancel(avr_, on_timer, this);
    if (!events_.empty()) {
        const uint64_t next = events_.begin()->first;
        avr_cycle_timer_register(avr_, next > avr_->cycle ? next - avr_->cycle : 1, on_timer, this);
    }
}

// In place of simavr's sleep, which waits in real time: the core then skips the cycles to its
// next event, and one more.
void simulation::on_sleep(avr_t *avr, uint64_t cycles)
{
    owner(avr)->asleep_ += cycles + 1;
}

// A reset clears every cycle timer, the harness's among them, and the I/O registers; the chips
// outside carry on.
void simulation::on_reset(avr_t *avr)
{
    simulation *self = owner(avr);
    if (self->core_reset_ != nullptr)
        self->core_reset_(avr);
    self->resets_.push_back(avr->cycle);
    self->pins_->after_reset();
    self->timer0_->after_reset();
    self->eeprom_->after_reset();
    self->uart_->after_reset();
    self->twi_->after_reset();
    self->si5351_->after_reset();
    if (self->hide_reset_cause_)
        self->at(avr->cycle + 1, [self] { self->avr_->data[MCUSR] = 0; });
    self->arm_timer();
}
