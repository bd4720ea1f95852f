/*
 * Queues each reported change in a heap ordered by trace time and passes it to the sink once the
 * clock has reached it. Reports arrive through change_at(), which pushes and then calls release().
 * While no sink is set the heap only grows, until settle() folds the due changes into the signals'
 * initial values. last_ runs parallel to signals_, both indexed by signal id.
 */
#include "board/trace.h"

#include <algorithm>
#include <stdexcept>

namespace kivo {

namespace {

// Earliest on top; among equal times, in the order reported.
bool later(const auto &a, const auto &b)
{
    // The standard heap keeps its greatest element in front, so "greater" here means later.
    return a.change.when != b.change.when ? a.change.when > b.change.when : a.order > b.order;
}

}  // namespace

Trace::Trace(Selector select) : select_(std::move(select)) {}

TraceProbe Trace::add(const std::string &name, unsigned width, std::uint64_t initial)
{
    if (width == 0 || width > 64) {
        throw std::invalid_argument("trace signal " + name + ": width must be 1 to 64 bits");
    }
    if (select_ && !select_(name)) {
        return {};
    }
    for (std::uint32_t id = 0; id < signals_.size(); ++id) {
        if (signals_[id].name == name) {
            change(id, initial);
            return {this, id};
        }
    }
    signals_.push_back({name, width, initial});
    last_.push_back(initial);
    return {this, static_cast<std::uint32_t>(signals_.size() - 1)};
}

void Trace::change_at(Time when, std::uint32_t signal, std::uint64_t value)
{
    const Time now = this->now();
    // Board time becomes trace time, and a past time is raised to the present: base 1000, clock
    // 50, when 30 gives 1050, not 1030.
    held_.push_back({{std::max(base_ + when, now), signal, value}, order_++});
    std::push_heap(held_.begin(), held_.end(), later<Held, Held>);
    release(now);
}

void Trace::release(Time up_to)
{
    if (!sink_) {
        return;
    }
    while (!held_.empty() && held_.front().change.when <= up_to) {
        std::pop_heap(held_.begin(), held_.end(), later<Held, Held>);
        const Change c = held_.back().change;
        held_.pop_back();
        // Compared on release, not on report, because only in time order is the signal's preceding
        // value known.
        if (last_[c.signal] != c.value) {
            last_[c.signal] = c.value;
            if (sink_) {
                sink_(c);
            }
        }
    }
}

void Trace::settle()
{
    const Time now = this->now();
    while (!held_.empty() && held_.front().change.when <= now) {
        std::pop_heap(held_.begin(), held_.end(), later<Held, Held>);
        const Change c = held_.back().change;
        held_.pop_back();
        signals_[c.signal].initial = c.value;
        last_[c.signal] = c.value;
    }
}

void Trace::forget_future(std::uint32_t signal)
{
    const Time now = this->now();
    const auto gone = std::remove_if(held_.begin(), held_.end(), [&](const Held &h) {
        return h.change.signal == signal && h.change.when > now;
    });
    if (gone != held_.end()) {
        held_.erase(gone, held_.end());
        // remove_if shifts the kept elements, which can break the heap order.
        std::make_heap(held_.begin(), held_.end(), later<Held, Held>);
    }
}

void Trace::finish()
{
    release(now());
    held_.clear();
}

}  // namespace kivo
