// The whole board's state for a snapshot, and back.

#include <algorithm>
#include <cstring>

#include "board/board.h"

namespace kivo {

namespace {

// Writes the board to a snapshot as a series of named parts and reads them back in the same order,
// with RAM and ROM last and only on request. Memory is kept sparse: the number of each page that
// is not all zeros, followed by its contents. Both directions end with a check on the scheduler:
// saving refuses a pending event that no part has claimed, and restoring compares what is pending
// with the list the scheduler part returned.
constexpr std::size_t kPage = 4096;

// The pages that hold anything but zeros: an image uses a few dozen of RAM's 2048.
void save_memory(StateWriter &w, const ZeroedMemory &memory)
{
    std::vector<std::uint32_t> used;
    // The memory's size has to be a multiple of kPage, since each step examines a full page from
    // `at`.
    for (std::size_t at = 0; at < memory.size(); at += kPage) {
        if (!all_zero(memory.data() + at, kPage)) {
            used.push_back(static_cast<std::uint32_t>(at / kPage));
        }
    }
    // The reader needs the count before the pages, hence a first pass that only collects numbers.
    w.u32(static_cast<std::uint32_t>(used.size()));
    for (const std::uint32_t page : used) {
        w.u32(page);
        w.bytes(memory.data() + std::size_t{page} * kPage, kPage);
    }
}

void restore_memory(StateReader &r, ZeroedMemory &memory)
{
    const std::size_t pages = memory.size() / kPage;
    // All-zero pages are absent from the snapshot, so the old contents must go before the listed
    // pages are laid in.
    memory.clear();
    std::uint32_t last = 0;
    for (std::size_t n = r.count(pages); n > 0; --n) {
        const std::uint32_t page = r.below(static_cast<std::uint32_t>(pages));
        if (page < last) {
            r.fail("memory pages out of order");
        }
        // One past the page just read, so a repeat fails as well as a step back: after page 3 this
        // is 4, and a second 3 is below it.
        last = page + 1;
        r.bytes(memory.data() + std::size_t{page} * kPage, kPage);
    }
}

}  // namespace

void Board::save(StateWriter &w, bool memory) const
{
    if (errors.any()) {
        throw SnapshotError("the board has stopped at a guest error (" + errors.all().front().describe() + ")");
    }
    w.part("scheduler", [&] { scheduler.save(w); });
    for (const Device *d : devices()) {
        w.part(d->name().c_str(), [&] { d->save(w); });
    }
    for (const auto &d : storage_) {
        w.part(d->name().c_str(), [&] { d->save(w); });
    }
    w.part("push buttons", [&] { buttons.save(w); });
    w.part("LEDs", [&] { leds.save(w); });
    w.part("features not modelled", [&] { errors.save(w); });
    if (memory) {
        w.part("RAM", [&] { save_memory(w, ram); });
        w.part("ROM", [&] { save_memory(w, rom); });
    }
    // Done after the last part, because the parts claim their events while they are written.
    std::vector<std::uint64_t> claimed = w.claimed();
    std::sort(claimed.begin(), claimed.end());
    for (const Scheduler::Saved &e : scheduler.pending()) {
        if (!std::binary_search(claimed.begin(), claimed.end(), e.id)) {
            throw SnapshotError("something off the board has an event pending (a speed index being set from the "
                                "page?); save once it is done");
        }
    }
}

void Board::restore(StateReader &r, bool memory)
{
    std::vector<Scheduler::Saved> expected;
    // The list is kept until the end because the parts that follow put the events back.
    r.part("scheduler", [&](StateReader &p) { expected = scheduler.restore(p); });
    for (Device *d : devices()) {
        r.part(d->name().c_str(), [&](StateReader &p) { d->restore(p); });
    }
    for (const auto &d : storage_) {
        r.part(d->name().c_str(), [&](StateReader &p) { d->restore(p); });
    }
    r.part("push buttons", [&](StateReader &p) { buttons.restore(p); });
    r.part("LEDs", [&](StateReader &p) { leds.restore(p); });
    r.part("features not modelled", [&](StateReader &p) { errors.restore(p); });
    if (memory) {
        r.part("RAM", [&](StateReader &p) { restore_memory(p, ram); });
        r.part("ROM", [&](StateReader &p) { restore_memory(p, rom); });
    }
    // Every event pending came back, but the LCD's frame pulse, which waits for a trace.
    const auto waiting = lcd.restored_frame_event();
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [&](const Scheduler::Saved &e) { return waiting && e.id == *waiting; }),
                   expected.end());
    if (scheduler.pending() != expected) {
        r.fail("the events pending are not those the devices hold");
    }
}

}  // namespace kivo
