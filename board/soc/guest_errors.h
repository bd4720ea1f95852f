#pragma once
// What the firmware did that the chip or the board would not accept: an access where no register
// or memory is, a write outside the memory the image may write, an undefined instruction. Each one
// is kept with the address, the address of the instruction and the virtual time, and reported.
// Apart from those, what the firmware uses of the chip that the board does not model is kept as
// "unimplemented": the chip would do something there, the model does not, and the run goes on.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/soc/saved_state.h"
#include "board/soc/time.h"

namespace kivo {

struct GuestError {
    Time when;
    std::uint32_t address;
    // The instruction, or for a device access the start of the basic block that holds it (the
    // core reports the program counter to the block).
    std::uint32_t pc;
    std::string what;

    std::string describe() const;
};

class GuestErrors {
public:
    // Where the instruction that is running lies; the CPU runner provides it.
    void set_pc_source(std::function<std::uint32_t()> source) { pc_source_ = std::move(source); }
    void set_clock(std::function<Time()> clock) { clock_ = std::move(clock); }
    // Called on every new error (the runner stops the CPU, kivo-sim prints it).
    void set_listener(std::function<void(const GuestError &)> listener) { listener_ = std::move(listener); }

    void report(std::uint32_t address, std::string what);
    void report_at(std::uint32_t address, std::uint32_t pc, std::string what);

    bool any() const { return !errors_.empty(); }
    // The first errors reported, up to kKept of them.
    const std::vector<GuestError> &all() const { return errors_; }
    // Errors reported beyond the kept ones: counted, passed to the listener, not kept.
    std::size_t dropped() const { return dropped_; }
    // Every error reported since the last clear, kept or not.
    std::size_t count() const { return errors_.size() + dropped_; }
    void clear()
    {
        errors_.clear();
        dropped_ = 0;
    }
    // What has been reported, to put back on a board brought to the moment after it by other
    // means than running into it (a debugger's way back to the present).
    struct Reported {
        std::vector<GuestError> errors;
        std::size_t dropped = 0;
    };
    Reported reported() const { return {errors_, dropped_}; }
    void put_back(Reported r)
    {
        errors_ = std::move(r.errors);
        dropped_ = r.dropped;
    }

    // A feature of the chip the firmware uses that the model lacks; each text is kept once.
    void report_unimplemented(std::uint32_t address, std::string what);
    const std::vector<GuestError> &unimplemented() const { return unimplemented_; }

    // The features already told (the errors stop a run, so a board that has any is not saved).
    void save(StateWriter &w) const;
    // Those features again, and no errors.
    void restore(StateReader &r);

    static constexpr std::size_t kKept = 1000;

private:
    std::vector<GuestError> errors_;
    std::size_t dropped_ = 0;
    std::vector<GuestError> unimplemented_;
    std::function<std::uint32_t()> pc_source_;
    std::function<Time()> clock_;
    std::function<void(const GuestError &)> listener_;
};

}  // namespace kivo
