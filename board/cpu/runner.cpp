#include "board/cpu/runner.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

#include "board/cpu/arm_decode.h"
#include "board/cpu/image_loader.h"
#include "board/cpu/interrupt_entry.h"
#include "board/cpu/memory_map.h"

namespace kivo {

struct MmioWindow {
    Runner *runner;
    Board *board;
    std::uint32_t base;
};

namespace {

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumb = 1U << 5;
constexpr std::uint32_t kFiqDisable = 1U << 6;
constexpr std::uint32_t kIrqDisable = 1U << 7;
constexpr std::uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13, kModeUnd = 0x1B,
                        kModeSys = 0x1F;
constexpr std::uint32_t kVectorUndef = 0x04, kVectorSwi = 0x08;
// Unicorn's numbers for the exceptions it hands to the interrupt hook.
constexpr std::uint32_t kExceptionUndefined = 1, kExceptionSwi = 2, kExceptionBreakpoint = 7;

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}


}  // namespace

// Unicorn's callbacks, with access to the runner's state.
struct RunnerHooks {
    static void block(uc_engine *, std::uint64_t address, std::uint32_t size, void *user)
    {
        static_cast<Runner *>(user)->on_block(address, size);
    }

    // The device is looked up once an access; one that nothing answers goes through the bus,
    // which reports it.
    static std::uint64_t mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *user)
    {
        auto *w = static_cast<MmioWindow *>(user);
        return w->runner->device_read(w->base + static_cast<std::uint32_t>(offset), size);
    }

    static void mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
    {
        auto *w = static_cast<MmioWindow *>(user);
        w->runner->device_write(w->base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
    }

    static bool invalid_memory(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                               void *user)
    {
        auto *r = static_cast<Runner *>(user);
        char what[128];
        const char *kind = "access";
        switch (type) {
        case UC_MEM_READ_UNMAPPED: kind = "read where nothing is mapped"; break;
        case UC_MEM_WRITE_UNMAPPED: kind = "write where nothing is mapped"; break;
        case UC_MEM_FETCH_UNMAPPED: kind = "instruction fetch where nothing is mapped"; break;
        case UC_MEM_WRITE_PROT: kind = "write outside the memory the image may write"; break;
        case UC_MEM_FETCH_PROT: kind = "instruction fetch from memory that holds no code"; break;
        case UC_MEM_READ_PROT: kind = "read of protected memory"; break;
        default: break;
        }
        if (type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED) {
            std::snprintf(what, sizeof what, "%s (%d bytes, value 0x%llx)", kind, size,
                          static_cast<unsigned long long>(value));
        } else {
            std::snprintf(what, sizeof what, "%s (%d bytes)", kind, size);
        }
        r->board_.errors.report(static_cast<std::uint32_t>(address), what);
        return false;
    }

    static void interrupt(uc_engine *uc, std::uint32_t number, void *user)
    {
        auto *r = static_cast<Runner *>(user);
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        if (number == kExceptionSwi) {
            r->enter_exception(kModeSvc, kVectorSwi, pc, false);
        } else if (number == kExceptionUndefined || number == kExceptionBreakpoint) {
            r->raise_core_exception(pc, "undefined instruction", kModeUnd, kVectorUndef);
            return;
        } else {
            r->board_.errors.report_at(pc, pc, "processor exception " + std::to_string(number));
        }
        uc_reg_write(uc, UC_ARM_REG_PC, &r->pc_);
    }

    static void breakpoint(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        static_cast<Runner *>(user)->on_breakpoint(static_cast<std::uint32_t>(address));
    }

    static void traced(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        static_cast<Runner *>(user)->on_traced(static_cast<std::uint32_t>(address));
    }

    static void watched(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
    {
        static_cast<Runner *>(user)->on_watched(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size),
                                                type == UC_MEM_WRITE);
    }

    static void boot_rom(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        auto *r = static_cast<Runner *>(user);
        const auto at = static_cast<std::uint32_t>(address);
        r->on_boot_rom(at);
        r->leave_block_at(at, at);
    }

    static void special(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        auto *h = static_cast<Runner::SpecialHook *>(user);
        h->runner->on_special(static_cast<std::uint32_t>(address), h->kind);
    }
};

Runner::Runner(Board &board) : board_(board)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "ARMv4T model");
    check(uc_mem_map_ptr(uc_, Board::kRomBase, Board::kRomSize, UC_PROT_READ | UC_PROT_EXEC, board_.rom.data()),
          "map ROM");
    check(uc_mem_map_ptr(uc_, Board::kRamBase, Board::kRamSize, UC_PROT_ALL, board_.ram.data()), "map RAM");
    for (const Bus::Window &w : board_.bus.windows()) {
        windows_.push_back(std::make_unique<MmioWindow>(MmioWindow{this, &board_, w.base}));
        check(uc_mmio_map(uc_, w.base, w.size, RunnerHooks::mmio_read, windows_.back().get(), RunnerHooks::mmio_write,
                          windows_.back().get()),
              "map devices");
    }
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(RunnerHooks::block), this, 1, 0),
          "block hook");
    // Checked by the block hook only when it stops anyway; otherwise by a hook of their own.
    for (const std::uint32_t at : {std::uint32_t{BOOT_MAIN_RETURNED}, std::uint32_t{BOOT_UNCLAIMED_SLOT}}) {
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(RunnerHooks::boot_rom), this, at, at),
              "boot program hook");
    }
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(RunnerHooks::invalid_memory), this,
                      1, 0),
          "memory hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(RunnerHooks::interrupt), this, 1, 0),
          "interrupt hook");

    board_.intc.set_line_listener([this] { check_lines_at_next_block(); });
    board_.clock.add_listener([this] {
        rebase_clock();
        check_lines_at_next_block();
    });
    board_.errors.set_listener([this](const GuestError &) {
        guest_error_ = true;
        threshold_ = 0;
    });
    board_.errors.set_pc_source([this] { return block_address_; });
    exception_listener_ = [](const CoreException &e) {
        std::fprintf(stderr, "kivo: %s at 0x%08x, %.6f s: the core takes the exception\n", e.what, e.address,
                     static_cast<double>(e.when) / kSecond);
    };
    decoded_.assign((Board::kRomSize + Board::kRamSize) / 4 / 64, 0);
    rebase_clock();
}

Runner::~Runner()
{
    uc_close(uc_);
}

std::vector<std::uint8_t> Runner::default_wallpaper() { return kivo::default_wallpaper(); }

void Runner::load(const ElfImage &image, const std::vector<std::uint8_t> &wallpaper)
{
    place_image(board_, image, wallpaper);
    map_memory(image);

    board_.reset();
    board_.errors.clear();
    instructions_ = 0;
    base_instructions_ = 0;
    base_time_ = board_.now();
    rebase_clock();
    guest_error_ = main_returned_ = stop_requested_ = restore_pending_ = false;
    pc_store_.reset();
    irqs_taken_ = 0;
    std::fill(std::begin(irqs_by_source_), std::end(irqs_by_source_), 0);
    skipped_ = 0;
    core_exceptions_ = 0;
    idle_armed_ = false;
    idle_interval_ = kIdleSampleMin;
    next_sample_ = 0;
    threshold_ = 0;
    forget_decoded();
    const std::uint32_t cpsr = kModeSvc | kIrqDisable | kFiqDisable;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    board_.cpu_taps.mode.set_at(instruction_time(), kModeSvc);
    pc_ = Board::kRomBase;
}

std::vector<StackUse> Runner::stack_use() const { return kivo::stack_use(board_); }

void Runner::protect(std::uint32_t begin, std::uint32_t end, std::uint32_t perms)
{
    begin &= ~(kPage - 1);
    end = (end + kPage - 1) & ~(kPage - 1);
    if (end > begin) {
        check(uc_mem_protect(uc_, begin, end - begin, perms), "protect");
    }
}

void Runner::map_memory(const ElfImage &image)
{
    protect(Board::kRamBase, Board::kRamBase + Board::kRamSize, UC_PROT_READ | UC_PROT_EXEC);
    writable_.clear();
    for (const AddressRange &r : writable_ranges(image)) {
        protect(r.begin, r.end, UC_PROT_ALL);
        writable_.push_back({r.begin & ~(kPage - 1), (r.end + kPage - 1) & ~(kPage - 1)});
    }
}

std::uint32_t Runner::cpsr() const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &value);
    return value;
}

std::uint32_t Runner::reg(int unicorn_register) const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_, unicorn_register, &value);
    return value;
}

void Runner::set_reg(int unicorn_register, std::uint32_t value)
{
    if (unicorn_register == UC_ARM_REG_PC) {
        pc_ = value;
        return;
    }
    uc_reg_write(uc_, unicorn_register, &value);
}

void Runner::patch_code(std::uint32_t address, std::uint32_t word)
{
    std::uint8_t *at = board_.ram_at(address, 4);
    if (at == nullptr) {
        throw std::invalid_argument("patch_code: address outside RAM");
    }
    std::memcpy(at, &word, 4);
    check(uc_ctl_remove_cache(uc_, address, address + 4), "drop translations");
    forget_decoded();
}

void Runner::enter_abort(bool prefetch)
{
    constexpr std::uint32_t kModeAbt = 0x17;
    // The return address is the faulting instruction + 4 (prefetch) or + 8 (data).
    enter_exception(kModeAbt, prefetch ? 0x0C : 0x10, pc_ + (prefetch ? 4 : 8), false);
}

// Virtual time of the present instruction count.
Time Runner::instruction_time() const
{
    const std::uint64_t done = instructions_ - base_instructions_;
    if (done == 0) {
        return base_time_;
    }
    if (ps_per_instruction_ != 0) {
        return base_time_ + done * ps_per_instruction_;
    }
    return base_time_ + cycles_to_time(done * kCyclesPerInstruction, base_hz_);
}

// Brings the board's clock up to the instruction count.
void Runner::sync_time()
{
    board_.advance_to(instruction_time());
}

// MCLK changed: time already run stays at the old rate.
void Runner::rebase_clock()
{
    base_time_ = instruction_time();
    base_instructions_ = instructions_;
    base_hz_ = board_.clock.mclk_hz();
    const std::uint64_t cycle = kSecond / base_hz_;
    ps_per_instruction_ = kSecond % base_hz_ == 0 ? cycle * kCyclesPerInstruction : 0;
    scheduler_seen_ = ~0ULL;
}

std::uint64_t Runner::instructions_until(Time when) const
{
    if (when <= instruction_time()) {
        return instructions_;
    }
    const Time ahead = when - base_time_;
    if (ps_per_instruction_ != 0) {
        return base_instructions_ + (ahead + ps_per_instruction_ - 1) / ps_per_instruction_;
    }
    const unsigned __int128 ps = ahead;
    const auto cycles = static_cast<std::uint64_t>((ps * base_hz_ + kSecond - 1) / kSecond);
    return base_instructions_ + (cycles + kCyclesPerInstruction - 1) / kCyclesPerInstruction;
}

// An event scheduled by a device access may fall before the end of the current slice.
void Runner::lower_deadline()
{
    if (board_.scheduler.version() == scheduler_seen_) {
        return;
    }
    scheduler_seen_ = board_.scheduler.version();
    if (const auto next = board_.scheduler.next_event()) {
        stop_at_ = std::min(stop_at_, instructions_until(*next));
        threshold_ = std::min(threshold_, stop_at_);
    }
}

// A device register access as the core makes it, at the time of its instruction. The device is
// looked up once an access; one that nothing answers goes through the bus, which reports it.
std::uint32_t Runner::device_read(std::uint32_t address, unsigned size)
{
    Device *device = board_.bus.find(address);
    if (device == nullptr || !device->stable_read(address - device->base())) {
        ++device_accesses_;
    }
    sync_time();
    const std::uint32_t value =
        device != nullptr ? device->read(address - device->base(), size) : board_.bus.read(address, size);
    lower_deadline();
    return value;
}

void Runner::device_write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    ++device_accesses_;
    sync_time();
    if (Device *device = board_.bus.find(address)) {
        device->write(address - device->base(), value, size);
    } else {
        board_.bus.write(address, value, size);
    }
    lower_deadline();
}

// The engine calls this before every block it runs. The common case costs one compare against
// `threshold_`, which is crossed at the end of the slice, when something asks for the next
// block boundary (an interrupt line, a stop, an error), or when idle fast-forward wants to look
// at the code; a block seen for the first time is decoded.
void Runner::on_block(std::uint64_t address, std::uint32_t size)
{
    const auto at = static_cast<std::uint32_t>(address);
    // The path of almost every block: below the threshold, decoded before.
    if (instructions_ < threshold_ && is_decoded(at)) [[likely]] {
        block_address_ = at;
        block_end_ = at + size;
        instructions_ += size / 4;  // the image runs in ARM state: four bytes an instruction
        return;
    }
    on_block_slow(at, size);
}

void Runner::on_block_slow(std::uint32_t at, std::uint32_t size)
{
    const bool crossed = instructions_ >= threshold_;
    if (crossed && stops_before(at)) {
        pc_ = at;
        uc_emu_stop(uc_);
        return;
    }
    if (!is_decoded(at)) {
        const std::uint32_t word = decoded_word(at);
        decoded_[word / 64] |= 1ULL << (word % 64);
        if (decode_block(at, size)) {
            // Its translation has no hooks yet: run it again, translated anew.
            check(uc_ctl_remove_cache(uc_, at, at + size), "drop translations");
            pc_ = at;
            uc_emu_stop(uc_);
            return;
        }
    }
    block_address_ = at;
    block_end_ = at + size;
    if (crossed) {
        if (stepping_) {
            // One instruction of the block runs.
            block_end_ = at + 4;
            instructions_ += 1;
            return;
        }
        watch_idle(at, size);
        update_threshold();
    }
    instructions_ += size / 4;
}

// Whether the run stops before the block at `at`.
bool Runner::stops_before(std::uint32_t at)
{
    on_boot_rom(at);
    return instructions_ >= stop_at_ || check_lines_ || stop_requested_ || guest_error_ || main_returned_ ||
           watch_pending_ || debug_stop_;
}

// The boot program's addresses where the firmware must never get to on its own.
void Runner::on_boot_rom(std::uint32_t at)
{
    if (at == BOOT_MAIN_RETURNED) {
        main_returned_ = true;
    } else if (at == BOOT_UNCLAIMED_SLOT) {
        board_.errors.report_at(BOOT_SLOT_TABLE, at, "an exception went through a slot nobody filled");
    }
}

// The block at `at` has begun while fast-forward looks for an idle loop.
void Runner::watch_idle(std::uint32_t at, std::uint32_t size)
{
    if (!fast_forward_) {
        return;
    }
    if (!idle_armed_) {
        if (instructions_ >= next_sample_) {
            arm_idle_check(at, size);
        }
    } else if (at == idle_head_) {
        try_skip_idle_passes();
    } else if (idle_blocks_.size() < kIdleMaxBlocks) {
        idle_blocks_.emplace_back(at, size);
    } else {
        idle_armed_ = false;  // too long a pass to be an idle loop
        back_off_idle_sampling(false);
    }
}

// A look that found an idle loop makes the next one come soon; one that found none waits twice
// as long as the last, up to kIdleSampleMax instructions.
void Runner::back_off_idle_sampling(bool found)
{
    idle_interval_ = found ? kIdleSampleMin : std::min(2 * idle_interval_, kIdleSampleMax);
    next_sample_ = instructions_ + idle_interval_;
}

// The block hook's threshold: the end of the slice, the next idle sample, or now (a stop is
// asked for, a debugger steps or waits to stop, fast-forward follows a loop).
void Runner::update_threshold()
{
    if (check_lines_ || stop_requested_ || guest_error_ || main_returned_ || stepping_ || watch_pending_ ||
        debug_stop_ || (fast_forward_ && idle_armed_)) {
        threshold_ = 0;
    } else {
        threshold_ = fast_forward_ ? std::min(stop_at_, next_sample_) : stop_at_;
    }
}

// Stops before the next block.
void Runner::check_lines_at_next_block()
{
    check_lines_ = true;
    threshold_ = 0;
}

namespace {

const std::uint8_t *code_at(const Board &board, std::uint32_t address, std::uint32_t size)
{
    if (address >= Board::kRamBase) {
        return const_cast<Board &>(board).ram_at(address, size);
    }
    if (address < Board::kRomSize && size <= Board::kRomSize - address) {
        return board.rom.data() + address;
    }
    return nullptr;
}

constexpr int kRegisterIds[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                  UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                  UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// The chip's registers and the board's devices on the external bus, between ROM and RAM.
constexpr bool in_devices(std::uint32_t address) { return address >= 0x01C00000 && address < Board::kRamBase; }

}  // namespace

namespace {

// What the decoding of a block knows about a register's value before an instruction.
struct RegisterFacts {
    bool known[16] = {};    // its value, from a literal
    std::uint32_t value[16] = {};
    bool aligned[16] = {};  // a multiple of four

    RegisterFacts()
    {
        // The stack pointer is always word-aligned in this firmware (the procedure call standard
        // keeps it so); pc reads as the instruction's address + 8 in ARM state.
        aligned[13] = aligned[15] = true;
    }
    bool is_aligned(std::uint32_t r) const { return aligned[r] || (known[r] && (value[r] & 3) == 0); }
    void clobber(std::uint32_t r)
    {
        known[r] = false;
        aligned[r] = r == 13 || r == 15;
    }
    void clobber_all()
    {
        for (std::uint32_t r = 0; r < 16; ++r) {
            clobber(r);
        }
    }
};

// Whether the second operand of a data-processing instruction is a multiple of four; `imm` gets
// its value when it is an immediate.
bool operand2_aligned(std::uint32_t insn, const RegisterFacts &facts, std::optional<std::uint32_t> &imm)
{
    if ((insn & (1U << 25)) != 0) {
        const std::uint32_t rot = 2 * ((insn >> 8) & 0xF), byte = insn & 0xFF;
        imm = rot == 0 ? byte : (byte >> rot) | (byte << (32 - rot));
        return (*imm & 3) == 0;
    }
    if ((insn & 0x10) != 0) {
        return false;  // shifted by a register
    }
    const std::uint32_t rm = insn & 0xF, amount = (insn >> 7) & 0x1F, type = (insn >> 5) & 3;
    if (type == 0) {
        return amount >= 2 || (amount == 0 && facts.is_aligned(rm));
    }
    return false;
}

// Whether a data-processing instruction leaves a multiple of four in its destination.
bool result_aligned(std::uint32_t insn, const RegisterFacts &facts)
{
    std::optional<std::uint32_t> imm;
    const bool op2 = operand2_aligned(insn, facts, imm);
    const bool rn = facts.is_aligned((insn >> 16) & 0xF);
    switch ((insn >> 21) & 0xF) {
    case 0x0: return rn || op2;                                // and
    case 0x1: case 0x2: case 0x3: case 0x4: case 0xC: return rn && op2;  // eor sub rsb add orr
    case 0xD: return op2;                                      // mov
    case 0xE: return rn || (imm && (*imm & 3) == 3);           // bic
    default: return false;                                     // adc sbc rsc mvn
    }
}

// The value a data-processing instruction with an immediate operand leaves in its destination,
// when that follows from what is known: a register address built from immediates (mov, mvn) or
// from a known value and an immediate (add, sub, orr, eor, bic, and).
std::optional<std::uint32_t> known_result(std::uint32_t insn, const RegisterFacts &facts)
{
    if ((insn & (1U << 25)) == 0) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> imm;
    operand2_aligned(insn, facts, imm);
    const std::uint32_t rn = (insn >> 16) & 0xF;
    const std::uint32_t op = (insn >> 21) & 0xF;
    if (op == 0xD || op == 0xF) {
        return op == 0xD ? *imm : ~*imm;
    }
    if (!facts.known[rn] || rn == 15) {
        return std::nullopt;
    }
    const std::uint32_t v = facts.value[rn];
    switch (op) {
    case 0x0: return v & *imm;
    case 0x1: return v ^ *imm;
    case 0x2: return v - *imm;
    case 0x4: return v + *imm;
    case 0xC: return v | *imm;
    case 0xE: return v & ~*imm;
    default: return std::nullopt;
    }
}

// Whether the address of a word load or store is a multiple of four, from what is known of its
// base and offset.
bool transfer_aligned(std::uint32_t at, std::uint32_t insn, const RegisterFacts &facts)
{
    const std::uint32_t rn = (insn >> 16) & 0xF;
    const bool pre = (insn & (1U << 24)) != 0, up = (insn & (1U << 23)) != 0;
    if ((insn & (1U << 25)) == 0) {
        const std::uint32_t imm = insn & 0xFFF;
        if (rn != 15 && facts.known[rn]) {
            const std::uint32_t v = facts.value[rn];
            return ((pre ? (up ? v + imm : v - imm) : v) & 3) == 0;
        }
        if (rn == 15) {
            return (((up ? at + 8 + imm : at + 8 - imm)) & 3) == 0 || !pre;
        }
        return facts.is_aligned(rn) && (!pre || (imm & 3) == 0);
    }
    if (!facts.is_aligned(rn)) {
        return false;
    }
    std::optional<std::uint32_t> unused;
    // A register offset is shifted as a data-processing operand is (bit 4 is clear here).
    return !pre || operand2_aligned(insn & ~(1U << 25), facts, unused);
}

// The address of a halfword or signed transfer at `at`, from its base and offset; `indexed` is
// what writeback leaves in the base register.
constexpr std::uint32_t halfword_address(std::uint32_t insn, std::uint32_t base, std::uint32_t rm_value,
                                         std::uint32_t &indexed)
{
    const std::uint32_t offset = (insn & (1U << 22)) != 0 ? ((insn >> 4) & 0xF0) | (insn & 0xF) : rm_value;
    indexed = (insn & (1U << 23)) != 0 ? base + offset : base - offset;
    return (insn & (1U << 24)) != 0 ? indexed : base;
}

// Whether the address of a halfword transfer is even, from what is known of its base and offset.
bool halfword_even(std::uint32_t at, std::uint32_t insn, const RegisterFacts &facts)
{
    const std::uint32_t rn = (insn >> 16) & 0xF;
    const bool immediate = (insn & (1U << 22)) != 0, pre = (insn & (1U << 24)) != 0;
    if (immediate && (rn == 15 || facts.known[rn])) {
        std::uint32_t indexed = 0;
        return (halfword_address(insn, rn == 15 ? at + 8 : facts.value[rn], 0, indexed) & 1) == 0;
    }
    const bool offset_even = immediate ? (insn & 1) == 0 : facts.is_aligned(insn & 0xF);
    return facts.is_aligned(rn) && (!pre || offset_even);
}

}  // namespace

// Hooks each instruction of a new block that the core must handle itself. True when it hooked one.
//
// What the block's own instructions tell of its registers is followed: a register loaded from a
// literal, and whether a register holds a multiple of four (the stack pointer, pc, an address
// from a literal, and what adding aligned amounts to those gives). A word load whose address is
// thus known to be aligned needs no check, and a store through a literal address into the devices
// is known as such.
bool Runner::decode_block(std::uint32_t address, std::uint32_t size)
{
    const std::uint8_t *code = code_at(board_, address, size);
    if (code == nullptr) {
        return false;
    }
    RegisterFacts facts;
    bool hooked = false;
    auto hook = [&](std::uint32_t at, Special kind) {
        for (const auto &h : special_hooks_) {
            if (h->address == at && h->kind == kind) {
                return;
            }
        }
        special_hooks_.push_back(std::make_unique<SpecialHook>(SpecialHook{this, at, kind, 0}));
        check(uc_hook_add(uc_, &special_hooks_.back()->handle, UC_HOOK_CODE,
                          reinterpret_cast<void *>(RunnerHooks::special), special_hooks_.back().get(), at, at),
              "instruction hook");
        hooked = true;
    };
    // A store through a register known to point into the devices (from a literal, or built from
    // immediates) is followed by a check of the interrupt lines. Stores through other pointers
    // are not: a hook after each of them made a ride take twenty times the host time, and the
    // firmware names its registers by constant addresses.
    auto after_store = [&](std::uint32_t at, std::uint32_t base, std::uint32_t offset_in_block) {
        if (base != 15 && facts.known[base] && in_devices(facts.value[base]) && offset_in_block + 8 <= size) {
            hook(at + 4, Special::AfterDeviceStore);
        }
    };
    for (std::uint32_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t insn;
        std::memcpy(&insn, code + i, 4);
        const std::uint32_t at = address + i;
        const std::uint32_t rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF;
        const bool always = (insn >> 28) == 0xE;
        const bool writeback = (insn & (1U << 24)) == 0 || (insn & (1U << 21)) != 0;
        switch (arm_special(insn)) {
        case ArmSpecial::Undefined: hook(at, Special::Undefined); continue;
        case ArmSpecial::MayUnmask: hook(at, Special::MayUnmask); break;
        case ArmSpecial::ExceptionReturn: hook(at, Special::ExceptionReturn); break;
        case ArmSpecial::StoresPc:
            hook(at, Special::StoresPc);
            if (i + 8 <= size) {
                hook(at + 4, Special::AfterPcStore);
            }
            break;
        case ArmSpecial::None: break;
        }
        if ((insn & 0x0C000000) == 0x04000000 && (insn & 0x02000010) != 0x02000010) {
            // LDR, LDRB, STR, STRB.
            const bool load = (insn & (1U << 20)) != 0, byte = (insn & (1U << 22)) != 0;
            const bool immediate = (insn & (1U << 25)) == 0;
            if (load && rn == 15 && immediate && !writeback && !byte) {
                const std::uint32_t imm = insn & 0xFFF;
                const std::uint32_t literal = (insn & (1U << 23)) != 0 ? at + 8 + imm : at + 8 - imm;
                const std::uint8_t *word = code_at(board_, literal, 4);
                const bool was_aligned = facts.is_aligned(rd);
                facts.clobber(rd);
                facts.known[rd] = always && word != nullptr && (literal & 3) == 0;
                if (facts.known[rd]) {
                    std::memcpy(&facts.value[rd], word, 4);
                } else if (rd != 15 && word != nullptr && (literal & 3) == 0) {
                    std::uint32_t v;
                    std::memcpy(&v, word, 4);
                    facts.aligned[rd] = was_aligned && (v & 3) == 0;  // old or new value
                }
                if (arm7_unaligned_ && (literal & 3) != 0) {
                    hook(at, Special::WordLoad);
                }
                continue;
            }
            const bool aligned = transfer_aligned(at, insn, facts);
            if (arm7_unaligned_ && !byte && !aligned) {
                if (load) {
                    hook(at, Special::WordLoad);
                } else if (rd != 15) {
                    hook(at, Special::WordStore);  // a store of pc is seen to by its own hook
                }
            }
            if (!load) {
                after_store(at, rn, i);
            }
            if (writeback && rn != 13) {
                // Written back: base plus or minus the offset, aligned when both are.
                std::optional<std::uint32_t> unused;
                const bool offset_aligned = immediate ? (insn & 3) == 0
                                                      : operand2_aligned(insn & ~(1U << 25), facts, unused);
                const bool stays = facts.is_aligned(rn) && offset_aligned;
                facts.clobber(rn);
                facts.aligned[rn] = stays;
            }
            if (load) {
                facts.clobber(rd);
            }
            continue;
        }
        if ((insn & 0x0FB00FF0) == 0x01000090) {
            // SWP, SWPB.
            if (arm7_unaligned_ && (insn & (1U << 22)) == 0 && !facts.is_aligned(rn)) {
                hook(at, Special::Swap);
            }
            after_store(at, rn, i);
            facts.clobber(rd);
            continue;
        }
        if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {
            // Halfword and signed transfers.
            if (arm7_unaligned_ && (insn & 0x20) != 0 && !halfword_even(at, insn, facts)) {
                hook(at, Special::Halfword);  // LDRH, STRH, LDRSH
            }
            if ((insn & (1U << 20)) == 0) {
                after_store(at, rn, i);
            }
            if (writeback) {
                facts.clobber(rn);
            }
            if ((insn & (1U << 20)) != 0) {
                facts.clobber(rd);
            }
            continue;
        }
        if ((insn & 0x0E000000) == 0x08000000) {
            // LDM, STM.
            const bool load = (insn & (1U << 20)) != 0;
            if (!load) {
                after_store(at, rn, i);
            }
            if ((insn & (1U << 21)) != 0) {
                facts.clobber(rn);
            }
            for (std::uint32_t r = 0; load && r < 16; ++r) {
                if ((insn >> r & 1) != 0) {
                    facts.clobber(r);
                }
            }
            continue;
        }
        const bool data_processing = (insn & 0x0C000000) == 0 && (insn & 0x02000090) != 0x00000090 &&
                                     (insn & 0x01900000) != 0x01000000;
        if (data_processing && ((insn >> 23) & 3) == 2) {
            continue;  // a compare: no destination
        }
        if (data_processing) {
            const bool result = result_aligned(insn, facts);
            const bool before = facts.is_aligned(rd);
            const std::optional<std::uint32_t> value = always ? known_result(insn, facts) : std::nullopt;
            facts.clobber(rd);
            facts.aligned[rd] = facts.aligned[rd] || (result && (always || before));
            if (value && rd != 15) {
                facts.known[rd] = true;
                facts.value[rd] = *value;
            }
        } else {
            facts.clobber_all();
        }
    }
    return hooked;
}

// Code changed, or a new image: every block is decoded again when it next runs.
void Runner::forget_decoded()
{
    for (const auto &h : special_hooks_) {
        uc_hook_del(uc_, h->handle);
    }
    if (!special_hooks_.empty()) {
        check(uc_ctl_flush_tb(uc_), "drop translations");
    }
    special_hooks_.clear();
    std::fill(decoded_.begin(), decoded_.end(), 0);
}

// A hooked instruction is about to run.
void Runner::on_special(std::uint32_t address, Special kind)
{
    std::uint32_t insn = 0;
    const std::uint8_t *code = code_at(board_, address, 4);
    if (code == nullptr) {
        return;
    }
    std::memcpy(&insn, code, 4);
    switch (kind) {
    case Special::Undefined:
        if (arm_condition_passes(insn, cpsr())) {
            raise_core_exception(address, "undefined instruction", kModeUnd, kVectorUndef);
        }
        break;
    case Special::MayUnmask:
        // A request already waiting is taken at the next block, which starts right after this
        // instruction: the engine ends a block at every write to CPSR's control field or to pc.
        if (board_.intc.irq_line() || board_.intc.fiq_line()) {
            check_lines_at_next_block();
        }
        if (board_.cpu_taps.mode) {
            trace_mode_after(insn);
        }
        break;
    case Special::ExceptionReturn: {
        const std::uint32_t mode = cpsr() & kModeMask;
        if (arm_condition_passes(insn, cpsr()) && mode != kModeUsr && mode != kModeSys) {
            // The write to pc ends the block: CPSR takes the saved value before the next one runs.
            uc_reg_read(uc_, UC_ARM_REG_SPSR, &restore_cpsr_);
            restore_pending_ = true;
            check_lines_at_next_block();
        }
        break;
    }
    case Special::AfterDeviceStore:
        // The store before may have raised a request: it is taken before this instruction.
        if (check_lines_) {
            leave_block_at(address, address);
        }
        break;
    case Special::WordLoad: load_word(address, insn); break;
    case Special::WordStore: store_word(address, insn); break;
    case Special::Halfword: transfer_halfword(address, insn); break;
    case Special::Swap: swap_word(address, insn); break;
    case Special::StoresPc:
        if (arm_condition_passes(insn, cpsr())) {
            if (arm7_unaligned_ && (insn & 0x0E000000) != 0x08000000 && (pc_store_address(address, insn) & 3) != 0) {
                store_word(address, insn);  // stores the right value at the aligned word itself
                break;
            }
            pc_store_ = pc_store_address(address, insn);
            check_lines_at_next_block();  // when the store ends the block, the next one fixes it
        }
        break;
    case Special::AfterPcStore: fix_pc_store(); break;
    }
}

// The mode an MSR to CPSR's control field, or an LDM with ^ and pc, leaves the core in; reported
// at the time of its block, as devices see the time of an access.
void Runner::trace_mode_after(std::uint32_t insn)
{
    const std::uint32_t psr_now = cpsr();
    if (!arm_condition_passes(insn, psr_now) || (psr_now & kModeMask) == kModeUsr) {
        return;  // not run, or user mode, whose writes leave the control field alone
    }
    std::uint32_t psr = 0;
    if ((insn & 0x0E000000) == 0x08000000) {
        uc_reg_read(uc_, UC_ARM_REG_SPSR, &psr);
    } else if ((insn & (1U << 25)) != 0) {
        psr = std::rotr(insn & 0xFFU, static_cast<int>(2 * ((insn >> 8) & 0xF)));
    } else {
        psr = reg(kRegisterIds[insn & 0xF]);
    }
    board_.cpu_taps.mode.set_at(instruction_time(), psr & kModeMask);
}

// Where a STR pc or STM {..., pc} at `at` puts the pc, from the registers before it runs.
std::uint32_t Runner::pc_store_address(std::uint32_t at, std::uint32_t insn) const
{
    const std::uint32_t base = reg(kRegisterIds[(insn >> 16) & 0xF]);
    const bool pre = (insn & (1U << 24)) != 0, up = (insn & (1U << 23)) != 0;
    if ((insn & 0x0E000000) == 0x08000000) {
        const auto n = static_cast<std::uint32_t>(__builtin_popcount(insn & 0xFFFF));
        return up ? base + 4 * (pre ? n : n - 1) : (pre ? base - 4 : base);
    }
    std::uint32_t indexed = 0;
    return transfer_address(at, insn, base, indexed);
}

// The engine stored the instruction's address + 8; the ARM7TDMI stores + 12.
void Runner::fix_pc_store()
{
    if (!pc_store_) {
        return;
    }
    if (std::uint8_t *word = board_.ram_at(*pc_store_ & ~3U, 4)) {
        std::uint32_t value;
        std::memcpy(&value, word, 4);
        value += 4;
        std::memcpy(word, &value, 4);
    }
    pc_store_.reset();
}

// The address an LDR or STR at `at` accesses, from its base register's value; `indexed` is the
// base plus or minus the offset, what writeback leaves in the base register.
std::uint32_t Runner::transfer_address(std::uint32_t at, std::uint32_t insn, std::uint32_t base,
                                       std::uint32_t &indexed) const
{
    std::uint32_t offset = insn & 0xFFF;
    if ((insn & (1U << 25)) != 0) {
        const std::uint32_t rm = insn & 0xF;
        const std::uint32_t v = rm == 15 ? at + 8 : reg(kRegisterIds[rm]);
        const std::uint32_t amount = (insn >> 7) & 0x1F;
        switch ((insn >> 5) & 3) {
        case 0: offset = v << amount; break;
        case 1: offset = amount == 0 ? 0 : v >> amount; break;
        case 2: {
            // Arithmetic shift; an amount of 0 means 32.
            const std::uint32_t n = amount == 0 ? 32 : amount;
            const std::uint32_t sign = (v >> 31) != 0 ? ~0U : 0U;
            offset = n == 32 ? sign : (v >> n) | (sign << (32 - n));
            break;
        }
        default:
            offset = amount == 0 ? ((cpsr() >> 29 & 1) << 31) | (v >> 1) : (v >> amount) | (v << (32 - amount));
            break;
        }
    }
    const bool pre = (insn & (1U << 24)) != 0, up = (insn & (1U << 23)) != 0;
    indexed = up ? base + offset : base - offset;
    return pre ? indexed : base;
}

namespace {
constexpr bool condition_holds(std::uint32_t insn, std::uint32_t cpsr)
{
    return (insn >> 28) == 0xE || arm_condition_passes(insn, cpsr);
}
constexpr bool writes_back(std::uint32_t insn) { return (insn & (1U << 24)) == 0 || (insn & (1U << 21)) != 0; }
}  // namespace

// The ARM7TDMI's LDR from an address that is not a multiple of four: the aligned word, rotated
// right by eight times the address's low two bits.
void Runner::load_word(std::uint32_t at, std::uint32_t insn)
{
    // Most loads that get here find an aligned address: that is seen before the condition, which
    // needs CPSR.
    const std::uint32_t rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF;
    const std::uint32_t base = rn == 15 ? at + 8 : reg(kRegisterIds[rn]);
    std::uint32_t indexed = 0;
    const std::uint32_t address = transfer_address(at, insn, base, indexed);
    if ((address & 3) == 0 || !condition_holds(insn, cpsr())) {
        return;
    }
    const std::uint8_t *at_word = code_at(board_, address & ~3U, 4);
    if (at_word == nullptr) {
        return;  // the engine reports where nothing answers
    }
    std::uint32_t word;
    std::memcpy(&word, at_word, 4);
    const std::uint32_t loaded = std::rotr(word, static_cast<int>(8 * (address & 3)));
    if (writes_back(insn)) {
        uc_reg_write(uc_, kRegisterIds[rn], &indexed);
    }
    if (rd == 15) {
        leave_block_at(at + 4, loaded & ~3U);
        return;
    }
    uc_reg_write(uc_, kRegisterIds[rd], &loaded);
    leave_block_at(at + 4, at + 4);
}

// The ARM7TDMI's STR to an address that is not a multiple of four: the word goes to the aligned
// address, the low two bits are not driven on the bus.
void Runner::store_word(std::uint32_t at, std::uint32_t insn)
{
    const std::uint32_t rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF;
    const std::uint32_t base = rn == 15 ? at + 8 : reg(kRegisterIds[rn]);
    std::uint32_t indexed = 0;
    const std::uint32_t address = transfer_address(at, insn, base, indexed);
    if ((address & 3) == 0 || !condition_holds(insn, cpsr())) {
        return;
    }
    const std::uint32_t value = rd == 15 ? at + 12 : reg(kRegisterIds[rd]);
    if (!write_data(address & ~3U, value, 4)) {
        leave_block_at(at, at);
        return;
    }
    if (writes_back(insn)) {
        uc_reg_write(uc_, kRegisterIds[rn], &indexed);
    }
    leave_block_at(at + 4, at + 4);
}

// The ARM7TDMI's halfword transfers at an odd address: STRH stores at the even address below,
// LDRH loads the halfword there rotated right by 8 (its high byte in bits 0..7, its low byte in
// bits 24..31), LDRSH loads the byte at the address, sign-extended, as LDRSB does.
void Runner::transfer_halfword(std::uint32_t at, std::uint32_t insn)
{
    const std::uint32_t rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF, rm = insn & 0xF;
    const std::uint32_t base = rn == 15 ? at + 8 : reg(kRegisterIds[rn]);
    const std::uint32_t rm_value = (insn & (1U << 22)) != 0 ? 0 : rm == 15 ? at + 8 : reg(kRegisterIds[rm]);
    std::uint32_t indexed = 0;
    const std::uint32_t address = halfword_address(insn, base, rm_value, indexed);
    if ((address & 1) == 0 || !condition_holds(insn, cpsr())) {
        return;
    }
    const bool load = (insn & (1U << 20)) != 0;
    std::uint32_t loaded = 0;
    if (!load) {
        const std::uint32_t value = rd == 15 ? at + 12 : reg(kRegisterIds[rd]);
        if (!write_data(address & ~1U, value & 0xFFFF, 2)) {
            leave_block_at(at, at);
            return;
        }
    } else if ((insn & 0x40) != 0) {
        std::uint32_t byte = 0;
        if (!read_data(address, 1, byte)) {
            return;  // the engine reports where nothing answers
        }
        loaded = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
    } else {
        std::uint32_t half = 0;
        if (!read_data(address & ~1U, 2, half)) {
            return;
        }
        loaded = std::rotr(half, 8);
    }
    if (writes_back(insn)) {
        uc_reg_write(uc_, kRegisterIds[rn], &indexed);
    }
    if (load && rd == 15) {
        leave_block_at(at + 4, loaded & ~3U);
        return;
    }
    if (load) {
        uc_reg_write(uc_, kRegisterIds[rd], &loaded);
    }
    leave_block_at(at + 4, at + 4);
}

// The ARM7TDMI's SWP at an address that is not a multiple of four: the read is that of LDR (the
// aligned word, rotated), the write that of STR (at the aligned address).
void Runner::swap_word(std::uint32_t at, std::uint32_t insn)
{
    const std::uint32_t rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF, rm = insn & 0xF;
    const std::uint32_t address = reg(kRegisterIds[rn]);
    if ((address & 3) == 0 || !condition_holds(insn, cpsr())) {
        return;
    }
    std::uint32_t word = 0;
    if (!read_data(address & ~3U, 4, word)) {
        return;
    }
    if (!write_data(address & ~3U, reg(kRegisterIds[rm]), 4)) {
        leave_block_at(at, at);
        return;
    }
    const std::uint32_t loaded = std::rotr(word, static_cast<int>(8 * (address & 3)));
    if (rd == 15) {
        leave_block_at(at + 4, loaded & ~3U);
        return;
    }
    uc_reg_write(uc_, kRegisterIds[rd], &loaded);
    leave_block_at(at + 4, at + 4);
}

// A data read the runner makes for the core: memory, or a device register. False where nothing
// answers (the engine then makes the access itself and reports it).
bool Runner::read_data(std::uint32_t address, unsigned size, std::uint32_t &value)
{
    value = 0;
    if (const std::uint8_t *at = code_at(board_, address, size)) {
        std::memcpy(&value, at, size);
    } else if (board_.bus.find(address) != nullptr) {
        value = device_read(address, size);
    } else {
        return false;
    }
    if (!watchpoints_.empty()) {
        on_watched(address, size, false);
    }
    return true;
}

// A data write the runner makes for the core, with the checks the engine makes on its own. False
// when it is a guest error (reported).
bool Runner::write_data(std::uint32_t address, std::uint32_t value, unsigned size)
{
    const bool in_memory = code_at(board_, address, size) != nullptr;
    const bool writable = std::any_of(writable_.begin(), writable_.end(), [&](const AddressRange &r) {
        return address >= r.begin && address + size <= r.end;
    });
    if (in_memory && writable) {
        // Through the engine, which drops its translations of code there.
        check(uc_mem_write(uc_, address, &value, size), "store");
    } else if (in_memory) {
        char what[96];
        std::snprintf(what, sizeof what, "write outside the memory the image may write (%u bytes, value 0x%x)", size,
                      value);
        board_.errors.report(address, what);
        return false;
    } else {
        device_write(address, value, size);
        if (guest_error_) {
            return false;
        }
    }
    if (!watchpoints_.empty()) {
        on_watched(address, size, true);
    }
    return true;
}

// The core raised an exception of its own at `address`. It takes it, unless the runner is strict.
void Runner::raise_core_exception(std::uint32_t address, const char *what, std::uint32_t mode, std::uint32_t vector)
{
    if (strict_) {
        board_.errors.report_at(address, address, what);
        leave_block_at(address, address);
        return;
    }
    ++core_exceptions_;
    sync_time();
    if (exception_listener_) {
        exception_listener_(CoreException{address, board_.now(), what});
    }
    pc_ = address;
    enter_exception(mode, vector, address + 4, false);
    leave_block_at(address + 4, pc_);
}

// Stops the engine before the instruction at `address` runs, to go on at `next_pc`; the rest of
// the block, counted at its start, is not run.
void Runner::leave_block_at(std::uint32_t address, std::uint32_t next_pc)
{
    if (address >= block_address_ && address < block_end_) {
        instructions_ -= (block_end_ - address) / 4;
        block_end_ = address;
    }
    pc_ = next_pc;
    uc_reg_write(uc_, UC_ARM_REG_PC, &pc_);
    uc_emu_stop(uc_);
}

namespace {
constexpr int kIdleRegisterIds[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CPSR};

void read_registers(uc_engine *uc, std::uint32_t (&out)[16])
{
    int ids[16];
    void *slots[16];
    for (int i = 0; i < 16; ++i) {
        ids[i] = kIdleRegisterIds[i];
        slots[i] = &out[i];
    }
    uc_reg_read_batch(uc, ids, slots, 16);
}
}  // namespace

// Remembers the state at a block that may be the head of an idle loop.
void Runner::arm_idle_check(std::uint32_t head, std::uint32_t size)
{
    idle_armed_ = true;
    idle_head_ = head;
    idle_head_count_ = instructions_;
    idle_device_accesses_ = device_accesses_;
    idle_irqs_ = irqs_taken_;
    read_registers(uc_, idle_registers_);
    idle_blocks_.clear();
    idle_blocks_.emplace_back(head, size);
}

// Back at the head: if this pass changed nothing, the passes up to the end of the slice would
// repeat it exactly, so they are counted at once.
void Runner::try_skip_idle_passes()
{
    idle_armed_ = false;
    const bool skipped = skip_idle_passes();
    back_off_idle_sampling(skipped);
}

bool Runner::skip_idle_passes()
{
    const std::uint64_t period = instructions_ - idle_head_count_;
    // Registers, memory and interrupts must be as before the pass; a device read that may have
    // an effect of its own (popping a FIFO, clearing a status) is never skipped over either.
    if (period == 0 || device_accesses_ != idle_device_accesses_ || irqs_taken_ != idle_irqs_ ||
        instructions_ >= stop_at_) {
        return false;
    }
    std::uint32_t now[16];
    read_registers(uc_, now);
    if (std::memcmp(now, idle_registers_, sizeof now) != 0) {
        return false;
    }
    for (const auto &[address, size] : idle_blocks_) {
        if (!code_only_changes_registers(address, size)) {
            return false;
        }
    }
    const std::uint64_t passes = (stop_at_ - instructions_ - 1) / period;
    const Time from = instruction_time();
    instructions_ += passes * period;
    skipped_ += passes * period;
    if (board_.cpu_taps.skipping && passes != 0) {
        board_.cpu_taps.skipping.set_at(from, 1);
        board_.cpu_taps.skipping.set_at(instruction_time(), 0);
    }
    return true;
}

bool Runner::code_only_changes_registers(std::uint32_t address, std::uint32_t size) const
{
    const std::uint8_t *code = nullptr;
    if (address >= Board::kRamBase) {
        code = const_cast<Board &>(board_).ram_at(address, size);
    } else if (address < Board::kRomSize && size <= Board::kRomSize - address) {
        code = board_.rom.data() + address;
    }
    if (code == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t insn;
        std::memcpy(&insn, code + i, 4);
        if (!arm_only_changes_registers(insn)) {
            return false;
        }
    }
    return true;
}

std::uint32_t Runner::core_register(unsigned n) const
{
    if (n == 15) {
        return pc_;
    }
    return n == 16 ? cpsr() : reg(kRegisterIds[n & 15]);
}

void Runner::set_core_register(unsigned n, std::uint32_t value)
{
    if (n == 15) {
        pc_ = value;
    } else {
        uc_reg_write(uc_, n == 16 ? UC_ARM_REG_CPSR : kRegisterIds[n & 15], &value);
    }
}

// A guest error is reported once; a caller that wants to see what the firmware does next may
// run on. The end of main holds.
std::optional<Runner::Stop> Runner::ended_stop()
{
    if (guest_error_) {
        guest_error_ = false;
        return Stop::GuestError;
    }
    if (main_returned_) {
        return Stop::MainReturned;
    }
    return std::nullopt;
}

Runner::Stop Runner::step()
{
    sync_time();
    if (const auto stop = ended_stop()) {
        return *stop;
    }
    if (board_.clock.core_idle()) {
        // The core is stopped: its next instruction is the interrupt that wakes it.
        if (const auto next = board_.scheduler.next_event()) {
            board_.advance_to(*next);
        }
        base_time_ = board_.now();
        base_instructions_ = instructions_;
        scheduler_seen_ = ~0ULL;
        take_exceptions();
        return Stop::Stepped;
    }
    const std::uint64_t before = instructions_;
    stepping_ = true;
    threshold_ = 0;
    idle_armed_ = false;
    // A block seen for the first time is decoded and run anew: the instruction may take a few tries.
    for (int attempt = 0; attempt < 4 && instructions_ == before && !guest_error_ && !main_returned_; ++attempt) {
        check_lines_ = false;
        stop_at_ = instructions_ + 2;
        scheduler_seen_ = board_.scheduler.version();
        const uc_err err = uc_emu_start(uc_, pc_, 0xFFFFFFFFULL, 0, 1);
        if (err == UC_ERR_INSN_INVALID) {
            std::uint32_t at = 0;
            uc_reg_read(uc_, UC_ARM_REG_PC, &at);
            raise_core_exception(at, "undefined instruction", kModeUnd, kVectorUndef);
        } else if (err != UC_ERR_OK) {
            std::uint32_t at = 0;
            uc_reg_read(uc_, UC_ARM_REG_PC, &at);
            if (!guest_error_) {
                board_.errors.report_at(at, at, std::string("the core stopped: ") + uc_strerror(err));
            }
        }
        pc_ = reg(UC_ARM_REG_PC);
    }
    stepping_ = false;
    watch_pending_ = false;
    sync_time();
    if (guest_error_) {
        guest_error_ = false;
        return Stop::GuestError;
    }
    fix_pc_store();
    if (restore_pending_) {
        restore_pending_ = false;
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &restore_cpsr_);
    }
    take_exceptions();
    return Stop::Stepped;
}

void Runner::on_breakpoint(std::uint32_t address)
{
    if (stepping_) {
        return;  // the one instruction asked for runs
    }
    debug_stop_ = Stop::Breakpoint;
    leave_block_at(address, address);
}

void Runner::on_traced(std::uint32_t address)
{
    if (watch_pending_) {
        watch_pending_ = false;
        debug_stop_ = Stop::Watchpoint;
        leave_block_at(address, address);
    }
}

void Runner::on_watched(std::uint32_t address, std::uint32_t size, bool write)
{
    for (const Watchpoint &w : watchpoints_) {
        const bool kind = w.kind == Watch::Access || (w.kind == Watch::Write) == write;
        if (kind && address < w.address + w.length && w.address < address + size) {
            watch_hit_ = WatchHit{std::max(address, w.address), w.kind};
            watch_pending_ = !stepping_;
            if (watch_pending_) {
                threshold_ = 0;  // an access that ends its block stops the run before the next
            }
            return;
        }
    }
}

void Runner::add_breakpoint(std::uint32_t address)
{
    for (const Breakpoint &b : breakpoints_) {
        if (b.address == address) {
            return;
        }
    }
    uc_hook handle = 0;
    check(uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(RunnerHooks::breakpoint), this, address,
                      address),
          "breakpoint hook");
    breakpoints_.push_back({address, handle});
    check(uc_ctl_remove_cache(uc_, address, address + 4), "drop translations");
}

bool Runner::remove_breakpoint(std::uint32_t address)
{
    const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                 [&](const Breakpoint &b) { return b.address == address; });
    if (it == breakpoints_.end()) {
        return false;
    }
    uc_hook_del(uc_, it->handle);
    breakpoints_.erase(it);
    check(uc_ctl_remove_cache(uc_, address, address + 4), "drop translations");
    return true;
}

// While a watchpoint is set, a hook on every instruction stops the run right after the access.
void Runner::update_trace_hook()
{
    if (!watchpoints_.empty() && !trace_hook_) {
        uc_hook handle = 0;
        check(uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(RunnerHooks::traced), this, 1, 0),
              "trace hook");
        trace_hook_ = handle;
        check(uc_ctl_flush_tb(uc_), "drop translations");
    } else if (watchpoints_.empty() && trace_hook_) {
        uc_hook_del(uc_, *trace_hook_);
        trace_hook_.reset();
        check(uc_ctl_flush_tb(uc_), "drop translations");
    }
}

void Runner::add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind)
{
    length = std::max<std::uint32_t>(length, 1);
    const int type = kind == Watch::Write ? UC_HOOK_MEM_WRITE
                     : kind == Watch::Read ? UC_HOOK_MEM_READ
                                           : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    uc_hook handle = 0;
    // From the word that holds the first byte: a wider access that covers the bytes starts there.
    check(uc_hook_add(uc_, &handle, type, reinterpret_cast<void *>(RunnerHooks::watched), this, address & ~3U,
                      address + length - 1),
          "watchpoint hook");
    watchpoints_.push_back({address, length, kind, handle});
    update_trace_hook();
}

bool Runner::remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind)
{
    length = std::max<std::uint32_t>(length, 1);
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint &w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it == watchpoints_.end()) {
        return false;
    }
    uc_hook_del(uc_, it->handle);
    watchpoints_.erase(it);
    update_trace_hook();
    return true;
}

void Runner::clear_debug_points()
{
    while (!breakpoints_.empty()) {
        remove_breakpoint(breakpoints_.back().address);
    }
    while (!watchpoints_.empty()) {
        const Watchpoint w = watchpoints_.back();
        remove_watchpoint(w.address, w.length, w.kind);
    }
    watch_hit_.reset();
    watch_pending_ = false;
    debug_stop_.reset();
}

bool Runner::debug_read(std::uint32_t address, std::uint8_t *out, std::uint32_t length) const
{
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + i;
        if (const std::uint8_t *p = code_at(board_, at, 1)) {
            out[i] = *p;
        } else if (const auto word = board_.bus.peek(at)) {
            out[i] = static_cast<std::uint8_t>(*word >> (8 * (at & 3)));
        } else {
            return false;
        }
    }
    return true;
}

bool Runner::debug_write(std::uint32_t address, const std::uint8_t *data, std::uint32_t length)
{
    bool code_changed = false;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + i;
        if (std::uint8_t *p = at >= Board::kRamBase ? board_.ram_at(at, 1)
                              : at < Board::kRomSize ? board_.rom.data() + at
                                                      : nullptr) {
            *p = data[i];
            code_changed = true;
        } else if (board_.bus.peek(at)) {
            // A register takes the bytes written to it as one access of their size, when aligned.
            const std::uint32_t left = length - i;
            const unsigned size = (at & 3) == 0 && left >= 4 ? 4 : (at & 1) == 0 && left >= 2 ? 2 : 1;
            std::uint32_t value = 0;
            std::memcpy(&value, data + i, size);
            board_.bus.write(at, value, size);
            i += size - 1;
        } else {
            return false;
        }
    }
    if (code_changed) {
        check(uc_ctl_remove_cache(uc_, address, address + length), "drop translations");
        forget_decoded();
    }
    return true;
}

void Runner::enter_exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t return_address, bool mask_fiq)
{
    const std::uint32_t old = cpsr();
    const std::uint32_t next = (old & ~(kModeMask | kThumb)) | mode | kIrqDisable | (mask_fiq ? kFiqDisable : 0);
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &next);  // banks r13 and r14 of the new mode
    uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
    uc_reg_write(uc_, UC_ARM_REG_LR, &return_address);
    pc_ = vector;
    board_.cpu_taps.mode.set_at(instruction_time(), mode);
}

// Takes a pending FIQ or IRQ if the core lets it in. True when one was taken.
bool Runner::take_exceptions()
{
    const std::optional<InterruptEntry> entry = take_interrupt(board_, cpsr());
    if (!entry) {
        return false;
    }
    enter_exception(entry->fiq ? kModeFiq : kModeIrq, entry->vector, pc_ + 4, entry->fiq);
    ++irqs_taken_;
    if (entry->source >= 0) {
        ++irqs_by_source_[entry->source];
    }
    return true;
}

Runner::Stop Runner::run_until(Time until)
{
    while (true) {
        sync_time();
        if (const auto stop = ended_stop()) {
            return *stop;
        }
        if (stop_requested_) {
            stop_requested_ = false;
            return Stop::Requested;
        }
        if (watch_pending_) {
            // The access ended the slice before the next instruction could stop the run.
            watch_pending_ = false;
            debug_stop_ = Stop::Watchpoint;
        }
        if (debug_stop_) {
            const Stop stop = *debug_stop_;
            debug_stop_.reset();
            return stop;
        }
        if (board_.now() >= until) {
            return Stop::TimeReached;
        }
        check_lines_ = false;
        fix_pc_store();
        if (restore_pending_) {
            restore_pending_ = false;
            uc_reg_write(uc_, UC_ARM_REG_CPSR, &restore_cpsr_);
            board_.cpu_taps.mode.set_at(instruction_time(), restore_cpsr_ & kModeMask);
        }
        take_exceptions();
        const auto next = board_.scheduler.next_event();
        const Time slice_end = next ? std::min(*next, until) : until;

        if (board_.clock.core_idle()) {
            // The core is stopped: nothing runs until the next device event.
            board_.advance_to(slice_end);
            base_time_ = board_.now();
            base_instructions_ = instructions_;
            scheduler_seen_ = ~0ULL;
            continue;
        }

        stop_at_ = std::max(instructions_until(slice_end), instructions_ + 1);
        scheduler_seen_ = board_.scheduler.version();
        idle_armed_ = false;  // the host may have changed memory or devices between slices
        update_threshold();
        const uc_err err = uc_emu_start(uc_, pc_, 0xFFFFFFFFULL, 0, 0);
        if (err == UC_ERR_INSN_INVALID) {
            std::uint32_t at = 0;
            uc_reg_read(uc_, UC_ARM_REG_PC, &at);
            raise_core_exception(at, "undefined instruction", kModeUnd, kVectorUndef);
        } else if (err != UC_ERR_OK) {
            if (!guest_error_) {
                std::uint32_t at = 0;
                uc_reg_read(uc_, UC_ARM_REG_PC, &at);
                board_.errors.report_at(at, at, std::string("the core stopped: ") + uc_strerror(err));
            }
            return Stop::GuestError;
        }
    }
}

}  // namespace kivo
