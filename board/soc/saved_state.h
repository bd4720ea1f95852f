#pragma once
// A device's state as bytes, for a snapshot of the whole board: each device writes what it holds
// (register values, FIFOs, counters, the times and ids of its pending events) and reads it back,
// in the same order, into a board made the same way. Numbers are little-endian and of fixed size,
// so a snapshot reads the same on any host. Each device's state is a named part whose length goes
// before it, so a part that reads short or long is caught where it is. A reader never reads past
// its bytes: a state that is short, or holds what no device writes, is a SnapshotError naming the
// part and what was being read.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo {

// A snapshot that cannot be taken, or a saved state that cannot be brought back; what() is the
// reason for the user.
class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateWriter {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void flag(bool v) { u8(v ? 1 : 0); }
    void bytes(const std::uint8_t *data, std::size_t n);
    // A count and the bytes.
    void text(const std::string &s);

    // The state of one thing, named for the messages.
    template <typename F>
    void part(const char *name, F &&body)
    {
        const std::size_t at = begin(name);
        body();
        end(at);
    }

    // An event of the scheduler that a part holds: the snapshot is refused when an event is
    // pending that no part holds (something off the board scheduled it and cannot bring it back).
    void claim(std::uint64_t event) { claimed_.push_back(event); }
    const std::vector<std::uint64_t> &claimed() const { return claimed_; }

    const std::vector<std::uint8_t> &data() const { return out_; }

private:
    std::size_t begin(const char *name);
    void end(std::size_t at);

    std::vector<std::uint8_t> out_;
    std::vector<std::uint64_t> claimed_;
};

class StateReader {
public:
    // `where` names the bytes in the messages (the parts read add their names to it).
    StateReader(const std::uint8_t *data, std::size_t size, std::string where);

    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    bool flag();
    void bytes(std::uint8_t *out, std::size_t n);
    std::string text(std::size_t limit);
    // A count of things that follow, refused beyond `limit`.
    std::size_t count(std::size_t limit);
    // A value that must be below `end` (an index, an enum's value).
    std::uint32_t below(std::uint32_t end);

    // The part the writer wrote under `name`, read by `body` to its last byte.
    template <typename F>
    void part(const char *name, F &&body)
    {
        StateReader inner = open(name);
        body(inner);
        inner.finish();
    }

    // Every byte read; a state with bytes left over is refused.
    void finish() const;
    std::size_t left() const { return size_ - at_; }
    [[noreturn]] void fail(const std::string &what) const;

private:
    StateReader open(const char *name);
    const std::uint8_t *take(std::size_t n, const char *what);

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::string where_;
};

}  // namespace kivo
