/*
 * The writer appends to one growing byte vector, and the reader walks a borrowed buffer with a
 * position that moves forward. Each part is a name, a 64-bit length and a body; the writer fills
 * in the length afterwards, and the reader uses it to hand the body a reader of its own. All reads
 * pass through take(), which checks the bounds, and failures leave through fail() as a
 * SnapshotError.
 */
#include "board/soc/saved_state.h"

#include <cstring>
#include <utility>

namespace kivo {

void StateWriter::u32(std::uint32_t v)
{
    // Low byte first: 0x12345678 is stored as 78 56 34 12.
    for (unsigned i = 0; i < 4; ++i) {
        out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void StateWriter::u64(std::uint64_t v)
{
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
}

void StateWriter::bytes(const std::uint8_t *data, std::size_t n) { out_.insert(out_.end(), data, data + n); }

void StateWriter::text(const std::string &s)
{
    u32(static_cast<std::uint32_t>(s.size()));
    bytes(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
}

// The name, then the length of what follows, filled in by end().
std::size_t StateWriter::begin(const char *name)
{
    text(name);
    const std::size_t at = out_.size();
    u64(0);
    // An offset and not a pointer, since the vector may move its bytes as the body grows.
    return at;
}

void StateWriter::end(std::size_t at)
{
    // The 8 bytes of the length itself are not counted: at 7, with 35 bytes written, the body is
    // 20 long.
    const std::uint64_t length = out_.size() - at - 8;
    for (unsigned i = 0; i < 8; ++i) {
        out_[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

// The bytes are not copied, so they must outlive this reader and the ones opened from it.
StateReader::StateReader(const std::uint8_t *data, std::size_t size, std::string where)
    : data_(data), size_(size), where_(std::move(where))
{
}

void StateReader::fail(const std::string &what) const
{
    throw SnapshotError(where_.empty() ? what : where_ + ": " + what);
}

const std::uint8_t *StateReader::take(std::size_t n, const char *what)
{
    // at_ never passes size_, so the subtraction cannot wrap, whereas at_ + n could overflow for a
    // huge n.
    if (n > size_ - at_) {
        fail(std::string("ends in the middle of ") + what);
    }
    const std::uint8_t *p = data_ + at_;
    at_ += n;
    return p;
}

std::uint8_t StateReader::u8() { return *take(1, "a byte"); }

std::uint32_t StateReader::u32()
{
    const std::uint8_t *p = take(4, "a word");
    // Each byte is widened first, because a plain byte shifted by 24 would be a signed int.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t StateReader::u64()
{
    // Read in its own statement, as the two operands of | may be evaluated in either order.
    const std::uint64_t low = u32();
    return low | std::uint64_t{u32()} << 32;
}

bool StateReader::flag()
{
    const std::uint8_t v = u8();
    if (v > 1) {
        fail("a flag holds " + std::to_string(v));
    }
    return v == 1;
}

void StateReader::bytes(std::uint8_t *out, std::size_t n) { std::memcpy(out, take(n, "a block of bytes"), n); }

std::string StateReader::text(std::size_t limit)
{
    // The limit is checked before any text is taken or allocated.
    const std::size_t n = count(limit);
    const std::uint8_t *p = take(n, "a text");
    return {reinterpret_cast<const char *>(p), n};
}

std::size_t StateReader::count(std::size_t limit)
{
    const std::uint32_t n = u32();
    // The limit itself is allowed, unlike the end of below().
    if (n > limit) {
        fail("a count of " + std::to_string(n) + " where at most " + std::to_string(limit) + " can be");
    }
    return n;
}

std::uint32_t StateReader::below(std::uint32_t end)
{
    const std::uint32_t v = u32();
    if (v >= end) {
        fail("a value of " + std::to_string(v) + " where it must be below " + std::to_string(end));
    }
    return v;
}

StateReader StateReader::open(const char *name)
{
    const std::string found = text(64);
    if (found != name) {
        fail("holds \"" + found + "\" where the state of " + name + " should be");
    }
    const std::uint64_t length = u64();
    // Compared at 64 bits, before the casts below could cut the length on a host with a smaller
    // size_t.
    if (length > left()) {
        fail(std::string("the state of ") + name + " runs past the end");
    }
    StateReader inner(data_ + at_, static_cast<std::size_t>(length), where_.empty() ? name : where_ + ", " + name);
    // The outer reader steps over the whole part now, however much of it the inner one goes on to
    // read.
    at_ += static_cast<std::size_t>(length);
    return inner;
}

void StateReader::finish() const
{
    if (at_ != size_) {
        fail(std::to_string(size_ - at_) + " bytes more than this version of the board reads");
    }
}

}  // namespace kivo
