/*
 * Carries the firmware's register accesses to the one bound board and makes virtual time follow
 * them. A read or write goes to the bus first and then reaches access(), which moves the clock on
 * and takes due interrupts by calling the handlers in slots_. Handlers use the same proxies, so
 * access() is re-entered from within them, and in_handler_ keeps a second interrupt from starting
 * there. cpsr_ is passed to take_interrupt along with the board.
 */
#include "board/host/host_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/cpu/interrupt_entry.h"
#include "board/slot_table.h"
#include "board/host/host_platform.h"

// Bounds of the section that holds the host build's LCD frame buffer (LCD_BUFFER_PLACEMENT); the
// linker defines them when the LCD module is linked in, else they are null.
extern "C" {
extern std::uint8_t __start_kivo_lcdbuffer[] __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)
extern std::uint8_t __stop_kivo_lcdbuffer[] __attribute__((weak));   // NOLINT(bugprone-reserved-identifier)
}

namespace kivo {

namespace {
// Set by the constructor and cleared by the destructor; the host_platform functions have no other
// way to the board.
HostBoard *current = nullptr;

HostBoard &bound()
{
    if (current == nullptr) {
        std::fprintf(stderr, "host firmware touched a register with no virtual board bound\n");
        std::abort();
    }
    return *current;
}

constexpr std::uint32_t kSlotTable = KIVO_SLOT_TABLE;
constexpr std::uint32_t kIBit = 0x80;
constexpr std::uint32_t kFBit = 0x40;
}  // namespace

HostBoard::HostBoard()
{
    if (current != nullptr) {
        std::fprintf(stderr, "only one host board may be bound at a time\n");
        std::abort();
    }
    current = this;
    // The firmware gives the LCD controller the address of its frame buffer in host memory: the
    // controller's DMA finds it there, and anything else in the board's RAM.
    const auto start = reinterpret_cast<std::uintptr_t>(__start_kivo_lcdbuffer);
    const auto stop = reinterpret_cast<std::uintptr_t>(__stop_kivo_lcdbuffer);
    // The firmware and the LCD controller hold addresses in 32 bits, so a buffer above that range
    // could not be named.
    if (stop > UINT32_MAX) {
        std::fprintf(stderr, "the host frame buffer lies above 4 GB; link the tests without PIE\n");
        std::abort();
    }
    board.lcd.set_memory([this, start, stop](std::uint32_t address, std::uint32_t length) -> const std::uint8_t * {
        // The length is compared with the section's size before it is subtracted, so nothing
        // wraps. In a section of 0x10000 bytes, a length of 0x100 fits at offsets up to 0xFF00.
        if (start != 0 && address >= start && length <= stop - start && address - start <= stop - start - length) {
            return __start_kivo_lcdbuffer + (address - start);
        }
        return board.ram_at(address, length);
    });
    limit_ = 600 * kSecond;
}

HostBoard::~HostBoard() { current = nullptr; }

void HostBoard::read_access(std::uint32_t address, std::uint32_t value)
{
    const bool again = last_look_ && last_look_->address == address && last_look_->value == value;
    last_look_ = Look{address, value};
    const Device *device = skip_polls_ && again ? board.bus.find(address) : nullptr;
    const auto next = device != nullptr && device->stable_read(address - device->base())
                          ? board.scheduler.next_event()
                          : std::nullopt;
    if (!next) {
        access();
        return;
    }
    const Time step = cycles_to_time(kCyclesPerAccess, board.clock.mclk_hz());
    // The skip ends one step before the event, so that access() below lands on it. With the event
    // 100 units ahead and a step of 10, 90 are skipped; an event nearer than one step skips
    // nothing.
    const Time skipped = std::max(*next, board.now() + step) - board.now() - step;
    board.advance_to(board.now() + skipped);
    polled_ += skipped;
    access();
}

void HostBoard::write_access()
{
    // A write may change what a register returns, so the next read must not count as a repeated
    // poll.
    last_look_.reset();
    access();
}

void HostBoard::access()
{
    const Time step = cycles_to_time(kCyclesPerAccess, board.clock.mclk_hz());
    board.advance_to(board.now() + step);
    polled_ += step;
    if (polled_ > limit_) {
        std::fprintf(stderr, "host firmware still waiting for the board after %.3f s of virtual time\n",
                     static_cast<double>(polled_) / kSecond);
        std::abort();
    }
    take_interrupts();
}

void HostBoard::reset()
{
    board.reset();
    polled_ = 0;
    last_look_.reset();
}

void HostBoard::advance(Time duration)
{
    polled_ = 0;
    const Time until = board.now() + duration;
    while (true) {
        const auto next = board.scheduler.next_event();
        if (!next || *next > until) {
            break;
        }
        // Time stops at each event in turn, so that an interrupt is taken when it becomes due and
        // not at the end of the whole span.
        board.advance_to(*next);
        take_interrupts();
    }
    board.advance_to(until);
    take_interrupts();
}

// The core takes an interrupt between two instructions, as the CPU runner does; handlers run with
// IRQ disabled, so they never nest.
void HostBoard::take_interrupts()
{
    // The loop asks again after each handler, with cpsr_ restored, so interrupts that are still
    // pending follow one another.
    while (!in_handler_) {
        const std::optional<InterruptEntry> entry = take_interrupt(board, cpsr_);
        if (!entry) {
            return;
        }
        const std::uintptr_t target = slots_[entry->slot];
        if (target == 0) {
            std::fprintf(stderr, "host firmware took an interrupt through empty slot %u\n", entry->slot);
            std::abort();
        }
        const std::uint32_t saved = cpsr_;
        // Swaps the mode bits for FIQ (0x11) or IRQ (0x12) and masks further interrupts. From
        // 0x13, an IRQ gives 0x92.
        cpsr_ = (cpsr_ & ~0x1FU) | (entry->fiq ? 0x11U : 0x12U) | kIBit | (entry->fiq ? kFBit : 0);
        in_handler_ = true;
        ++irqs_taken_;
        // The slot holds a handler's address, as the boot program's dispatcher reads it.
        reinterpret_cast<void (*)()>(target)();  // NOLINT(performance-no-int-to-ptr)
        in_handler_ = false;
        cpsr_ = saved;
    }
}

volatile std::uintptr_t &HostBoard::slot_ref(std::uint32_t address)
{
    const std::uint32_t index = (address - kSlotTable) / 4;
    // An address below the table wraps to a large offset, hence the separate test. 0x0C7FFF20
    // passes and gives index 8, the first IRQ source's slot.
    if (address < kSlotTable || (address & 3U) != 0 || index >= kSlots) {
        std::fprintf(stderr, "host firmware used 0x%08x as an interrupt slot\n", address);
        std::abort();
    }
    return slots_[index];
}

void HostBoard::push_cpsr()
{
    if (saved_depth_ < 16) {
        saved_[saved_depth_] = cpsr_;
    }
    // The depth counts on past the 16 stored values so that pushes and pops stay paired; a pop at
    // such a depth leaves cpsr_ alone.
    ++saved_depth_;
    cpsr_ |= kIBit | kFBit;
}

void HostBoard::pop_cpsr()
{
    if (saved_depth_ > 0) {
        --saved_depth_;
        if (saved_depth_ < 16) {
            cpsr_ = (cpsr_ & ~0xFFU) | (saved_[saved_depth_] & 0xFFU);
        }
    }
    // An interrupt held back by the mask is taken here, without waiting for the next register
    // access.
    take_interrupts();
}

}  // namespace kivo

namespace host_platform {

std::uint32_t bus_read(std::uint32_t address, unsigned size)
{
    kivo::HostBoard &host = kivo::bound();
    // The value is fetched before time moves, so a handler run by read_access cannot alter what
    // this read returns.
    const std::uint32_t value = host.board.bus.read(address, size);
    host.read_access(address, value);
    return value;
}

void bus_write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    kivo::HostBoard &host = kivo::bound();
    host.board.bus.write(address, value, size);
    host.write_access();
}

volatile std::uintptr_t &isr_slot(std::uint32_t address) { return kivo::bound().slot_ref(address); }

void cpu_tick() { kivo::bound().access(); }

void cpu_set_mode(std::uint32_t mode)
{
    kivo::HostBoard &host = kivo::bound();
    host.set_cpsr((host.cpsr() & ~0x1FU) | (mode & 0x1FU));
}

void cpu_set_psr_bit(std::uint32_t mask, std::uint32_t value)
{
    kivo::HostBoard &host = kivo::bound();
    host.set_cpsr(value != 0 ? (host.cpsr() | mask) : (host.cpsr() & ~mask));
    host.access();
}

void cpu_push_disable() { kivo::bound().push_cpsr(); }
void cpu_pop_restore() { kivo::bound().pop_cpsr(); }

}  // namespace host_platform
