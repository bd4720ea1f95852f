#include "board/soc/scheduler.h"

#include <algorithm>

namespace kivo {

Scheduler::EventId Scheduler::at(Time when, std::function<void()> action)
{
    if (when < now_) {
        when = now_;
    }
    const EventId id = next_id_++;
    ++version_;
    queue_.emplace(Key{when, id}, std::move(action));
    pending_.emplace(id, when);
    return id;
}

void Scheduler::cancel(EventId id)
{
    const auto it = pending_.find(id);
    if (it == pending_.end()) {
        return;
    }
    queue_.erase(Key{it->second, id});
    ++version_;
    pending_.erase(it);
}

std::optional<Time> Scheduler::next_event() const
{
    if (queue_.empty()) {
        return std::nullopt;
    }
    return queue_.begin()->first.first;
}

void Scheduler::fire_until(Time until)
{
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
        auto node = queue_.extract(queue_.begin());
        pending_.erase(node.key().second);
        now_ = node.key().first;
        node.mapped()();
    }
    if (until > now_) {
        now_ = until;
    }
}

void Scheduler::clear()
{
    queue_.clear();
    pending_.clear();
    ++version_;
}

std::vector<Scheduler::Saved> Scheduler::pending() const
{
    std::vector<Saved> out;
    out.reserve(pending_.size());
    for (const auto &[id, when] : pending_) {
        out.push_back({id, when});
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
    pending_.clear();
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
    const auto it = pending_.find(id);
    if (it == pending_.end()) {
        w.u64(kNoEvent);
        return;
    }
    w.u64(id);
    w.u64(it->second);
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
    if (event.id == kNoEvent || event.id >= next_id_ || pending_.count(event.id) != 0 || event.when < now_) {
        throw SnapshotError("an event (id " + std::to_string(event.id) + ") that the board's clock cannot have");
    }
    ++version_;
    queue_.emplace(Key{event.when, event.id}, std::move(action));
    pending_.emplace(event.id, event.when);
    return event.id;
}

Scheduler::EventId Scheduler::restore_event(StateReader &r, std::function<void()> action)
{
    const std::optional<Saved> event = read_event(r);
    return event ? restore_event(*event, std::move(action)) : kNoEvent;
}

}  // namespace kivo
