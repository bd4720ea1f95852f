/*
 * Joins the devices into one board: it places them on the bus, connects their interrupt outputs to
 * the controller and gives them their host-side callbacks. The constructor does this once; a reset
 * or power-on afterwards changes state and leaves those connections standing. Guest errors and the
 * trace both read their time from the board's scheduler. The trace is connected by a separate
 * call, possibly in the middle of a run, so its signals start from the levels the devices have at
 * that moment.
 */
#include "board/board.h"

#include <span>
#include <utility>

namespace kivo {

namespace {

// Blocks of the chip that the firmware does not drive: they keep what is written, from their
// power-on values, so that an access to them is no error but an access beside them is.
constexpr std::uint32_t kAll = 0xFFFFFFFF;
// Each entry gives a name, an offset from the block's base, the power-on value and a mask: kAll
// for a register that keeps what is written, 0 for the read-only ones further down.
constexpr Register kSysCfg[] = {{"SYSCFG", 0x0, 0x1, kAll}, {"NCACHBE0", 0x4, 0x0, kAll}, {"NCACHBE1", 0x8, 0x0, kAll}};
constexpr Register kBusPriority[] = {{"SBUSCON", 0x0, 0x80001B1B, kAll}};
constexpr Register kMemoryController[] = {
    {"BWSCON", 0x00, 0x0, kAll},       {"BANKCON0", 0x04, 0x700, kAll},   {"BANKCON1", 0x08, 0x700, kAll},
    {"BANKCON2", 0x0C, 0x700, kAll},   {"BANKCON3", 0x10, 0x700, kAll},   {"BANKCON4", 0x14, 0x700, kAll},
    {"BANKCON5", 0x18, 0x700, kAll},   {"BANKCON6", 0x1C, 0x18008, kAll}, {"BANKCON7", 0x20, 0x18008, kAll},
    {"REFRESH", 0x24, 0xAC0000, kAll}, {"BANKSIZE", 0x28, 0x0, kAll},     {"MRSRB6", 0x2C, 0x0, kAll},
    {"MRSRB7", 0x30, 0x0, kAll}};
constexpr Register kSio[] = {{"SIOCON", 0x0, 0x0, kAll}, {"SIODAT", 0x4, 0x0, kAll}, {"SBRDR", 0x8, 0x0, kAll},
                             {"IVTCNT", 0xC, 0x0, kAll}, {"DCNTZ", 0x10, 0x0, kAll}};
constexpr Register kIis[] = {{"IISCON", 0x0, 0x100, kAll}, {"IISMOD", 0x4, 0x0, kAll}, {"IISPSR", 0x8, 0x0, kAll},
                             {"IISFCON", 0xC, 0x0, kAll}, {"IISFIF", 0x10, 0x0, kAll}};
constexpr Register kAdc[] = {{"ADCCON", 0x0, 0x20, kAll}, {"ADCPSR", 0x4, 0x0, kAll},
                             {"ADCDAT", 0x8, 0x0, 0, Access::ReadOnly}};
constexpr Register kIic[] = {{"IICCON", 0x0, 0x0, kAll}, {"IICSTAT", 0x4, 0x0, kAll}, {"IICADD", 0x8, 0x0, kAll},
                             {"IICDS", 0xC, 0x0, kAll}};
// Each DMA channel's names end in its number: ZDCON0, BDISRC1, ...
constexpr Register kZdma[] = {{"ZDCON", 0x00, 0, kAll},  {"ZDISRC", 0x04, 0, kAll},
                              {"ZDIDES", 0x08, 0, kAll}, {"ZDICNT", 0x0C, 0, kAll},
                              {"ZDCSRC", 0x10, 0, 0, Access::ReadOnly}, {"ZDCDES", 0x14, 0, 0, Access::ReadOnly},
                              {"ZDCCNT", 0x18, 0, 0, Access::ReadOnly}};
constexpr Register kBdma[] = {{"BDCON", 0x00, 0, kAll},  {"BDISRC", 0x04, 0, kAll},
                              {"BDIDES", 0x08, 0, kAll}, {"BDICNT", 0x0C, 0, kAll},
                              {"BDCSRC", 0x10, 0, 0, Access::ReadOnly}, {"BDCDES", 0x14, 0, 0, Access::ReadOnly},
                              {"BDCCNT", 0x18, 0, 0, Access::ReadOnly}};

// The blocks are held by pointer, so a block's address stays the same while the vector grows or is
// moved into the board. The register tables have static storage and outlive the blocks.
std::vector<std::unique_ptr<Device>> make_storage_blocks(GuestErrors &errors)
{
    std::vector<std::unique_ptr<Device>> blocks;
    auto add = [&](const char *name, std::uint32_t base, std::uint32_t size, std::span<const Register> regs,
                   const char *suffix = "") {
        blocks.push_back(std::make_unique<StorageBlock>(name, base, size, errors, regs, suffix));
    };
    // A block's size is its last register's offset plus 4, here 0x8 + 4 = 0x0C, so a register
    // added to a table needs the size raised as well.
    add("system configuration", 0x01C00000, 0x0C, kSysCfg);
    add("bus priority", 0x01C40000, 0x4, kBusPriority);
    add("memory controller", 0x01C80000, 0x34, kMemoryController);
    add("SIO", 0x01D14000, 0x14, kSio);
    add("IIS", 0x01D18000, 0x14, kIis);
    add("A/D converter", 0x01D40000, 0x0C, kAdc);
    add("IIC", 0x01D60000, 0x10, kIic);
    add("ZDMA0", 0x01E80000, 0x1C, kZdma, "0");
    // Channel 1 uses the same table 0x20 above channel 0. With a size of 0x1C, channel 0 ends at
    // 0x01E8001C, and the word from there to 0x01E80020 belongs to neither block.
    add("ZDMA1", 0x01E80020, 0x1C, kZdma, "1");
    add("BDMA0", 0x01F80000, 0x1C, kBdma, "0");
    add("BDMA1", 0x01F80020, 0x1C, kBdma, "1");
    return blocks;
}

}  // namespace

// The storage blocks take a reference to errors, which is declared before storage_ and is
// therefore already constructed here. The callbacks below capture this, which stays valid because
// a Board can't be copied.
Board::Board() : storage_(make_storage_blocks(errors))
{
    errors.set_clock([this] { return scheduler.now(); });
    for (Device *d : devices()) {
        bus.attach(*d);
    }
    for (const auto &d : storage_) {
        bus.attach(*d);
    }
    wire_interrupts();
    lcd.set_memory([this](std::uint32_t address, std::uint32_t length) -> const std::uint8_t * {
        return ram_at(address, length);
    });
    // The byte joins the transcript before the listener runs, so a listener that reads
    // uart0_output() finds it there. The listener is looked up for each byte and can be set or
    // replaced at a later time.
    uart0.set_transmit_sink([this](std::uint8_t byte) {
        uart0_output_.push_back(static_cast<char>(byte));
        if (uart0_listener_) {
            uart0_listener_(byte);
        }
    });
}

// Which source of the interrupt controller each device's interrupt output requests.
void Board::wire_interrupts()
{
    using S = InterruptController::Source;
    // Both UARTs' error outputs lead to the one source kUerr01, so a handler can't tell from the
    // source alone which UART raised it.
    const std::pair<IrqLine *, S> wires[] = {
        {&uart0.irq(Uart::kRxIrq), S::kUrxd0},     {&uart0.irq(Uart::kTxIrq), S::kUtxd0},
        {&uart0.irq(Uart::kErrorIrq), S::kUerr01}, {&uart1.irq(Uart::kRxIrq), S::kUrxd1},
        {&uart1.irq(Uart::kTxIrq), S::kUtxd1},     {&uart1.irq(Uart::kErrorIrq), S::kUerr01},
        {&timers.irq(0), S::kTimer0},              {&timers.irq(1), S::kTimer1},
        {&timers.irq(2), S::kTimer2},              {&timers.irq(3), S::kTimer3},
        {&timers.irq(4), S::kTimer4},              {&timers.irq(5), S::kTimer5},
        {&watchdog.irq(), S::kWdt},                {&rtc.irq(Rtc::kTickIrq), S::kTick},
        {&rtc.irq(Rtc::kAlarmIrq), S::kRtc},       {&ports.irq(IoPorts::kEint0Irq), S::kEint0},
        {&ports.irq(IoPorts::kEint1Irq), S::kEint1}, {&ports.irq(IoPorts::kEint2Irq), S::kEint2},
        {&ports.irq(IoPorts::kEint3Irq), S::kEint3}, {&ports.irq(IoPorts::kEint4567Irq), S::kEint4567},
    };
    // Writes through the pointer into the device's own line object, replacing its earlier value
    // with one bound to the controller and source.
    for (const auto &[line, source] : wires) {
        *line = IrqLine(intc, source);
    }
}

void Board::attach_trace(Trace &trace, std::uint32_t cpu_mode)
{
    auto bit = [](bool on) -> std::uint64_t { return on ? 1 : 0; };
    trace.set_clock([this] { return scheduler.now(); });
    // Cleared first because the flag is gathered with "or" below: a second attachment would
    // otherwise keep it set from the first, even with no interrupt signal wanted by the new trace.
    intc.taps.on = false;
    for (unsigned source = 0; source < InterruptController::kSources; ++source) {
        TraceProbe &tap = intc.taps.sources[source];
        // The starting level is the source's own pending bit: with pending() at 0x5, sources 0 and
        // 2 start at 1 and source 1 at 0.
        tap = trace.add(std::string("intc.") + InterruptController::kSourceNames[source], 1,
                        (intc.pending() >> source) & 1U);
        intc.taps.on = intc.taps.on || tap;
    }
    intc.taps.irq = trace.add("cpu.irq", 1, bit(intc.irq_line()));
    intc.taps.fiq = trace.add("cpu.fiq", 1, bit(intc.fiq_line()));
    intc.taps.on = intc.taps.on || intc.taps.irq || intc.taps.fiq;
    // Matches the levels just registered, so that later changes are judged against what the trace
    // already shows.
    intc.taps.reported = intc.pending();
    cpu_taps.mode = trace.add("cpu.mode", 5, cpu_mode);
    clock.halted_tap = trace.add("cpu.halted", 1, bit(clock.core_idle()));
    cpu_taps.skipping = trace.add("cpu.skipping", 1, 0);
    for (unsigned n = 0; n < PwmTimers::kTimers; ++n) {
        timers.tout_taps[n] = trace.add("timers.tout" + std::to_string(n), 1, 0);
    }
    for (auto [uart, name] : {std::pair{&uart0, "uart0"}, std::pair{&uart1, "uart1"}}) {
        const std::string prefix = name;
        // A serial line rests high, hence the 1 for both lines; the byte signals float until there
        // is a frame to show.
        uart->taps.txd = trace.add(prefix + ".txd", 1, 1);
        uart->taps.rxd = trace.add(prefix + ".rxd", 1, 1);
        uart->taps.tx = trace.add(prefix + ".tx", 8, Trace::kFloating);
        uart->taps.rx = trace.add(prefix + ".rx", 8, Trace::kFloating);
        // Must follow the four assignments above, since a frame already under way is shown through
        // these taps. The timers' call below likewise needs the tout taps in place.
        uart->trace_frames_in_flight();
    }
    timers.trace_pulses_in_flight();
    keypad.rows_tap = trace.add("keypad.rows", 4, keypad.last_rows());
    keypad.columns_tap = trace.add("keypad.columns", 4, keypad.last_columns());
    buttons.taps[PushButtons::Left] = trace.add("buttons.left", 1, bit(buttons.closed(PushButtons::Left)));
    buttons.taps[PushButtons::Right] = trace.add("buttons.right", 1, bit(buttons.closed(PushButtons::Right)));
    leds.left_tap = trace.add("leds.left", 1, bit(leds.left()));
    leds.right_tap = trace.add("leds.right", 1, bit(leds.right()));
    segments.tap = trace.add("segments.latch", 8, segments.pattern());
    lcd.set_frame_tap(trace.add("lcd.frame", 1, 0));
}

void Board::set_system_reset_handler(std::function<void()> handler)
{
    watchdog.set_reset_handler(std::move(handler));
}

// The modelled devices, in the order they are reset: the keypad drives its line into the ports.
std::array<Device *, 11> Board::devices()
{
    return {&clock, &intc, &watchdog, &ports, &uart0, &uart1, &timers, &rtc, &lcd, &segments, &keypad};
}

// Must list the same devices in the same order as the overload above. The array's size is fixed at
// 11: a shorter list would compile but leave null pointers at the end, which the loops over it
// would dereference.
std::array<const Device *, 11> Board::devices() const
{
    return {&clock, &intc, &watchdog, &ports, &uart0, &uart1, &timers, &rtc, &lcd, &segments, &keypad};
}

void Board::reset()
{
    // Comes before the device resets, so that no event from before the reset remains and anything
    // a device schedules while resetting is kept. The clock is not set back here; power_on() does
    // that.
    scheduler.clear();
    for (Device *d : devices()) {
        d->reset();
    }
    for (const auto &d : storage_) {
        d->reset();
    }
    // The buttons are not among devices(), so they need a call of their own. It follows the reset
    // of the ports they act on.
    buttons.reset();
}

void Board::power_on()
{
    // The clock goes back to zero before the devices are reset, so a device that reads the time in
    // its reset sees the new run's.
    scheduler.restart();
    uart0_output_.clear();
    reset();
}

std::uint8_t *Board::ram_at(std::uint32_t address, std::uint32_t length)
{
    // Written with subtractions because address + length could wrap past 32 bits. The first two
    // tests keep both subtractions from going below zero. At 0x0C7FFFFC a length of 4 passes
    // (0x7FFFFC against 0x7FFFFC) and 5 gives null. A length of 0 at the very end of RAM also
    // passes, yielding a pointer that must not be read.
    if (address < kRamBase || length > kRamSize || address - kRamBase > kRamSize - length) {
        return nullptr;
    }
    return ram.data() + (address - kRamBase);
}

}  // namespace kivo
