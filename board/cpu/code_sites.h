#pragma once
// The instructions that access the board's devices, and how the code view hands them over so that
// each device access happens at its own instruction's time.
//
// The engine counts ticks a block at a time and publishes them when a block ends: a callback in
// the middle of a block sees the time at which that block began. An instruction that accesses a
// device therefore begins a block of its own:
//   - In ARM state it moves to a trampoline, in address space where the board has nothing, and
//     the code view shows a branch to it in its place. A trampoline is
//         cdp p7, <slot>      a marker: the engine calls the runner with the slot
//         <the instruction>
//         <the instructions after it, up to the first branch or anything that is not plain
//          register work (a transfer, a trap, a pc read or write, a breakpoint)>
//         b <the first instruction not copied>
//     The marker tells the runner that the device accesses which follow in the same block are
//     that instruction's, made at the time the block began. The branches the runner adds and the
//     marker take no ticks, the instructions their own, so the count is what it was without the
//     trampoline. A branch copied from the code is aimed anew; one back to the site comes to the
//     trampoline itself, so that a loop polling a register is one block, as it was.
//   - In Thumb state (whose branches do not reach that far), and in ARM code too far from the
//     trampolines (the boot program in ROM), it is shown as a trap: the run ends just before it,
//     with exact ticks, and the runner carries it out.
// Which instructions access devices is learnt by running them. A load or store whose base is not
// sp or pc is shown as a trap the first time; the runner carries it out and sees where it went.
// Gone to a device, it becomes a device site; gone anywhere else, it is shown as it is from then
// on. A load or store that later reaches a device from a site shown as it is (a pointer that
// changed, a base that is sp) is taken over by the runner at that access and becomes a device site
// as well.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "board/soc/saved_state.h"

namespace kivo {

class CodeSites {
public:
    static constexpr std::uint32_t kTrampolineBase = 0x0D000000;
    static constexpr std::uint32_t kSlotWords = 16;
    static constexpr std::uint32_t kSlotBytes = 4 * kSlotWords;
    static constexpr std::uint32_t kMaxSlots = 1U << 16;
    // The marker: a data operation of a coprocessor the board does not have (the code view keeps
    // the firmware's own coprocessor instructions from the engine, which calls the host for this
    // one), its register fields holding the slot. It takes no tick and touches no register.
    static constexpr unsigned kMarkerCoprocessor = 7;
    static constexpr std::uint32_t marker_word(std::uint32_t slot)
    {
        return 0xEE000000 | (kMarkerCoprocessor << 8) | ((slot & 0xF) << 20) | ((slot >> 4 & 0xF) << 16) |
               ((slot >> 8 & 0xF) << 12) | (slot >> 12 & 0xF);
    }
    // The slot a marker's fields (as the engine decodes them) hold.
    static constexpr std::uint32_t marker_slot(unsigned opc1, unsigned crn, unsigned crd, unsigned crm)
    {
        return (opc1 & 0xF) | (crn & 0xF) << 4 | (crd & 0xF) << 8 | (crm & 0xF) << 12;
    }
    std::uint32_t slot_site(std::uint32_t slot) const { return slot_site_[slot]; }
    // A site whose condition failed this many times before it made an access is taken as it is.
    static constexpr unsigned kTries = 4;

    // Whether an instruction is a load or store that may reach a device: its base is neither sp
    // nor pc (the stack and literal pools are memory). While memory is watched, sp-based ones too:
    // a debugger may watch a local variable.
    bool candidate(std::uint32_t insn, bool thumb) const;
    // Memory watched by a debugger needs its accesses at their own time, as devices do: every
    // transfer is learnt anew (the sites known to reach memory only are forgotten).
    void watch_memory(bool on);

    // The ARM code as the trampolines copy it: the word at an address, and whether the code view
    // shows it as it is there (no trap, breakpoint or branch to a trampoline).
    struct CodeWord {
        std::uint32_t word;
        bool as_is;
    };
    using CodeReader = std::function<CodeWord(std::uint32_t)>;
    explicit CodeSites(CodeReader reader) : read_(std::move(reader)) {}

    enum class View {
        AsIs,    // the instruction itself
        Trap,    // a trap: the runner carries it out
        Branch,  // a branch to its trampoline (branch_word)
    };
    // What the code view shows in place of the instruction `insn` at `address`.
    View view(std::uint32_t address, std::uint32_t insn, bool thumb) const;
    std::uint32_t branch_word(std::uint32_t address) const;

    // A place in the trampolines: the site it stands for and which of the slot's words it is
    // (0 the marker, 1 the instruction, then the copied ones and the branch back).
    struct Place {
        std::uint32_t site;
        unsigned part;
    };
    bool in_trampolines(std::uint32_t address) const { return address - kTrampolineBase < kMaxSlots * kSlotBytes; }
    std::optional<Place> place(std::uint32_t address) const;
    // The word at a trampoline address; nothing where no slot is.
    std::optional<std::uint32_t> trampoline_word(std::uint32_t address) const;
    // The bytes the trampolines take so far, from kTrampolineBase.
    std::uint32_t trampoline_bytes() const { return static_cast<std::uint32_t>(slot_site_.size()) * kSlotBytes; }
    // The address the core is at, as the firmware and a debugger are to see it: a place in a
    // trampoline is its site (the instruction not yet made) or the instruction after it.
    std::uint32_t visible_pc(std::uint32_t pc) const;
    // The ticks of the word `shown` at `address`, where an instruction takes `ticks`.
    std::uint64_t ticks(bool thumb, std::uint32_t address, std::uint32_t shown, std::uint64_t ticks) const;

    // What the runner saw when it carried out a site shown as a trap, or took an access over:
    // whether the instruction made an access, and whether one went to a device. True when the
    // code view changes there.
    bool learn(std::uint32_t address, bool thumb, bool accessed, bool device);

    std::size_t device_sites() const { return device_sites_; }
    void clear();

    // What has been learnt, for a snapshot: where a site is shown as a trap, as it is or through
    // its trampoline decides where the engine's blocks end, and so where an interrupt is taken.
    // Restored sites keep their trampoline slots; the watching of memory is the runner's to set.
    void save(StateWriter &w) const;
    void restore(StateReader &r);

private:
    enum class Kind : std::uint8_t { Unknown, Plain, Device };
    struct Site {
        Kind kind = Kind::Unknown;
        std::uint8_t tries = 0;
        std::optional<std::uint32_t> slot;
    };
    // A slot's words, and how many instructions after the site's it copies.
    struct Layout {
        std::array<std::uint32_t, kSlotWords> words;
        unsigned copied;
    };
    static std::uint32_t key(std::uint32_t address, bool thumb) { return address | (thumb ? 1U : 0U); }
    static bool reaches(std::uint32_t from, std::uint32_t to);
    Layout layout(std::uint32_t slot) const;

    CodeReader read_;

    std::unordered_map<std::uint32_t, Site> sites_;
    std::vector<std::uint32_t> slot_site_;  // the site each trampoline slot stands for
    std::size_t device_sites_ = 0;
    bool watching_ = false;
};

}  // namespace kivo
