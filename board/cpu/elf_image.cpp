#include "board/cpu/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kivo {

namespace {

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

}  // namespace

ElfImage ElfImage::load(const std::string &path)
{
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(path, "libelf is too old");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    }
    FileCloser closer{fd};
    std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd, ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        fail(path, "not an ELF file");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(elf.get(), &header) == nullptr || gelf_getclass(elf.get()) != ELFCLASS32 ||
        header.e_machine != EM_ARM || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_EXEC) {
        fail(path, "not a 32-bit little-endian ARM executable");
    }

    ElfImage image;
    image.path = path;
    image.entry = static_cast<std::uint32_t>(header.e_entry);

    std::size_t count = 0;
    if (elf_getphdrnum(elf.get(), &count) != 0) {
        fail(path, "no program headers");
    }
    std::size_t file_size = 0;
    const char *raw = elf_rawfile(elf.get(), &file_size);
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD || ph.p_memsz == 0) {
            continue;
        }
        if (ph.p_filesz > ph.p_memsz || ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset ||
            ph.p_paddr + ph.p_memsz > 0x100000000ULL) {
            fail(path, "a segment lies outside the file or the address space");
        }
        ElfSegment segment;
        segment.address = static_cast<std::uint32_t>(ph.p_paddr);
        segment.memory_size = static_cast<std::uint32_t>(ph.p_memsz);
        segment.writable = (ph.p_flags & PF_W) != 0;
        segment.executable = (ph.p_flags & PF_X) != 0;
        segment.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        image.segments.push_back(std::move(segment));
    }
    if (image.segments.empty()) {
        fail(path, "no loadable segment, nothing to run");
    }

    Elf_Scn *section = nullptr;
    while ((section = elf_nextscn(elf.get(), section)) != nullptr) {
        GElf_Shdr sh;
        if (gelf_getshdr(section, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data *data = elf_getdata(section, nullptr);
        const std::size_t symbols = sh.sh_entsize == 0 ? 0 : sh.sh_size / sh.sh_entsize;
        for (std::size_t k = 0; data != nullptr && k < symbols; ++k) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) {
                continue;
            }
            const char *name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (name != nullptr && *name != '\0') {
                image.symbols.emplace(name, static_cast<std::uint32_t>(sym.st_value));
                image.symbol_sizes.emplace(name, static_cast<std::uint32_t>(sym.st_size));
            }
        }
    }
    return image;
}

std::optional<std::uint32_t> ElfImage::symbol(const std::string &name) const
{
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
