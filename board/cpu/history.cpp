#include "board/cpu/history.h"

#include <algorithm>
#include <cstring>

#include "board/zeroed_memory.h"

namespace kivo {

namespace {

bool before(const History::Moment &a, const History::Moment &b)
{
    return a.instructions != b.instructions ? a.instructions < b.instructions : a.entries < b.entries;
}

bool same(const History::Moment &a, const History::Moment &b)
{
    return a.instructions == b.instructions && a.entries == b.entries;
}

[[noreturn]] void stopped_on_the_way()
{
    throw ReplayError("the replay stopped on its way back (a guest error or main's return)");
}

bool debugger_stop(Runner::Stop stop) { return stop == Runner::Stop::Breakpoint || stop == Runner::Stop::Watchpoint; }

}  // namespace

History::Page::Page(const std::uint8_t *from, std::size_t *counter) : held(counter)
{
    std::memcpy(bytes, from, kPage);
    *held += kPage;
}

History::Page::~Page() { *held -= kPage; }

History::History(Board &board, Runner &runner, Setup setup) : board_(board), runner_(runner), setup_(setup)
{
}

History::~History()
{
    runner_.set_interrupt_listener(nullptr);
    runner_.set_replaying(false);
    forget();
}

void History::forget()
{
    present_snap_.reset();
    waypoint_.reset();
    snapshots_.clear();
    latest_.clear();
    latest_code_writes_ = 0;
    log_.clear();
    state_bytes_ = input_bytes_ = 0;
    in_past_ = false;
}

void History::begin()
{
    forget();
    runner_.set_replaying(false);
    log_base_ = 0;
    recording_ = true;
    runner_.set_interrupt_listener([this](const Runner::Point &at) {
        if (!snapshots_.empty()) {
            log_.push_back({at, {}});
        }
    });
    snapshot_if_due();
}

void History::end()
{
    to_present();
    runner_.set_interrupt_listener(nullptr);
    forget();
    recording_ = false;
}

std::size_t History::bytes() const
{
    return page_bytes_ + state_bytes_ + input_bytes_ + log_.size() * sizeof(Entry) + snapshots_.size() * sizeof(Snap);
}

History::Moment History::now() const
{
    const Runner::Point p = runner_.point();
    return {p.instructions, p.cycles, in_past_ ? next_ : log_base_ + log_.size(), p.time, p.pc};
}

std::optional<History::Moment> History::oldest() const
{
    if (snapshots_.empty()) {
        return std::nullopt;
    }
    return snapshots_.front().at;
}

void History::input(const std::function<void()> &apply)
{
    if (recording_ && !in_past_ && !snapshots_.empty()) {
        log_.push_back({runner_.point(), apply});
        input_bytes_ += kInputBytes;
    }
    apply();
}

void History::snapshot_if_due()
{
    if (!recording_ || in_past_ || (!snapshots_.empty() && board_.now() < snapshots_.back().at.time + setup_.every)) {
        return;
    }
    if (std::optional<Snap> snap = take()) {
        keep(std::move(*snap));
    }
}

// The board as it is: nothing when it cannot be saved now (a guest error, main's return, an
// event from off the board pending).
std::optional<History::Snap> History::take()
{
    StateWriter w;
    try {
        w.part("board", [&] { board_.save(w, false); });
        w.part("core", [&] { runner_.save(w); });
    } catch (const SnapshotError &) {
        return std::nullopt;
    }
    Snap snap;
    snap.at = now();
    snap.code_writes = runner_.code_writes();
    snap.state = w.data();
    const std::size_t ram_pages = Board::kRamSize / kPage;
    const auto compare = [&](std::size_t n) {
        const std::uint8_t *bytes =
            n < ram_pages ? board_.ram.data() + n * kPage : board_.rom.data() + (n - ram_pages) * kPage;
        PageRef &page = latest_[n];
        // A page of zeros is held as none.
        if (page && std::memcmp(page->bytes, bytes, kPage) == 0) {
            return;
        }
        page = all_zero(bytes, kPage) ? nullptr : std::make_shared<const Page>(bytes, &page_bytes_);
    };
    // Since the last look at every page, only what the image may write can have changed.
    if (latest_.empty() || latest_code_writes_ != runner_.code_writes()) {
        latest_.resize(ram_pages + Board::kRomSize / kPage);
        for (std::size_t n = 0; n < latest_.size(); ++n) {
            compare(n);
        }
        latest_code_writes_ = runner_.code_writes();
    } else {
        for (const AddressRange &r : runner_.writable()) {
            for (std::uint32_t a = r.begin; a < r.end; a += kPage) {
                compare((a - Board::kRamBase) / kPage);
            }
        }
    }
    for (std::size_t n = 0; n < latest_.size(); ++n) {
        if (latest_[n]) {
            snap.pages.emplace_back(static_cast<std::uint32_t>(n), latest_[n]);
        }
    }
    return snap;
}

void History::keep(Snap snap)
{
    state_bytes_ += state_held(snap);
    snapshots_.push_back(std::move(snap));
    while (snapshots_.size() > 1 && bytes() > setup_.memory) {
        state_bytes_ -= state_held(snapshots_.front());
        snapshots_.pop_front();
        // The log before the oldest snapshot kept has nothing to replay from.
        const std::uint64_t first = snapshots_.front().at.entries;
        while (log_base_ < first) {
            if (log_.front().input) {
                input_bytes_ -= kInputBytes;
            }
            log_.pop_front();
            ++log_base_;
        }
    }
}

void History::restore(const Snap &snap)
{
    // Not Runner::load(): the same image is loaded, and the engine's translations may stay.
    board_.reset();
    StateReader r(snap.state.data(), snap.state.size(), "history");
    r.part("board", [&](StateReader &p) { board_.restore(p, false); });
    board_.ram.clear();
    board_.rom.clear();
    const std::size_t ram_pages = Board::kRamSize / kPage;
    for (const auto &[n, page] : snap.pages) {
        std::uint8_t *to = n < ram_pages ? board_.ram.data() + n * kPage : board_.rom.data() + (n - ram_pages) * kPage;
        std::memcpy(to, page->bytes, kPage);
    }
    r.part("core", [&](StateReader &p) { runner_.restore(p, snap.code_writes == runner_.code_writes()); });
    r.finish();
    latest_code_writes_ = UINT64_MAX;  // memory is no longer what was last taken: all of it is looked at
    next_ = snap.at.entries;
}

// Leaving the present: where it is, and the board there if it can be saved, to come back to.
void History::leave_present()
{
    if (in_past_) {
        return;
    }
    present_ = now();
    uart_length_ = board_.uart0_output().size();
    present_errors_ = board_.errors.reported();
    present_snap_ = take();
    next_ = present_.entries;
    in_past_ = true;
    runner_.set_replaying(true);
}

void History::arrive_at_present()
{
    if (present_snap_) {
        restore(*present_snap_);
    }
    board_.errors.put_back(std::move(present_errors_));
    live_from_here();
}

// The core's moment is the present from now on: what the past sent on the UART again goes, and
// the run is live.
void History::live_from_here()
{
    present_snap_.reset();
    waypoint_.reset();
    board_.trim_uart0_output(uart_length_);
    runner_.set_replaying(false);
    in_past_ = false;
}

void History::to_present()
{
    if (!in_past_) {
        return;
    }
    if (!present_snap_) {
        try {
            replay(present_, true, [&](Runner::Stop) { return same(now(), present_); });
        } catch (const ReplayError &) {
            abandon();
            throw;
        }
    }
    arrive_at_present();
}

void History::abandon()
{
    if (in_past_) {
        if (present_snap_) {
            restore(*present_snap_);
        }
        board_.trim_uart0_output(uart_length_);
        board_.errors.put_back(std::move(present_errors_));
    }
    runner_.set_replaying(false);
    forget();
}

// The newest snapshot before `m` (or at it), the oldest if none is.
std::size_t History::last_snapshot_before(const Moment &m, bool or_at) const
{
    std::size_t n = snapshots_.size();
    while (n > 1 && (before(m, snapshots_[n - 1].at) || (!or_at && same(m, snapshots_[n - 1].at)))) {
        --n;
    }
    return n - 1;
}

// The log's entries at instructions up to `instructions`, counted from the start, at most `most`.
std::uint64_t History::entries_through(std::uint64_t instructions, std::uint64_t most) const
{
    const auto at = std::upper_bound(log_.begin(), log_.end(), instructions,
                                     [](std::uint64_t n, const Entry &e) { return n < e.at.instructions; });
    return std::min<std::uint64_t>(log_base_ + static_cast<std::uint64_t>(at - log_.begin()), most);
}

// Runs to the point. A debugger's stop on the way that `taken` takes ends the replay there; any
// other is gone on from. A guest error or main's return ends it too.
std::optional<Runner::Stop> History::run(const Runner::Point &to, bool pc_known, const StopTaken &taken)
{
    while (true) {
        const Runner::Stop stop = runner_.run_to(to, pc_known);
        if (stop == Runner::Stop::TimeReached) {
            return std::nullopt;
        }
        if (!debugger_stop(stop) || (taken && taken(stop))) {
            return stop;
        }
    }
}

// From the core's moment on to `to`, the log's entries on the way taken where the first run
// took them. TimeReached once there.
Runner::Stop History::replay(const Moment &to, bool pc_known, const StopTaken &taken, bool waypoint)
{
    while (next_ < to.entries) {
        const Entry &e = log_[next_ - log_base_];
        if (const auto stop = run(e.at, true, taken)) {
            return *stop;
        }
        if (e.input) {
            e.input();
        } else {
            runner_.take_interrupt_now();
        }
        ++next_;
    }
    const Runner::Point point{to.instructions, to.cycles, to.time, to.pc};
    // Steps back one after the other each replay from a waypoint: far from the point, one where
    // the run gets to a little short of it, which the steps after this one start from.
    constexpr std::uint64_t kWaypointCycles = 1 << 20;
    if (waypoint && to.cycles > runner_.cycles() + kWaypointCycles) {
        Runner::Stop stop;
        while ((stop = runner_.run_short_of(point)) != Runner::Stop::TimeReached) {
            if (!debugger_stop(stop) || (taken && taken(stop))) {
                return stop;
            }
        }
        waypoint_ = take();
    }
    if (const auto stop = run(point, pc_known, taken)) {
        return *stop;
    }
    return Runner::Stop::TimeReached;
}

History::Result History::go_back_to(const Moment &to, bool pc_known)
{
    const std::optional<Moment> start = oldest();
    if (!start || !before(*start, now())) {
        return {Outcome::Start, Runner::Stop::Stepped};
    }
    leave_present();
    if (before(to, *start)) {
        restore(snapshots_.front());
        return {Outcome::Start, Runner::Stop::Stepped};
    }
    const Snap &ring = snapshots_[last_snapshot_before(to, true)];
    const bool from_waypoint = waypoint_ && !before(waypoint_->at, ring.at) && !before(to, waypoint_->at);
    restore(from_waypoint ? *waypoint_ : ring);
    const Runner::Stop stop = replay(to, pc_known, nullptr, !pc_known);
    if (stop != Runner::Stop::TimeReached) {
        stopped_on_the_way();
    }
    return {Outcome::Arrived, Runner::Stop::Stepped};
}

History::Result History::step_back() { return guarded([this] { return back_one(); }); }
History::Result History::continue_back() { return guarded([this] { return back_to_stop(); }); }
History::Result History::step_forward() { return guarded([this] { return forward_one(); }); }
History::Result History::continue_forward() { return guarded([this] { return forward_to_stop(); }); }

History::Result History::back_one()
{
    const Moment here = now();
    if (here.instructions == 0) {
        return {Outcome::Start, Runner::Stop::Stepped};
    }
    const std::uint64_t back = here.instructions - 1;
    const Moment to{back, here.cycles, entries_through(back, here.entries), here.time, 0};
    return go_back_to(to, false);
}

// The last debugger stop after snapshot `snapshot` and before `before`, replaying to `end`.
std::optional<History::Moment> History::last_stop_between(std::size_t snapshot, const Moment &end,
                                                          std::uint32_t end_pc, const Moment &before_this)
{
    restore(snapshots_[snapshot]);
    std::optional<Moment> last;
    Moment to = end;
    to.pc = end_pc;
    const Runner::Stop stop = replay(to, true, [&](Runner::Stop) {
        const Moment m = now();
        if (before(m, before_this)) {
            last = m;
        }
        return false;
    });
    if (stop != Runner::Stop::TimeReached && !same(now(), present_)) {
        throw ReplayError("the replay stopped on its way (a guest error or main's return)");
    }
    return last;
}

History::Result History::back_to_stop()
{
    const Moment here = now();
    const std::optional<Moment> start = oldest();
    if (!start || !before(*start, here)) {
        return {Outcome::Start, Runner::Stop::Stepped};
    }
    leave_present();
    std::size_t k = last_snapshot_before(here, false);
    Moment end = here;
    while (true) {
        if (const auto hit = last_stop_between(k, end, end.pc, here)) {
            restore(snapshots_[k]);
            const Runner::Stop stop = replay(*hit, true, [&](Runner::Stop) { return same(now(), *hit); });
            if (!debugger_stop(stop)) {
                throw ReplayError("the replay did not stop where it had");
            }
            return {Outcome::Arrived, stop};
        }
        if (k == 0) {
            break;
        }
        end = snapshots_[k].at;
        --k;
    }
    restore(snapshots_.front());
    return {Outcome::Start, Runner::Stop::Stepped};
}

History::Result History::forward_one()
{
    if (!in_past_) {
        return {Outcome::Present, Runner::Stop::Stepped};
    }
    const Moment here = now();
    const std::uint64_t on = here.instructions + 1;
    const Moment to{on, here.cycles, entries_through(on, present_.entries), present_.time, 0};
    if (!before(to, present_)) {
        to_present();
        return {Outcome::Present, Runner::Stop::Stepped};
    }
    if (replay(to, false, nullptr) != Runner::Stop::TimeReached) {
        throw ReplayError("the replay stopped on its way forward (a guest error or main's return)");
    }
    return {Outcome::Arrived, Runner::Stop::Stepped};
}

History::Result History::forward_to_stop()
{
    if (!in_past_) {
        return {Outcome::Present, Runner::Stop::Stepped};
    }
    const Moment here = now();
    const Runner::Stop stop = replay(present_, true, [&](Runner::Stop) { return before(here, now()); });
    if (debugger_stop(stop) && before(now(), present_)) {
        return {Outcome::Arrived, stop};
    }
    if (!same(now(), present_)) {
        throw ReplayError("the replay stopped short of the present");
    }
    arrive_at_present();
    return {Outcome::Present, stop};
}

History::Result History::back_to(Time time)
{
    return guarded([&] {
        const std::optional<Moment> start = oldest();
        if (!start) {
            return Result{Outcome::Start, Runner::Stop::Stepped};
        }
        leave_present();
        const bool at_start = time <= start->time;
        if (at_start) {
            restore(snapshots_.front());
        } else {
            land_at(time);
        }
        // What came after this moment is no longer the run's.
        const Moment here = now();
        while (snapshots_.size() > 1 && before(here, snapshots_.back().at)) {
            state_bytes_ -= state_held(snapshots_.back());
            snapshots_.pop_back();
        }
        while (log_base_ + log_.size() > here.entries) {
            if (log_.back().input) {
                input_bytes_ -= kInputBytes;
            }
            log_.pop_back();
        }
        live_from_here();
        return Result{at_start ? Outcome::Start : Outcome::Arrived, Runner::Stop::Stepped};
    });
}

// From the last snapshot at or before `time`, the log's entries up to it replayed, then on to the
// last instruction that ends by then. Past those entries nothing comes from outside until the next
// one, after `time`: the run gets near in legs that end short of it by more than a run goes past
// its budget (and short of the next entry), then a step at a time, an idle core in time alone. A
// step that ends after `time` is replayed up to, from the snapshot, as a point the run has passed.
void History::land_at(Time time)
{
    std::size_t k = snapshots_.size() - 1;
    while (k > 0 && snapshots_[k].at.time > time) {
        --k;
    }
    const Snap &from = snapshots_[k];
    const auto after = std::upper_bound(log_.begin() + static_cast<std::ptrdiff_t>(from.at.entries - log_base_),
                                        log_.end(), time, [](Time t, const Entry &e) { return t < e.at.time; });
    const std::uint64_t entries = log_base_ + static_cast<std::uint64_t>(after - log_.begin());
    const auto reach = [&](const Runner::Point &p, bool pc_known) {
        restore(from);
        if (replay({p.instructions, p.cycles, entries, p.time, p.pc}, pc_known, nullptr) != Runner::Stop::TimeReached) {
            stopped_on_the_way();
        }
    };
    if (entries > from.at.entries) {
        reach(log_[entries - 1 - log_base_].at, false);  // the core as the last entry left it
    } else {
        restore(from);
    }
    const Runner::Point bound = after != log_.end() ? after->at
                                                    : Runner::Point{present_.instructions, present_.cycles,
                                                                    present_.time, present_.pc};
    const auto ran = [](Runner::Stop stop) {
        if (stop == Runner::Stop::GuestError || stop == Runner::Stop::MainReturned) {
            stopped_on_the_way();
        }
    };
    constexpr std::uint64_t kShort = 2 * Runner::kReplayMargin;
    while (true) {
        const Runner::Point p = runner_.point();
        const std::uint32_t hz = board_.clock.mclk_hz();
        const Time guard = hz != 0 ? cycles_to_time(kShort, hz) : kMillisecond;
        if (p.time + guard >= time) {
            break;
        }
        ran(runner_.run_short_of({bound.instructions, bound.cycles, std::min(time - guard, p.time + kMillisecond), bound.pc}));
        if (board_.now() > time) {
            reach(p, true);  // the clock slowed on the way: from the leg's start a step at a time
            break;
        }
        if (runner_.point().instructions == p.instructions && board_.now() == p.time) {
            break;  // near the next entry
        }
    }
    while (board_.now() < time) {
        const Runner::Point p = runner_.point();
        if (board_.clock.core_idle()) {
            ran(runner_.run_to({p.instructions, p.cycles, time, p.pc}, false));  // until `time` or a request wakes it
            continue;
        }
        ran(runner_.step());
        if (board_.now() > time) {
            reach(p, true);
            return;
        }
    }
}

}  // namespace kivo
