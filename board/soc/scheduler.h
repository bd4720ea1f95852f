#pragma once
// Event scheduler of the virtual board. Devices schedule what happens at a future virtual time
// (a byte leaving the UART, a timer reaching 0); whoever owns time (the CPU runner or, in host
// tests, the register proxy) advances it, and events fire in time order, ties in the order they
// were scheduled, so every run is the same.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "board/soc/time.h"

namespace kivo {

class Scheduler {
public:
    using EventId = std::uint64_t;
    static constexpr EventId kNoEvent = 0;

    Time now() const { return now_; }

    EventId at(Time when, std::function<void()> action);
    EventId after(Time delay, std::function<void()> action) { return at(now_ + delay, std::move(action)); }
    // Cancelling an event that already fired or was cancelled does nothing.
    void cancel(EventId id);

    std::optional<Time> next_event() const;
    // Changes whenever an event is added or cancelled, so that a caller can tell the next event
    // may have moved without looking.
    std::uint64_t version() const { return version_; }

    // Fires every event due up to `until`, then leaves the clock at `until` (never moves back).
    void advance_to(Time until)
    {
        if (queue_.empty() || queue_.begin()->first.first > until) [[likely]] {
            now_ = until > now_ ? until : now_;
            return;
        }
        fire_until(until);
    }

    void clear();
    // Nothing scheduled and the clock back at zero, as on a board just powered on.
    void restart()
    {
        clear();
        now_ = 0;
    }

private:
    void fire_until(Time until);
    using Key = std::pair<Time, EventId>;
    Time now_ = 0;
    EventId next_id_ = 1;
    std::uint64_t version_ = 0;
    std::map<Key, std::function<void()>> queue_;
    std::unordered_map<EventId, Time> pending_;
};

}  // namespace kivo
