#pragma once
// The run's recent past, kept so that a debugger can go back in it: whole-board snapshots taken
// every so often in virtual time, and a log of everything that reached the board from outside the
// core since the oldest of them, each at its point in the run (the tick count, the time and the
// pc): the interrupts the core took, whose points depend on where the engine's runs ended, and
// the inputs (keys, buttons, serial bytes, a debugger's writes). The board being deterministic,
// restoring a snapshot and replaying the log after it (Runner's replay) brings back any moment
// in between exactly.
//
// The snapshots hold RAM and ROM as 4 KB pages shared with the snapshot before wherever they
// have not changed since (a page is compared with the one before; the image's writes go straight
// into the engine's page table, which keeps no record of them). They live in a ring of bounded
// size: the oldest is dropped when the ring is full, with the log before the next one; a page is
// freed once no snapshot holds it.
//
// A moment of the run is its tick count and how many of the log's entries came before it: at one
// tick the core may take an interrupt, or an input may come, and the moments before and after
// differ. Going back, the core and the board are in the past and nothing may change them there
// (the session holds its inputs); going forward the log is replayed up to the moment history was
// left at, the present, from where the run goes on live.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "board/board.h"
#include "board/cpu/runner.h"

namespace kivo {

class History {
public:
    struct Setup {
        Time every = 10 * kSecond;                  // virtual time between two snapshots
        std::size_t memory = std::size_t{256} << 20;  // the most the snapshots and the log hold
    };

    // A moment: the runner's point (its instructions tell it, its cycles bound it as for
    // Runner::run_to) and how many of the log's entries have been applied.
    struct Moment {
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        std::uint64_t entries = 0;  // of the log, counted from the start of the history
        Time time = 0;
        std::uint32_t pc = 0;
    };
    // Where a step or a continue ended.
    enum class Outcome {
        Arrived,  // where it was to go, or at a debugger's stop on the way (`stop`)
        Start,    // the oldest moment kept: history goes back no further
        Present,  // the moment history was left at: the run goes on live from here
    };
    struct Result {
        Outcome outcome;
        Runner::Stop stop;
    };

    // For a board and its core with the image loaded.
    History(Board &board, Runner &runner, Setup setup);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Recording, at the present: begin() forgets everything kept and starts afresh with a
    // snapshot now (or at the next look, if the board cannot be saved now); end() forgets and
    // stops. Between two runs of the core.
    void begin();
    void end();
    bool recording() const { return recording_; }
    // At the session's look between two runs: a snapshot when `every` has passed since the last.
    void snapshot_if_due();
    // An input to the board (`apply` makes it), kept in the log at the present moment.
    void input(const std::function<void()> &apply);

    // Going back and forth, between two runs. Each throws ReplayError when the replay is not
    // where the run was: the board is then back at the present if a snapshot of it could be taken
    // (not once a guest error has stopped the run), and the history is forgotten.
    bool in_past() const { return in_past_; }
    // One instruction back: to the tick before, after what came at it.
    Result step_back();
    // Back to the last moment before this one at which a debugger's breakpoint or watchpoint
    // stopped the core (as the runner has them now), or to the start.
    Result continue_back();
    // In the past: one instruction forward, or on to the next debugger stop or the present.
    Result step_forward();
    Result continue_forward();
    // Back to the present (nothing if there already).
    void to_present();
    // Back to the last moment at or before `time` (the start, when the history begins after it),
    // from the present or the past, and from there the run goes on live: the log after that
    // moment and the snapshots taken after it are forgotten. Start at the start. Between two runs.
    Result back_to(Time time);

    Moment now() const;
    std::optional<Moment> oldest() const;
    std::size_t snapshots() const { return snapshots_.size(); }
    // Memory the snapshots, their pages and the log hold.
    std::size_t bytes() const;

private:
    static constexpr std::size_t kPage = 4096;
    // What an input's entry holds beyond the entry itself (its function's captures), as counted.
    static constexpr std::size_t kInputBytes = 64;
    struct Page {
        std::uint8_t bytes[kPage];
        std::size_t *held;
        Page(const std::uint8_t *from, std::size_t *counter);
        ~Page();
        Page(const Page &) = delete;
        Page &operator=(const Page &) = delete;
    };
    using PageRef = std::shared_ptr<const Page>;
    struct Snap {
        Moment at;
        std::uint64_t code_writes = 0;  // the runner's, when it was taken
        std::vector<std::uint8_t> state;                 // the board without its memory, and the core
        std::vector<std::pair<std::uint32_t, PageRef>> pages;  // those not all zero: RAM's, then ROM's
    };
    struct Entry {
        Runner::Point at;
        std::function<void()> input;  // none: the core took an interrupt
    };
    using StopTaken = std::function<bool(Runner::Stop)>;
    // The bytes a snapshot holds besides its pages: its state and its page list.
    static std::size_t state_held(const Snap &snap)
    {
        return snap.state.size() + snap.pages.size() * sizeof(std::pair<std::uint32_t, PageRef>);
    }

    // Runs a step or a continue; a ReplayError brings the board back to the present if it can,
    // forgets the history and goes on to the caller.
    template <typename F>
    Result guarded(F &&travel)
    {
        try {
            return travel();
        } catch (const ReplayError &) {
            abandon();
            throw;
        }
    }
    void abandon();
    Result back_one();
    Result back_to_stop();
    Result forward_one();
    Result forward_to_stop();

    std::optional<Snap> take();
    void keep(Snap snap);
    void restore(const Snap &snap);
    void leave_present();
    void arrive_at_present();
    void live_from_here();
    void forget();
    std::size_t last_snapshot_before(const Moment &m, bool or_at) const;
    std::uint64_t entries_through(std::uint64_t instructions, std::uint64_t most) const;
    Runner::Stop replay(const Moment &to, bool pc_known, const StopTaken &taken, bool waypoint = false);
    std::optional<Runner::Stop> run(const Runner::Point &to, bool pc_known, const StopTaken &taken);
    Result go_back_to(const Moment &to, bool pc_known);
    void land_at(Time time);
    std::optional<Moment> last_stop_between(std::size_t snapshot, const Moment &end, std::uint32_t end_pc,
                                            const Moment &before);

    Board &board_;
    Runner &runner_;
    const Setup setup_;

    bool recording_ = false;
    std::deque<Snap> snapshots_;
    std::vector<PageRef> latest_;  // the pages as last taken, by page number
    std::uint64_t latest_code_writes_ = 0;  // the runner's count then
    std::size_t page_bytes_ = 0;   // of all pages held
    std::size_t state_bytes_ = 0;
    std::deque<Entry> log_;
    std::uint64_t log_base_ = 0;  // the number of the log's first entry kept
    std::size_t input_bytes_ = 0;

    bool in_past_ = false;
    std::uint64_t next_ = 0;  // in the past: the log's entries before the core's moment
    Moment present_;
    std::optional<Snap> present_snap_;
    // The guest errors the board had stopped at, at the present (a board stopped at one cannot be
    // saved: the replay back to the present stops before the faulting instruction, which never
    // completes, and its report is put back).
    GuestErrors::Reported present_errors_;
    // A snapshot the replay took on its way back, far from the ring's snapshot before it: the
    // next steps back start from it. Forgotten at the present.
    std::optional<Snap> waypoint_;
    std::size_t uart_length_ = 0;
};

}  // namespace kivo
