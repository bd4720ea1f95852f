#pragma once
// Event scheduler of the virtual board. Devices schedule what happens at a future virtual time
// (a byte leaving the UART, a timer reaching 0); whoever owns time (the CPU runner or, in host
// tests, the register proxy) advances it, and events fire in time order, ties in the order they
// were scheduled, so every run is the same.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "board/soc/saved_state.h"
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
        if (queue_.empty() || queue_.back().when > until) [[likely]] {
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

    // --- Snapshots ---
    // An event as a snapshot holds it.
    struct Saved {
        EventId id;
        Time when;
        bool operator==(const Saved &) const = default;
    };
    // The events pending, by id.
    std::vector<Saved> pending() const;
    bool is_pending(EventId id) const { return find(id) != queue_.end(); }
    // The clock, the next event id and the events pending (version() is no state: it only
    // changes). The events' actions are closures, which no file can hold: each device saves its
    // own events (save_event) and brings them back with the ids they had (restore_event), so
    // events due at one time fire in the order they did, and the events scheduled after a
    // restore take the ids they would have taken.
    void save(StateWriter &w) const;
    // Back to the saved clock with nothing scheduled, for the devices to bring their events back;
    // returns the events that were pending.
    std::vector<Saved> restore(StateReader &r);
    // A device's event (or kNoEvent), claimed as the device's.
    void save_event(StateWriter &w, EventId id) const;
    // An event save_event wrote; nothing for kNoEvent.
    std::optional<Saved> read_event(StateReader &r) const;
    // The event again, under its own id. Refused when the id is not one the restored clock had
    // handed out, is taken, or is due before now.
    EventId restore_event(const Saved &event, std::function<void()> action);
    // read_event and restore_event; kNoEvent when none was saved.
    EventId restore_event(StateReader &r, std::function<void()> action);

private:
    struct Event {
        Time when;
        EventId id;
        std::function<void()> action;
    };
    using Queue = std::vector<Event>;

    void fire_until(Time until);
    void insert(Time when, EventId id, std::function<void()> action);
    Queue::const_iterator find(EventId id) const;

    Time now_ = 0;
    EventId next_id_ = 1;
    std::uint64_t version_ = 0;
    // The events pending, the next one to fire last. A board has a handful at a time, so a sorted
    // vector beats a tree: scheduling an event, which a UART does for every byte, takes no
    // allocation once the vector has grown.
    Queue queue_;
};

}  // namespace kivo
