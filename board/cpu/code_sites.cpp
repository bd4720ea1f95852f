#include "board/cpu/code_sites.h"

#include "board/cpu/arm_engine.h"

namespace kivo {

namespace {

constexpr std::uint32_t kBranch = 0xEA000000;  // b, always

// The base register of a load or store, or nothing for other instructions.
constexpr std::optional<unsigned> transfer_base(std::uint32_t insn, bool thumb)
{
    if (thumb) {
        const std::uint32_t h = insn & 0xFFFF;
        if ((h & 0xF000) == 0x5000 || (h & 0xE000) == 0x6000 || (h & 0xF000) == 0x8000) {
            return (h >> 3) & 7;  // register and immediate offsets
        }
        if ((h & 0xF000) == 0xC000) {
            return (h >> 8) & 7;  // ldmia, stmia
        }
        if ((h & 0xF800) == 0x4800) {
            return 15U;  // ldr from the literal pool
        }
        if ((h & 0xF000) == 0x9000 || (h & 0xF600) == 0xB400) {
            return 13U;  // sp-relative, push, pop
        }
        return std::nullopt;
    }
    if ((insn >> 28) == 0xF) {
        return std::nullopt;
    }
    const bool single = (insn & 0x0C000000) == 0x04000000 && (insn & 0x02000010) != 0x02000010;
    const bool halfword = (insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0;
    const bool swap = (insn & 0x0FB00FF0) == 0x01000090;
    const bool block = (insn & 0x0E000000) == 0x08000000;
    if (single || halfword || swap || block) {
        return (insn >> 16) & 0xF;
    }
    return std::nullopt;
}

// Whether an ARM transfer does the same moved to another address: it reads no pc and writes none.
constexpr bool movable(std::uint32_t insn)
{
    const auto base = transfer_base(insn, false);
    if (!base || *base == 15) {
        return false;
    }
    if ((insn & 0x0E000000) == 0x08000000) {
        return (insn & 0x8000) == 0;
    }
    const bool register_offset = (insn & 0x0C000000) == 0x04000000 ? (insn & 0x02000000) != 0
                                                                    : (insn & 0x00400000) == 0;
    return ((insn >> 12) & 0xF) != 15 && !(register_offset && (insn & 0xF) == 15);
}

static_assert(transfer_base(0xE5932000, false) == 3U && transfer_base(0xE59F2004, false) == 15U);  // ldr r2, [r3]; ldr r2, [pc, #4]
static_assert(transfer_base(0xE1D320B0, false) == 3U && transfer_base(0xE1032092, false) == 3U);   // ldrh; swp
static_assert(transfer_base(0xE92D4010, false) == 13U && !transfer_base(0xE0832002, false));       // push; add
static_assert(!transfer_base(0xE0010291, false) && !transfer_base(0xE7F000F0, false));            // mul; undefined
static_assert(transfer_base(0x6808, true) == 1U && transfer_base(0x4A01, true) == 15U);            // ldr r0, [r1]; ldr r2, [pc, #4]
static_assert(transfer_base(0x9801, true) == 13U && transfer_base(0xC90C, true) == 1U && !transfer_base(0x1C40, true));
static_assert(movable(0xE5832000) && !movable(0xE593F000) && !movable(0xE793200F) && movable(0xE8930006));
static_assert(!movable(0xE8938006) && movable(0xE1C320B0) && !movable(0xE59F2004));

}  // namespace

bool CodeSites::candidate(std::uint32_t insn, bool thumb)
{
    const auto base = transfer_base(insn, thumb);
    return base && *base != 13 && *base != 15;
}

CodeSites::View CodeSites::view(std::uint32_t address, std::uint32_t insn, bool thumb) const
{
    const auto it = sites_.find(key(address, thumb));
    const Kind kind = it == sites_.end() ? Kind::Unknown : it->second.kind;
    if (kind == Kind::Device && transfer_base(insn, thumb)) {
        return !thumb && it->second.slot && movable(insn) ? View::Branch : View::Trap;
    }
    if (!candidate(insn, thumb)) {
        return View::AsIs;
    }
    return kind == Kind::Plain ? View::AsIs : View::Trap;
}

std::uint32_t CodeSites::branch_word(std::uint32_t address) const
{
    const auto it = sites_.find(key(address, false));
    const std::uint32_t slot = it != sites_.end() && it->second.slot ? *it->second.slot : 0;
    const std::uint32_t offset = kTrampolineBase + slot * kSlotBytes - (address + 8);
    return kBranch | ((offset >> 2) & 0xFFFFFF);
}

std::optional<CodeSites::Place> CodeSites::place(std::uint32_t address) const
{
    if (!in_trampolines(address)) {
        return std::nullopt;
    }
    const std::uint32_t slot = (address - kTrampolineBase) / kSlotBytes;
    if (slot >= slot_site_.size()) {
        return std::nullopt;
    }
    return Place{slot_site_[slot], (address % kSlotBytes) / 4};
}

std::optional<std::uint32_t> CodeSites::trampoline_word(std::uint32_t address, std::uint32_t site_insn) const
{
    const auto at = place(address);
    if (!at) {
        return std::nullopt;
    }
    switch (at->part) {
    case 0: return kMarker;
    case 1: return site_insn;
    case 2: return kBranch | (((at->site + 4 - (address + 8)) >> 2) & 0xFFFFFF);
    default: return ArmEngine::kArmTrap;  // never reached
    }
}

std::uint32_t CodeSites::visible_pc(std::uint32_t pc) const
{
    const auto at = place(pc);
    if (!at) {
        return pc;
    }
    return at->part < 2 ? at->site : at->site + 4;
}

std::uint64_t CodeSites::ticks(bool thumb, std::uint32_t address, std::uint32_t shown, std::uint64_t ticks) const
{
    if (thumb) {
        return ticks;
    }
    if (const auto at = place(address)) {
        return at->part == 1 ? ticks : 0;
    }
    if ((shown & 0xFF000000) == kBranch) {
        const auto it = sites_.find(key(address, false));
        if (it != sites_.end() && it->second.slot && shown == branch_word(address)) {
            return 0;  // the branch to the trampoline: the instruction's ticks are counted there
        }
    }
    return ticks;
}

bool CodeSites::reaches(std::uint32_t from, std::uint32_t to)
{
    const std::int64_t offset = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from) - 8;
    return offset >= -(std::int64_t{1} << 25) && offset < (std::int64_t{1} << 25);
}

bool CodeSites::learn(std::uint32_t address, bool thumb, bool accessed, bool device)
{
    Site &site = sites_[key(address, thumb)];
    if (device) {
        if (site.kind == Kind::Device) {
            return false;
        }
        site.kind = Kind::Device;
        ++device_sites_;
        const std::uint32_t next = kTrampolineBase + static_cast<std::uint32_t>(slot_site_.size()) * kSlotBytes;
        if (!thumb && slot_site_.size() < kMaxSlots && reaches(address, next)) {
            site.slot = static_cast<std::uint32_t>(slot_site_.size());
            slot_site_.push_back(address);
        }
        return true;
    }
    if (site.kind != Kind::Unknown) {
        return false;
    }
    if (accessed || ++site.tries >= kTries) {
        site.kind = Kind::Plain;
        return true;
    }
    return false;
}

void CodeSites::clear()
{
    sites_.clear();
    slot_site_.clear();
    device_sites_ = 0;
}

}  // namespace kivo
