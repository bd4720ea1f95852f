/*
 * Packs the board's and the core's state into one checksummed block of bytes and brings them back
 * from it. save_snapshot() writes the body first, then a fixed-size header that describes it.
 * Snapshot::check() tests the header field by field and hands out a Snapshot only when all of it
 * holds, so restore() can index the bytes without testing their length again. Errors in the state
 * itself show up only in restore(), which by then has begun to change the board.
 */
#include "board/cpu/snapshot.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <cstring>

namespace kivo {

namespace {

// Eight characters without a terminating zero, so it is written and compared by its size, not as a
// string.
constexpr char kMagic[8] = {'K', 'I', 'V', 'O', 'S', 'N', 'A', 'P'};
// Magic, version, image digest, time, body length, body digest.
constexpr std::size_t kVersionAt = 8;
// Each offset is the one before plus that field's size: image digest at 12, time at 44, length at
// 52, body digest at 60, and the body from 92 on.
constexpr std::size_t kImageAt = 12;
constexpr std::size_t kTimeAt = kImageAt + 32;
constexpr std::size_t kLengthAt = kTimeAt + 8;
constexpr std::size_t kBodyDigestAt = kLengthAt + 8;
constexpr std::size_t kHeaderSize = kBodyDigestAt + 32;

ImageDigest sha256(const std::uint8_t *data, std::size_t size)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, data);
    ImageDigest out;
    sha256_digest(&ctx, out.size(), out.data());
    return out;
}

std::uint64_t little_endian(const std::uint8_t *p, unsigned bytes)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        // Each byte is widened to 64 bits before the shift, since shifting an int by 32 or more is
        // undefined. The bytes 02 01 give 0x0102.
        v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

}  // namespace

ImageDigest image_digest(const ElfImage &image)
{
    StateWriter w;
    for (const ElfSegment &s : image.segments) {
        w.u32(s.address);
        w.u32(s.memory_size);
        w.flag(s.writable);
        w.flag(s.executable);
        // The length goes in ahead of the bytes, so that bytes moved from one segment to the next
        // cannot give the same digest input.
        w.u32(static_cast<std::uint32_t>(s.bytes.size()));
        w.bytes(s.bytes.data(), s.bytes.size());
    }
    w.u32(image.symbol("main").value_or(image.entry));
    return sha256(w.data().data(), w.data().size());
}

std::string digest_text(const ImageDigest &digest)
{
    std::string out;
    // Two digits and the terminating zero that snprintf adds.
    char hex[3];
    for (std::size_t i = 0; i < 6; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

std::vector<std::uint8_t> save_snapshot(const Board &board, const Runner &runner, const ImageDigest &image)
{
    // The body is finished first because the header holds its length and digest.
    StateWriter body;
    body.part("board", [&] { board.save(body); });
    body.part("core", [&] { runner.save(body); });
    StateWriter file;
    file.bytes(reinterpret_cast<const std::uint8_t *>(kMagic), sizeof kMagic);
    file.u32(kSnapshotVersion);
    file.bytes(image.data(), image.size());
    file.u64(board.now());
    file.u64(body.data().size());
    const ImageDigest checksum = sha256(body.data().data(), body.data().size());
    file.bytes(checksum.data(), checksum.size());
    std::vector<std::uint8_t> out = file.data();
    out.insert(out.end(), body.data().begin(), body.data().end());
    return out;
}

Snapshot Snapshot::check(std::vector<std::uint8_t> file, const ImageDigest &image, std::string name)
{
    // kImageAt is where the version ends, so this length also covers the version read next. The
    // version is judged before the full header size, as another format may have a header of
    // another length.
    if (file.size() < kImageAt || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
        throw SnapshotError("not a snapshot of the board: it does not begin as kivo-sim writes them");
    }
    const auto version = static_cast<std::uint32_t>(little_endian(file.data() + kVersionAt, 4));
    if (version != kSnapshotVersion) {
        throw SnapshotError("a snapshot of format version " + std::to_string(version) + "; this kivo-sim reads version " +
                            std::to_string(kSnapshotVersion));
    }
    if (file.size() < kHeaderSize) {
        throw SnapshotError("cut short: it ends within its header");
    }
    ImageDigest taken_of;
    std::memcpy(taken_of.data(), file.data() + kImageAt, taken_of.size());
    if (taken_of != image) {
        throw SnapshotError("a snapshot of another image (" + digest_text(taken_of) + "..., where this one is " +
                            digest_text(image) + "...)");
    }
    const std::uint64_t length = little_endian(file.data() + kLengthAt, 8);
    // Cannot wrap, since the file is known to be at least kHeaderSize long.
    const std::size_t held = file.size() - kHeaderSize;
    if (length > held) {
        throw SnapshotError("cut short: it holds " + std::to_string(held) + " of its " + std::to_string(length) +
                            " bytes of state");
    }
    if (length < held) {
        throw SnapshotError(std::to_string(held - length) + " bytes more than its header says it holds");
    }
    // The digest covers the body alone; the time in the header is compared with the board's in
    // restore().
    if (sha256(file.data() + kHeaderSize, held) != [&] {
            ImageDigest d;
            std::memcpy(d.data(), file.data() + kBodyDigestAt, d.size());
            return d;
        }()) {
        throw SnapshotError("damaged: its state does not match its checksum");
    }
    Snapshot s;
    s.time_ = little_endian(file.data() + kTimeAt, 8);
    s.file_ = std::move(file);
    s.name_ = std::move(name);
    return s;
}

void Snapshot::restore(Board &board, Runner &runner, const ElfImage &image,
                       const std::vector<std::uint8_t> &wallpaper) const
{
    // Outside the try block, so an error from loading the image is not reported as a damaged
    // snapshot.
    runner.load(image, wallpaper);
    try {
        StateReader body(file_.data() + kHeaderSize, file_.size() - kHeaderSize, "");
        // The board goes first: the runner checks its rate against the board's clock and takes the
        // memory timing from its bus.
        body.part("board", [&](StateReader &r) { board.restore(r); });
        body.part("core", [&](StateReader &r) { runner.restore(r); });
        body.finish();
        if (board.now() != time_) {
            body.fail("its header and its state give different times");
        }
    } catch (const SnapshotError &e) {
        throw SnapshotError(name_ + ": damaged (" + e.what() + ")");
    }
}

}  // namespace kivo
