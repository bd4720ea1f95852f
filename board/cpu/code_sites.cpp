#include "board/cpu/code_sites.h"

#include <algorithm>

#include "board/cpu/arm_decode.h"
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

// Whether an ARM instruction may be copied into a trampoline after its site: a branch (not BL),
// or register work that neither reads nor writes pc.
constexpr bool copyable(std::uint32_t insn)
{
    if ((insn >> 28) == 0xF) {
        return false;
    }
    if ((insn & 0x0F000000) == 0x0A000000) {
        return true;  // b, bcc
    }
    if ((insn & 0x0C000000) != 0 || transfer_base(insn, false) || arm_special(insn) != ArmSpecial::None) {
        return false;
    }
    const auto reg = [insn](unsigned at) { return (insn >> at) & 0xF; };
    const bool multiply = (insn & 0x0FC000F0) == 0x00000090 || (insn & 0x0F8000F0) == 0x00800090;
    if (multiply) {
        return reg(16) != 15 && reg(12) != 15 && reg(8) != 15 && reg(0) != 15;
    }
    if ((insn & 0x02000090) == 0x00000090 || (insn & 0x01900000) == 0x01000000) {
        return false;  // the rest of the multiply and transfer space; mrs, msr, bx
    }
    if (reg(16) == 15 || reg(12) == 15) {
        return false;
    }
    const bool immediate = (insn & 0x02000000) != 0;
    return immediate || (reg(0) != 15 && ((insn & 0x10) == 0 || reg(8) != 15));
}

static_assert(copyable(0xE3130080) && copyable(0x0AFFFFFC) && copyable(0xE0832002) && copyable(0xE0010291));
static_assert(!copyable(0xEBFFFFFC) && !copyable(0xE12FFF1E) && !copyable(0xE1A0F00E) && !copyable(0xE08F3002));
static_assert(!copyable(0xE5932000) && !copyable(0xE10F0000) && !copyable(0xE321F053) && !copyable(0xE1A0300F));

static_assert(transfer_base(0xE5932000, false) == 3U && transfer_base(0xE59F2004, false) == 15U);  // ldr r2, [r3]; ldr r2, [pc, #4]
static_assert(transfer_base(0xE1D320B0, false) == 3U && transfer_base(0xE1032092, false) == 3U);   // ldrh; swp
static_assert(transfer_base(0xE92D4010, false) == 13U && !transfer_base(0xE0832002, false));       // push; add
static_assert(!transfer_base(0xE0010291, false) && !transfer_base(0xE7F000F0, false));            // mul; undefined
static_assert(transfer_base(0x6808, true) == 1U && transfer_base(0x4A01, true) == 15U);            // ldr r0, [r1]; ldr r2, [pc, #4]
static_assert(transfer_base(0x9801, true) == 13U && transfer_base(0xC90C, true) == 1U && !transfer_base(0x1C40, true));
static_assert(movable(0xE5832000) && !movable(0xE593F000) && !movable(0xE793200F) && movable(0xE8930006));
static_assert(!movable(0xE8938006) && movable(0xE1C320B0) && !movable(0xE59F2004));

// A marker's fields as a CDP has them: opc1 at 20, CRn at 16, CRd at 12, the coprocessor at 8,
// opc2 at 5 (0), CRm at 0.
constexpr std::uint32_t marker_fields_slot(std::uint32_t w)
{
    return CodeSites::marker_slot(w >> 20 & 0xF, w >> 16 & 0xF, w >> 12 & 0xF, w & 0xF);
}
static_assert(marker_fields_slot(CodeSites::marker_word(0)) == 0 && marker_fields_slot(CodeSites::marker_word(0x1234)) == 0x1234);
static_assert(marker_fields_slot(CodeSites::marker_word(CodeSites::kMaxSlots - 1)) == CodeSites::kMaxSlots - 1);
static_assert((CodeSites::marker_word(0xABCD) & 0x0F000F10) == 0x0E000700);  // cdp p7, opc2 0

}  // namespace

bool CodeSites::candidate(std::uint32_t insn, bool thumb) const
{
    const auto base = transfer_base(insn, thumb);
    return base && *base != 15 && (*base != 13 || watching_);
}

void CodeSites::watch_memory(bool on)
{
    if (on && !watching_) {
        for (auto &[address, site] : sites_) {
            if (site.kind == Kind::Plain) {
                site = Site{};
            }
        }
    }
    watching_ = on;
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

// A slot: the marker, the site's instruction, the instructions after it that may be copied, and a
// branch back to the first one that was not (unless a copied branch always leaves).
CodeSites::Layout CodeSites::layout(std::uint32_t slot) const
{
    const std::uint32_t site = slot_site_[slot];
    const std::uint32_t base = kTrampolineBase + slot * kSlotBytes;
    Layout out{};
    out.words.fill(ArmEngine::kArmTrap);  // never reached
    out.words[0] = marker_word(slot);
    out.words[1] = read_(site).word;
    std::uint32_t from = site + 4;
    unsigned k = 2;
    // A store may let an interrupt in, to be taken before the next instruction: nothing follows
    // it in its block. (Swaps store too; every load has the L bit.)
    const std::uint32_t insn = out.words[1];
    const bool swap = (insn & 0x0FB00FF0) == 0x01000090;
    const unsigned room = swap || (insn & (1U << 20)) == 0 ? 0 : kSlotWords - 1;
    for (; k < room; ++k, from += 4) {
        const CodeWord code = read_(from);
        if (!code.as_is || !copyable(code.word)) {
            break;
        }
        std::uint32_t word = code.word;
        const bool branch = (word & 0x0F000000) == 0x0A000000;
        if (branch) {
            const std::uint32_t offset = (word & 0xFFFFFF) << 2;
            std::uint32_t target = from + 8 + (offset & 0x2000000 ? offset | 0xFC000000 : offset);
            target = target == site ? base : target;
            const std::uint32_t at = base + 4 * k;
            if (!reaches(at, target)) {
                break;
            }
            word = (word & 0xFF000000) | (((target - (at + 8)) >> 2) & 0xFFFFFF);
        }
        out.words[k] = word;
        ++out.copied;
        if (branch) {
            if ((word >> 28) == 0xE) {
                return out;  // no way on past it
            }
            from += 4;
            ++k;
            break;
        }
    }
    out.words[k] = kBranch | (((from - (base + 4 * k + 8)) >> 2) & 0xFFFFFF);
    return out;
}

std::optional<std::uint32_t> CodeSites::trampoline_word(std::uint32_t address) const
{
    const auto at = place(address);
    if (!at) {
        return std::nullopt;
    }
    return layout((address - kTrampolineBase) / kSlotBytes).words[at->part];
}

std::uint32_t CodeSites::visible_pc(std::uint32_t pc) const
{
    const auto at = place(pc);
    if (!at) {
        return pc;
    }
    if (at->part == 0) {
        return at->site;
    }
    const unsigned copied = layout((pc - kTrampolineBase) / kSlotBytes).copied;
    return at->site + 4 * std::min(at->part - 1, copied + 1);
}

std::uint64_t CodeSites::ticks(bool thumb, std::uint32_t address, std::uint32_t shown, std::uint64_t ticks) const
{
    if (thumb) {
        return ticks;
    }
    if (const auto at = place(address)) {
        // The marker and the branch back take none.
        const unsigned copied = layout((address - kTrampolineBase) / kSlotBytes).copied;
        return at->part >= 1 && at->part <= 1 + copied ? ticks : 0;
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

void CodeSites::save(StateWriter &w) const
{
    std::vector<std::pair<std::uint32_t, Site>> sites(sites_.begin(), sites_.end());
    std::sort(sites.begin(), sites.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    w.u32(static_cast<std::uint32_t>(sites.size()));
    for (const auto &[key, site] : sites) {
        w.u32(key);
        w.u8(static_cast<std::uint8_t>(site.kind));
        w.u8(site.tries);
        w.flag(site.slot.has_value());
        w.u32(site.slot.value_or(0));
    }
    w.u32(static_cast<std::uint32_t>(slot_site_.size()));
    for (const std::uint32_t site : slot_site_) {
        w.u32(site);
    }
}

void CodeSites::restore(StateReader &r)
{
    // One site an instruction: no more than the address space has words.
    constexpr std::size_t kMostSites = 1 << 24;
    clear();
    for (std::size_t n = r.count(kMostSites); n > 0; --n) {
        const std::uint32_t at = r.u32();
        Site site;
        const std::uint8_t kind = r.u8();
        if (kind > static_cast<std::uint8_t>(Kind::Device)) {
            r.fail("a code site of an unknown kind");
        }
        site.kind = static_cast<Kind>(kind);
        site.tries = r.u8();
        const bool has_slot = r.flag();
        const std::uint32_t slot = r.u32();
        if (has_slot) {
            site.slot = slot;
        }
        device_sites_ += site.kind == Kind::Device ? 1 : 0;
        sites_.emplace(at, site);
    }
    slot_site_.resize(r.count(kMaxSlots));
    for (std::uint32_t &site : slot_site_) {
        site = r.u32();
    }
    // Each trampoline stands for the ARM device site that holds its slot.
    for (const auto &[at, site] : sites_) {
        if (site.slot && (*site.slot >= slot_site_.size() || slot_site_[*site.slot] != at || site.kind != Kind::Device)) {
            r.fail("a trampoline slot that stands for another site");
        }
    }
}

void CodeSites::clear()
{
    sites_.clear();
    slot_site_.clear();
    device_sites_ = 0;
    watching_ = false;
}

}  // namespace kivo
