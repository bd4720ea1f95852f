#include "board/cpu/arm_engine.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kivo {

namespace {

using Dynarmic::HaltReason;
namespace A32 = Dynarmic::A32;

constexpr std::uint32_t kThumbBit = 1U << 5;

}  // namespace

// The engine counts a run's ticks in two slots of its dispatcher's stack frame: what the run was
// given and what remains, the running block's count taken off when it ends. It reports them only
// when the run returns. The frame is the one that asks for the budget (GetTicksRemaining), from
// the dispatcher's own prologue; the slots are checked against the budget handed out every time
// they are used, so an engine laid out otherwise is refused instead of giving wrong times.
struct TickFrame {
    std::int64_t remaining;
    std::int64_t to_run;
};

struct ArmEngine::Impl final : A32::UserCallbacks {
    explicit Impl(EngineHost &h) : host(h), jit(std::make_unique<A32::Jit>(configuration())) {}
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    A32::UserConfig configuration()
    {
        A32::UserConfig config;
        config.callbacks = this;
        config.arch_version = A32::ArchVersion::v4T;
        config.page_table = &page_table;
        // Word and halfword accesses that are not aligned come to the host, which gives the
        // ARM7TDMI's results for them.
        config.detect_misaligned_access_via_page_table = 16 | 32;
        config.only_detect_misalignment_via_page_table_on_page_boundary = false;
        config.check_halt_on_memory_access = true;
        config.define_unpredictable_behaviour = true;
        config.always_little_endian = true;
        config.code_cache_size = 64 * 1024 * 1024;
        return config;
    }

    // --- Translation ---
    std::optional<std::uint32_t> MemoryReadCode(A32::VAddr vaddr) override
    {
        return host.code_word(vaddr, (jit->Cpsr() & kThumbBit) != 0);
    }
    std::uint64_t GetTicksForCode(bool thumb, A32::VAddr vaddr, std::uint32_t instruction) override
    {
        return host.ticks_for(thumb, vaddr, instruction);
    }
    bool IsReadOnlyMemory(A32::VAddr vaddr) override { return host.read_only(vaddr); }

    // --- Memory ---
    std::uint8_t MemoryRead8(A32::VAddr a) override { return static_cast<std::uint8_t>(host.read(a, 1)); }
    std::uint16_t MemoryRead16(A32::VAddr a) override { return static_cast<std::uint16_t>(host.read(a, 2)); }
    std::uint32_t MemoryRead32(A32::VAddr a) override { return host.read(a, 4); }
    std::uint64_t MemoryRead64(A32::VAddr a) override
    {
        // ARMv4T has no doubleword transfer; the code view keeps the engine from making one.
        return host.read(a, 4) | static_cast<std::uint64_t>(host.read(a + 4, 4)) << 32;
    }
    void MemoryWrite8(A32::VAddr a, std::uint8_t v) override { host.write(a, v, 1); }
    void MemoryWrite16(A32::VAddr a, std::uint16_t v) override { host.write(a, v, 2); }
    void MemoryWrite32(A32::VAddr a, std::uint32_t v) override { host.write(a, v, 4); }
    void MemoryWrite64(A32::VAddr a, std::uint64_t v) override
    {
        host.write(a, static_cast<std::uint32_t>(v), 4);
        host.write(a + 4, static_cast<std::uint32_t>(v >> 32), 4);
    }

    // --- Exceptions ---
    void InterpreterFallback(A32::VAddr pc, std::size_t) override { host.fault(pc, EngineHost::Fault::Undefined); }
    void CallSVC(std::uint32_t) override
    {
        jit->HaltExecution(HaltReason::UserDefined1);
        host.software_interrupt();
    }
    void ExceptionRaised(A32::VAddr pc, A32::Exception exception) override
    {
        jit->HaltExecution(HaltReason::UserDefined1);
        host.fault(pc, exception == A32::Exception::NoExecuteFault ? EngineHost::Fault::NoCode
                                                                     : EngineHost::Fault::Undefined);
    }

    // --- Ticks ---
    void AddTicks(std::uint64_t ticks) override { run_ticks += ticks; }
    [[gnu::noinline]] std::uint64_t GetTicksRemaining() override
    {
        // The caller is the dispatcher; its frame starts past our return address and saved rbp.
        frame = reinterpret_cast<TickFrame *>(static_cast<char *>(__builtin_frame_address(0)) + 16);
        const std::uint64_t left = run_ticks < budget ? budget - run_ticks : 0;
        frame_budget = static_cast<std::int64_t>(left);
        return left;
    }

    // The dispatcher's slots, once checked.
    TickFrame *checked_frame() const
    {
        if (stepping || frame == nullptr) {
            return nullptr;
        }
        if (frame->to_run != frame_budget || frame->remaining > frame->to_run) {
            std::fprintf(stderr,
                         "kivo: the ARM engine's tick counter is not where this build expects it "
                         "(a dynarmic other than Debian 12's 6.4.5?)\n");
            std::abort();
        }
        return frame;
    }

    EngineHost &host;
    // Before the engine, which is given its address.
    std::array<std::uint8_t *, A32::UserConfig::NUM_PAGE_TABLE_ENTRIES> page_table{};
    std::unique_ptr<A32::Jit> jit;
    std::uint64_t budget = 0;
    std::uint64_t run_ticks = 0;
    TickFrame *frame = nullptr;
    std::int64_t frame_budget = 0;
    bool running = false;
    bool stepping = false;
    bool aborted = false;
    bool halted = false;
};

ArmEngine::ArmEngine(EngineHost &host) : impl_(std::make_unique<Impl>(host)) {}
ArmEngine::~ArmEngine() = default;

std::array<std::uint32_t, 16> &ArmEngine::regs() { return impl_->jit->Regs(); }
const std::array<std::uint32_t, 16> &ArmEngine::regs() const { return impl_->jit->Regs(); }
std::uint32_t ArmEngine::cpsr() const { return impl_->jit->Cpsr(); }
void ArmEngine::set_cpsr(std::uint32_t value) { impl_->jit->SetCpsr(value); }

ArmEngine::RunResult ArmEngine::run(std::uint64_t budget)
{
    Impl &d = *impl_;
    d.budget = budget;
    d.run_ticks = 0;
    d.frame = nullptr;
    d.aborted = d.halted = false;
    d.running = true;
    const HaltReason reason = d.jit->Run();
    d.running = false;
    d.frame = nullptr;
    d.jit->ClearHalt(HaltReason::UserDefined1 | HaltReason::MemoryAbort);
    return {d.run_ticks, d.halted || Has(reason, HaltReason::UserDefined1) || Has(reason, HaltReason::MemoryAbort),
            d.aborted};
}

ArmEngine::RunResult ArmEngine::step()
{
    Impl &d = *impl_;
    d.budget = 1;
    d.run_ticks = 0;
    d.frame = nullptr;
    d.aborted = d.halted = false;
    d.running = d.stepping = true;
    const HaltReason reason = d.jit->Step();
    d.running = d.stepping = false;
    d.jit->ClearHalt(HaltReason::UserDefined1 | HaltReason::MemoryAbort);
    return {d.run_ticks, d.halted || Has(reason, HaltReason::UserDefined1) || Has(reason, HaltReason::MemoryAbort),
            d.aborted};
}

void ArmEngine::map_page(std::uint32_t address, std::uint8_t *host) { impl_->page_table[address >> kPageBits] = host; }
std::uint8_t *ArmEngine::page(std::uint32_t address) const { return impl_->page_table[address >> kPageBits]; }
void ArmEngine::invalidate(std::uint32_t address, std::uint32_t length) { impl_->jit->InvalidateCacheRange(address, length); }
void ArmEngine::clear_cache() { impl_->jit->ClearCache(); }

std::uint64_t ArmEngine::ticks_in_run() const
{
    const Impl &d = *impl_;
    const TickFrame *f = d.checked_frame();
    return d.run_ticks + (f != nullptr ? static_cast<std::uint64_t>(f->to_run - f->remaining) : 0);
}

void ArmEngine::end_run_after_block()
{
    Impl &d = *impl_;
    d.halted = true;
    d.jit->HaltExecution(HaltReason::UserDefined1);
    if (TickFrame *f = d.checked_frame(); f != nullptr && f->remaining > 0) {
        // What has run stays to_run - remaining; nothing remains.
        f->to_run -= f->remaining;
        f->remaining = 0;
        d.frame_budget = f->to_run;
    }
}

void ArmEngine::limit_run(std::uint64_t ticks)
{
    Impl &d = *impl_;
    TickFrame *f = d.checked_frame();
    if (f == nullptr) {
        return;
    }
    const std::uint64_t done = d.run_ticks + static_cast<std::uint64_t>(f->to_run - f->remaining);
    const std::int64_t left = ticks > done ? static_cast<std::int64_t>(ticks - done) : 0;
    if (left < f->remaining) {
        const std::int64_t cut = f->remaining - left;
        f->remaining -= cut;
        f->to_run -= cut;
        d.frame_budget = f->to_run;
    }
    d.budget = std::min(d.budget, ticks);
}

void ArmEngine::abort_at_access()
{
    Impl &d = *impl_;
    d.aborted = d.halted = true;
    d.jit->HaltExecution(HaltReason::MemoryAbort);
}

void ArmEngine::halt()
{
    impl_->halted = true;
    impl_->jit->HaltExecution(HaltReason::UserDefined1);
}

bool ArmEngine::in_run() const { return impl_->running; }
bool ArmEngine::stepping() const { return impl_->stepping; }

}  // namespace kivo
