#include "board/soc/scheduler.h"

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

}  // namespace kivo
