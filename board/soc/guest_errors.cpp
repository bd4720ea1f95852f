/*
 * Collects what the firmware did wrong, stamped with time and code address, and separately the
 * chip features it used that the model lacks. Errors go to the listener and into a list of limited
 * length, with the surplus counted; features are kept once per text and are the only part saved.
 * The time and code address are 0 until their sources are set.
 */
#include "board/soc/guest_errors.h"

#include <cstdio>

namespace kivo {

std::string GuestError::describe() const
{
    char head[96];
    std::snprintf(head, sizeof head, "guest error at address 0x%08x (code at 0x%08x, %.6f s): ",
                  address, pc, static_cast<double>(when) / static_cast<double>(kSecond));
    return head + what;
}

void GuestErrors::report(std::uint32_t address, std::string what)
{
    report_at(address, pc_source_ ? pc_source_() : 0, std::move(what));
}

void GuestErrors::report_at(std::uint32_t address, std::uint32_t pc, std::string what)
{
    GuestError error{clock_ ? clock_() : 0, address, pc, std::move(what)};
    // The listener comes before the move below, which empties `error`, and also hears of errors
    // that are not kept.
    if (listener_) {
        listener_(error);
    }
    // A firmware stuck in a faulty loop would otherwise fill the memory.
    if (errors_.size() < kKept) {
        errors_.push_back(std::move(error));
    } else {
        ++dropped_;
    }
}

void GuestErrors::report_unimplemented(std::uint32_t address, std::string what)
{
    for (const GuestError &e : unimplemented_) {
        // Only the text is compared, so the entry keeps the address and time of the first use.
        if (e.what == what) {
            return;
        }
    }
    // A firmware stuck in a loop reports the same few features: the list stays short.
    if (unimplemented_.size() < kKept) {
        unimplemented_.push_back({clock_ ? clock_() : 0, address, pc_source_ ? pc_source_() : 0, std::move(what)});
    }
}

void GuestErrors::save(StateWriter &w) const
{
    w.u32(static_cast<std::uint32_t>(unimplemented_.size()));
    for (const GuestError &e : unimplemented_) {
        w.u64(e.when);
        w.u32(e.address);
        w.u32(e.pc);
        w.text(e.what);
    }
}

void GuestErrors::restore(StateReader &r)
{
    // clear() empties the errors only; the old features are replaced by the resize and the loop.
    clear();
    unimplemented_.resize(r.count(kKept));
    for (GuestError &e : unimplemented_) {
        e.when = r.u64();
        e.address = r.u32();
        e.pc = r.u32();
        e.what = r.text(4096);
    }
}

}  // namespace kivo
