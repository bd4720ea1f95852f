/*
 * Keeps callbacks in a vector sorted latest first and runs them as the virtual clock passes their
 * times. insert puts an event in its place, so the next one due is at the back, where next_event
 * reads it and fire_until pops it. A snapshot holds no callbacks, so restore must run before the
 * devices hand theirs back through restore_event.
 */
#include "board/soc/scheduler.h"

#include <algorithm>

namespace kivo {

namespace {

// Later events first, ties by id the other way, so the next event to fire is the last.
bool fires_after(Time when, Scheduler::EventId id, Time other_when, Scheduler::EventId other_id)
{
    return when != other_when ? when > other_when : id > other_id;
}

}  // namespace

void Scheduler::insert(Time when, EventId id, std::function<void()> action)
{
    // With (300, id 1) and (100, id 2) queued, (200, id 3) lands between them: the search ends at
    // the first event that does not fire after the new one.
    const auto at = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const Event &e) { return !fires_after(e.when, e.id, when, id); });
    queue_.insert(at, Event{when, id, std::move(action)});
    ++version_;
}

Scheduler::Queue::const_iterator Scheduler::find(EventId id) const
{
    return std::find_if(queue_.begin(), queue_.end(), [id](const Event &e) { return e.id == id; });
}

Scheduler::EventId Scheduler::at(Time when, std::function<void()> action)
{
    // A past time becomes now, since fire_until sets the clock to the event's time and would
    // otherwise move it back.
    if (when < now_) {
        when = now_;
    }
    const EventId id = next_id_++;
    insert(when, id, std::move(action));
    return id;
}

void Scheduler::cancel(EventId id)
{
    const auto it = find(id);
    if (it == queue_.end()) {
        return;
    }
    queue_.erase(it);
    ++version_;
}

std::optional<Time> Scheduler::next_event() const
{
    if (queue_.empty()) {
        return std::nullopt;
    }
    return queue_.back().when;
}

void Scheduler::fire_until(Time until)
{
    // The back is read afresh on each pass: with until at 500, an action run at 100 that schedules
    // another 200 later has that one fired at 300 in this same call.
    while (!queue_.empty() && queue_.back().when <= until) {
        // Off the queue before it runs: the action may schedule or cancel events.
        std::function<void()> action = std::move(queue_.back().action);
        // The clock stands at the event's own time while its action runs, so after() counts from
        // there.
        now_ = queue_.back().when;
        queue_.pop_back();
        action();
    }
    if (until > now_) {
        now_ = until;
    }
}

void Scheduler::clear()
{
    // next_id_ is left alone, so an id a device still holds cannot match an event scheduled after
    // the clear.
    queue_.clear();
    ++version_;
}

std::vector<Scheduler::Saved> Scheduler::pending() const
{
    std::vector<Saved> out;
    out.reserve(queue_.size());
    for (const Event &e : queue_) {
        out.push_back({e.id, e.when});
    }
    std::sort(out.begin(), out.end(), [](const Saved &a, const Saved &b) { return a.id < b.id; });
    return out;
}

void Scheduler::save(StateWriter &w) const
{
    w.u64(now_);
    w.u64(next_id_);
    const std::vector<Saved> events = pending();
    w.u32(static_cast<std::uint32_t>(events.size()));
    for (const Saved &e : events) {
        w.u64(e.id);
        w.u64(e.when);
    }
}

std::vector<Scheduler::Saved> Scheduler::restore(StateReader &r)
{
    // Far more than a board holds: each device keeps a few.
    constexpr std::size_t kMostEvents = 1 << 16;
    queue_.clear();
    now_ = r.u64();
    next_id_ = r.u64();
    ++version_;
    std::vector<Saved> events(r.count(kMostEvents));
    for (Saved &e : events) {
        e.id = r.u64();
        e.when = r.u64();
    }
    return events;
}

void Scheduler::save_event(StateWriter &w, EventId id) const
{
    const auto it = find(id);
    if (it == queue_.end()) {
        w.u64(kNoEvent);
        return;
    }
    w.u64(id);
    w.u64(it->when);
    w.claim(id);
}

std::optional<Scheduler::Saved> Scheduler::read_event(StateReader &r) const
{
    const EventId id = r.u64();
    if (id == kNoEvent) {
        return std::nullopt;
    }
    return Saved{id, r.u64()};
}

Scheduler::EventId Scheduler::restore_event(const Saved &event, std::function<void()> action)
{
    // With next_id_ at 10 and the clock at 500, id 9 due at 500 is accepted; id 10, or a time of
    // 499, is refused.
    if (event.id == kNoEvent || event.id >= next_id_ || is_pending(event.id) || event.when < now_) {
        throw SnapshotError("an event (id " + std::to_string(event.id) + ") that the board's clock cannot have");
    }
    insert(event.when, event.id, std::move(action));
    return event.id;
}

Scheduler::EventId Scheduler::restore_event(StateReader &r, std::function<void()> action)
{
    const std::optional<Saved> event = read_event(r);
    return event ? restore_event(*event, std::move(action)) : kNoEvent;
}

}  // namespace kivo
