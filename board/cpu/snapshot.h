#pragma once
// A whole-board snapshot as a file: the core and the runner, every device, the events pending
// and the virtual time, RAM and ROM (Board::save, Runner::save). A board restored from it and run
// on does what the board it was taken of does from there: the same UART bytes, LCD, signal trace
// and instruction count. (The engine's translated code is not in it: the first runs after a
// restore may end a few instructions sooner, so idle fast-forward may skip from another pass.)
//
// The file: "KIVOSNAP", the format version (a little-endian word), the SHA-256 of the image it
// was taken of (image_digest), the virtual time it was taken at and the length of its body
// (8 bytes each) and the body's SHA-256, then the body: the board's state and the core's, each a
// part of the state writer. A file of another format version or of another image is refused, as
// is one cut short or changed since it was written.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "board/soc/saved_state.h"

namespace kivo {

constexpr std::uint32_t kSnapshotVersion = 2;

// What an image puts on the board, as SHA-256: each segment's address, size, kind and bytes, and
// the entry the boot program starts. The debugging information and the file's layout do not
// count, so a rebuild that loads the same bytes keeps its snapshots.
using ImageDigest = std::array<std::uint8_t, 32>;
ImageDigest image_digest(const ElfImage &image);
// Its first 12 hexadecimal digits, to tell images apart in a message.
std::string digest_text(const ImageDigest &digest);

// The file's bytes for the board and core as they stand between two runs. Throws SnapshotError
// when they cannot be saved (Board::save, Runner::save say when).
std::vector<std::uint8_t> save_snapshot(const Board &board, const Runner &runner, const ImageDigest &image);

// A snapshot file whose header, length and checksum hold, for the image given.
class Snapshot {
public:
    // Throws SnapshotError with the reason: not a snapshot, another format version, another
    // image, cut short, longer than it says, or changed since it was written. `name` names the
    // file in the messages of restore().
    static Snapshot check(std::vector<std::uint8_t> file, const ImageDigest &image,
                          std::string name = "the snapshot");

    // Loads the image and brings the board and core back to the snapshot; throws SnapshotError
    // ("NAME: damaged (where: what)") when its state holds what this board cannot have: the board
    // is then to be powered on anew.
    void restore(Board &board, Runner &runner, const ElfImage &image,
                 const std::vector<std::uint8_t> &wallpaper = Runner::default_wallpaper()) const;

    // The virtual time it was taken at.
    Time time() const { return time_; }

private:
    std::vector<std::uint8_t> file_;
    std::string name_;
    Time time_ = 0;
};

}  // namespace kivo
