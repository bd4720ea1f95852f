#include "board/cpu/arm_engine.h"

#include "board/cpu/code_sites.h"
#include "board/zeroed_memory.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/A32/coprocessor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>

namespace kivo {

namespace {

using Dynarmic::HaltReason;
namespace A32 = Dynarmic::A32;

constexpr std::uint32_t kThumbBit = 1U << 5;

// The coprocessor of the trampolines' markers: its data operations call the host with the slot
// their fields hold; it has nothing else (anything else of it would be a coprocessor exception,
// but the code view shows the engine no other instruction of it).
class MarkerCoprocessor final : public A32::Coprocessor {
public:
    explicit MarkerCoprocessor(EngineHost &host) : host_(host) {}

    std::optional<Callback> CompileInternalOperation(bool two, unsigned opc1, A32::CoprocReg crd, A32::CoprocReg crn,
                                                     A32::CoprocReg crm, unsigned opc2) override
    {
        if (two || opc2 != 0) {
            return std::nullopt;
        }
        const std::uint32_t slot = CodeSites::marker_slot(opc1, static_cast<unsigned>(crn), static_cast<unsigned>(crd),
                                                          static_cast<unsigned>(crm));
        // The callback's one argument names both the host and the slot (a deque keeps them put).
        while (markers_.size() <= slot) {
            markers_.push_back({&host_, static_cast<std::uint32_t>(markers_.size())});
        }
        return Callback{&MarkerCoprocessor::entered, &markers_[slot]};
    }
    CallbackOrAccessOneWord CompileSendOneWord(bool, unsigned, A32::CoprocReg, A32::CoprocReg, unsigned) override { return {}; }
    CallbackOrAccessTwoWords CompileSendTwoWords(bool, unsigned, A32::CoprocReg) override { return {}; }
    CallbackOrAccessOneWord CompileGetOneWord(bool, unsigned, A32::CoprocReg, A32::CoprocReg, unsigned) override { return {}; }
    CallbackOrAccessTwoWords CompileGetTwoWords(bool, unsigned, A32::CoprocReg) override { return {}; }
    std::optional<Callback> CompileLoadWords(bool, bool, A32::CoprocReg, std::optional<std::uint8_t>) override { return {}; }
    std::optional<Callback> CompileStoreWords(bool, bool, A32::CoprocReg, std::optional<std::uint8_t>) override { return {}; }

private:
    struct Marker {
        EngineHost *host;
        std::uint32_t slot;
    };
    static std::uint64_t entered(void *arg, std::uint32_t, std::uint32_t)
    {
        const Marker *m = static_cast<const Marker *>(arg);
        m->host->marker(m->slot);
        return 0;
    }
    EngineHost &host_;
    std::deque<Marker> markers_;
};

}  // namespace

// The tick slots of the dispatcher's frame are reported only when the run returns. The frame is
// the one that asks for the budget (GetTicksRemaining), from the dispatcher's own prologue; the
// slots are checked against the budget handed out every time they are used, so an engine laid out
// otherwise is refused instead of giving wrong times.
struct ArmEngine::Impl final : A32::UserCallbacks {
    Impl(EngineHost &h, RunState &r) : host(h), run(r), jit(std::make_unique<A32::Jit>(configuration())) {}
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    A32::UserConfig configuration()
    {
        A32::UserConfig config;
        config.callbacks = this;
        config.arch_version = A32::ArchVersion::v4T;
        config.page_table = page_table;
        // Word and halfword accesses that are not aligned come to the host, which gives the
        // ARM7TDMI's results for them.
        config.detect_misaligned_access_via_page_table = 16 | 32;
        config.only_detect_misalignment_via_page_table_on_page_boundary = false;
        config.check_halt_on_memory_access = true;
        config.define_unpredictable_behaviour = true;
        config.always_little_endian = true;
        config.code_cache_size = 64 * 1024 * 1024;
        config.coprocessors[CodeSites::kMarkerCoprocessor] = std::make_shared<MarkerCoprocessor>(host);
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
    void AddTicks(std::uint64_t ticks) override { run.ticks += ticks; }
    [[gnu::noinline]] std::uint64_t GetTicksRemaining() override
    {
        // The caller is the dispatcher; its frame starts past our return address and saved rbp.
        run.frame = reinterpret_cast<TickFrame *>(static_cast<char *>(__builtin_frame_address(0)) + 16);
        const std::uint64_t left = run.ticks < budget ? budget - run.ticks : 0;
        run.frame_budget = static_cast<std::int64_t>(left);
        return left;
    }

    EngineHost &host;
    RunState &run;
    // Before the engine, which is given its address. A million entries (8 MB) of which the board
    // fills a few thousand: in memory that takes room only where it is written.
    using PageTable = std::array<std::uint8_t *, A32::UserConfig::NUM_PAGE_TABLE_ENTRIES>;
    ZeroedMemory page_table_memory{sizeof(PageTable)};
    PageTable *page_table = new (page_table_memory.data()) PageTable;  // all null: zero bytes
    std::unique_ptr<A32::Jit> jit;
    std::uint64_t budget = 0;
    bool aborted = false;
    bool halted = false;
};

ArmEngine::ArmEngine(EngineHost &host) : impl_(std::make_unique<Impl>(host, run_)) {}

void ArmEngine::frame_mismatch()
{
    std::fprintf(stderr, "kivo: the ARM engine's tick counter is not where this build expects it "
                         "(a dynarmic other than Debian 12's 6.4.5?)\n");
    std::abort();
}
ArmEngine::~ArmEngine() = default;

std::array<std::uint32_t, 16> &ArmEngine::regs() { return impl_->jit->Regs(); }
const std::array<std::uint32_t, 16> &ArmEngine::regs() const { return impl_->jit->Regs(); }
std::uint32_t ArmEngine::cpsr() const { return impl_->jit->Cpsr(); }
void ArmEngine::set_cpsr(std::uint32_t value) { impl_->jit->SetCpsr(value); }

ArmEngine::RunResult ArmEngine::run(std::uint64_t budget)
{
    Impl &d = *impl_;
    d.budget = budget;
    run_ = RunState{};
    d.aborted = d.halted = false;
    run_.running = true;
    const HaltReason reason = d.jit->Run();
    run_.running = false;
    run_.frame = nullptr;
    d.jit->ClearHalt(HaltReason::UserDefined1 | HaltReason::MemoryAbort);
    return {run_.ticks, d.halted || Has(reason, HaltReason::UserDefined1) || Has(reason, HaltReason::MemoryAbort),
            d.aborted};
}

ArmEngine::RunResult ArmEngine::step()
{
    Impl &d = *impl_;
    d.budget = 1;
    run_ = RunState{};
    d.aborted = d.halted = false;
    run_.running = run_.stepping = true;
    const HaltReason reason = d.jit->Step();
    run_.running = run_.stepping = false;
    d.jit->ClearHalt(HaltReason::UserDefined1 | HaltReason::MemoryAbort);
    return {run_.ticks, d.halted || Has(reason, HaltReason::UserDefined1) || Has(reason, HaltReason::MemoryAbort),
            d.aborted};
}

void ArmEngine::map_page(std::uint32_t address, std::uint8_t *host) { (*impl_->page_table)[address >> kPageBits] = host; }
std::uint8_t *ArmEngine::page(std::uint32_t address) const { return (*impl_->page_table)[address >> kPageBits]; }
void ArmEngine::invalidate(std::uint32_t address, std::uint32_t length) { impl_->jit->InvalidateCacheRange(address, length); }
void ArmEngine::clear_cache() { impl_->jit->ClearCache(); }

void ArmEngine::end_run_after_block()
{
    Impl &d = *impl_;
    d.halted = true;
    d.jit->HaltExecution(HaltReason::UserDefined1);
    if (checked_frame() != nullptr && run_.frame->remaining > 0) {
        // What has run stays to_run - remaining; nothing remains.
        TickFrame *f = run_.frame;
        f->to_run -= f->remaining;
        f->remaining = 0;
        run_.frame_budget = f->to_run;
    }
}

void ArmEngine::limit_run(std::uint64_t ticks)
{
    Impl &d = *impl_;
    if (checked_frame() == nullptr) {
        return;
    }
    TickFrame *f = run_.frame;
    const std::uint64_t done = ticks_in_run();
    const std::int64_t left = ticks > done ? static_cast<std::int64_t>(ticks - done) : 0;
    if (left < f->remaining) {
        const std::int64_t cut = f->remaining - left;
        f->remaining -= cut;
        f->to_run -= cut;
        run_.frame_budget = f->to_run;
    }
    d.budget = std::min(d.budget, ticks);
}

void ArmEngine::abort_at_access()
{
    Impl &d = *impl_;
    d.aborted = d.halted = true;
    d.jit->HaltExecution(HaltReason::MemoryAbort);
}


}  // namespace kivo
