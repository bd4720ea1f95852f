/*
 * Turns the bytes of an ELF file into an ElfImage, or throws std::runtime_error with the path and
 * the reason. load() reads the file and hands its bytes to parse(), which goes from the header to
 * the section bounds, the segments, the symbols and last the layout, since that check needs both
 * segments and symbols. The image holds copies of what it takes, so it outlives the file's bytes
 * and the libelf handle. The lookups afterwards only search the maps filled here.
 */
#include "board/cpu/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kivo {

namespace {

// Closes the descriptor however load() is left, a throw from parse() included.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

struct ElfCloser {
    void operator()(Elf *elf) const { elf_end(elf); }
};

[[noreturn]] void fail(const std::string &path, const std::string &why)
{
    throw std::runtime_error(path + ": " + why);
}

// A file cut short loses its section headers and, with them, the symbols (the font table, main):
// every section the file says it holds must be in it.
void check_sections(const std::string &path, Elf *elf, const GElf_Ehdr &header, std::size_t file_size)
{
    std::size_t count = 0;
    // A table at offset 5000 with 10 headers of 40 bytes needs a file of at least 5400 bytes. The
    // count comes from libelf and not from e_shnum, which is 0 when the number is too large for
    // that field.
    if (elf_getshdrnum(elf, &count) != 0 ||
        header.e_shoff + std::uint64_t{count} * header.e_shentsize > file_size) {
        fail(path, "the file is cut short: its section headers lie past its end (" + std::to_string(file_size) +
                       " bytes)");
    }
    Elf_Scn *section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr sh;
        // A SHT_NOBITS section (such as .bss) has a size but no bytes in the file, so its end may
        // lie past the file's. The sums cannot wrap: the fields are 32 bits wide in the file and
        // are added here in 64.
        if (gelf_getshdr(section, &sh) == nullptr ||
            (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > file_size)) {
            fail(path, "the file is cut short: a section lies past its end (" + std::to_string(file_size) + " bytes)");
        }
    }
}

void read_segments(const std::string &path, Elf *elf, ElfImage &image)
{
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) {
        fail(path, "no program headers");
    }
    std::size_t file_size = 0;
    const char *raw = elf_rawfile(elf, &file_size);
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        // A segment of no memory size has nothing to load, and left in it could count as the one
        // segment an image must have.
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD || ph.p_memsz == 0) {
            continue;
        }
        // p_offset is compared first so that the subtraction after it cannot go below zero. A
        // segment may end exactly at the top of the address space: 0xfffff000 + 0x1000 is
        // 0x100000000 and passes.
        if (ph.p_filesz > ph.p_memsz || ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset ||
            ph.p_paddr + ph.p_memsz > 0x100000000ULL) {
            fail(path, "a segment lies outside the file or the address space");
        }
        ElfSegment segment;
        // The physical (load) address is taken, not p_vaddr, and the layout checks compare against
        // it too.
        segment.address = static_cast<std::uint32_t>(ph.p_paddr);
        segment.memory_size = static_cast<std::uint32_t>(ph.p_memsz);
        segment.writable = (ph.p_flags & PF_W) != 0;
        segment.executable = (ph.p_flags & PF_X) != 0;
        // Only the file's bytes are copied; memory_size may be larger than this vector.
        segment.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        image.segments.push_back(std::move(segment));
    }
    if (image.segments.empty()) {
        fail(path, "no loadable segment, nothing to run");
    }
}

void read_symbols(Elf *elf, ElfImage &image)
{
    Elf_Scn *section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr sh;
        if (gelf_getshdr(section, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data *data = elf_getdata(section, nullptr);
        // An entry size of 0 gives no symbols instead of a division by zero.
        const std::size_t symbols = sh.sh_entsize == 0 ? 0 : sh.sh_size / sh.sh_entsize;
        for (std::size_t k = 0; data != nullptr && k < symbols; ++k) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) {
                continue;
            }
            const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
            if (name != nullptr && *name != '\0') {
                // emplace keeps the first symbol of a name, so a later duplicate (a local one in
                // another object, say) changes neither map, and address and size stay those of the
                // same symbol.
                image.symbols.emplace(name, static_cast<std::uint32_t>(sym.st_value));
                image.symbol_sizes.emplace(name, static_cast<std::uint32_t>(sym.st_size));
            }
        }
    }
}

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Segments that overlap would each overwrite the other, and an entry point (or main, where the boot
// program starts the image) outside the image's code would run whatever is there.
void check_layout(const ElfImage &image)
{
    std::vector<const ElfSegment *> by_address;
    for (const ElfSegment &s : image.segments) {
        by_address.push_back(&s);
    }
    std::sort(by_address.begin(), by_address.end(),
              [](const ElfSegment *a, const ElfSegment *b) { return a->address < b->address; });
    // Once sorted, comparing neighbours is enough to find an overlap. Segments that touch are
    // allowed: one at 0x1000 of 0x200 bytes ends at 0x1200, where the next may begin. The sum is
    // made in 64 bits because an end at 0x100000000 would wrap to 0 in 32.
    for (std::size_t i = 1; i < by_address.size(); ++i) {
        const ElfSegment &before = *by_address[i - 1];
        if (std::uint64_t{before.address} + before.memory_size > by_address[i]->address) {
            fail(image.path, "the segments at " + hex(before.address) + " and " + hex(by_address[i]->address) +
                                 " overlap");
        }
    }
    const auto in_code = [&](std::uint32_t address) {
        return std::any_of(image.segments.begin(), image.segments.end(), [&](const ElfSegment &s) {
            // The lower bound is tested first, so the difference cannot wrap.
            return s.executable && address >= s.address && address - s.address < s.memory_size;
        });
    };
    if (!in_code(image.entry)) {
        fail(image.path, "the entry point " + hex(image.entry) + " lies outside the image's code");
    }
    // An image without a main symbol is accepted.
    if (const auto main = image.symbol("main"); main && !in_code(*main)) {
        fail(image.path, "main (" + hex(*main) + ") lies outside the image's code");
    }
}

}  // namespace

ElfImage ElfImage::load(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    }
    const FileCloser closer{fd};
    std::string bytes;
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    if (n < 0) {
        fail(path, std::string("cannot read: ") + std::strerror(errno));
    }
    return parse(path, bytes);
}

ElfImage ElfImage::parse(const std::string &path, const std::string &file)
{
    // libelf requires this call before any other of its functions.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(path, "libelf is too old");
    }
    std::string bytes = file;  // libelf takes memory it may write to
    // Declared after the bytes, the handle is destroyed before them; libelf works in that memory
    // until elf_end.
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(bytes.data(), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        fail(path, "not an ELF file");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(elf.get(), &header) == nullptr || gelf_getclass(elf.get()) != ELFCLASS32 ||
        header.e_machine != EM_ARM || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_EXEC) {
        fail(path, "not a 32-bit little-endian ARM executable");
    }
    check_sections(path, elf.get(), header, bytes.size());

    ElfImage image;
    image.path = path;
    image.entry = static_cast<std::uint32_t>(header.e_entry);
    read_segments(path, elf.get(), image);
    read_symbols(elf.get(), image);
    check_layout(image);
    return image;
}

std::optional<std::uint32_t> ElfImage::symbol(const std::string &name) const
{
    // A missing name gives nullopt, which keeps it apart from a symbol whose value is 0.
    const auto it = symbols.find(name);
    if (it == symbols.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::uint32_t> ElfImage::symbol_size(const std::string &name) const
{
    const auto it = symbol_sizes.find(name);
    if (it == symbol_sizes.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace kivo
