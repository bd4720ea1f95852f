#pragma once
// A 32-bit little-endian ARM executable read with libelf: its loadable segments and its symbols.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

struct ElfSegment {
    std::uint32_t address;
    std::uint32_t memory_size;  // bytes beyond the file's are zero
    bool writable;
    bool executable;
    std::vector<std::uint8_t> bytes;
};

struct ElfImage {
    std::string path;
    std::uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::map<std::string, std::uint32_t> symbols;
    std::map<std::string, std::uint32_t> symbol_sizes;  // bytes the object takes, 0 where unknown

    // Throws std::runtime_error with the reason when the file is not an ARM executable.
    static ElfImage load(const std::string &path);
    // The same from the file's bytes; `path` names the file in the image and the messages.
    static ElfImage parse(const std::string &path, const std::string &file);
    std::optional<std::uint32_t> symbol(const std::string &name) const;
    std::optional<std::uint32_t> symbol_size(const std::string &name) const;
};

}  // namespace kivo
