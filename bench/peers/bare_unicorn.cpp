// Runs one of the peer images (built for the Versatile/PB start-up) in Unicorn with no hooks at
// all: the same library and CPU model as the virtual board, none of its devices, no instruction
// counting. RAM from 0, and the page of the PL011 the polling loop reads as an MMIO callback. The
// run ends where the image would make its semihosting exit call.
//
//   build/host/kivo-bare-unicorn IMAGE.elf     exit status 0 when the run reached the exit

#include <unicorn/unicorn.h>

#include <cstdio>
#include <exception>

#include "board/cpu/elf_image.h"

namespace {

constexpr std::uint64_t kRamSize = 1U << 20;
constexpr std::uint64_t kUartPage = 0x101F1000;

std::uint64_t read_uart(uc_engine *, std::uint64_t, unsigned, void *)
{
    return 0x90;  // flag register: transmit FIFO empty, receive FIFO empty
}

void write_uart(uc_engine *, std::uint64_t, unsigned, std::uint64_t, void *) {}

bool ok(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        std::fprintf(stderr, "kivo-bare-unicorn: %s: %s\n", what, uc_strerror(err));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo-bare-unicorn IMAGE.elf\n");
        return 2;
    }
    kivo::ElfImage image;
    try {
        image = kivo::ElfImage::load(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-bare-unicorn: %s\n", e.what());
        return 2;
    }
    const auto stop = image.symbol("semihosting_exit");
    if (!stop) {
        std::fprintf(stderr, "kivo-bare-unicorn: %s has no semihosting_exit\n", argv[1]);
        return 2;
    }
    uc_engine *uc = nullptr;
    if (!ok(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "open")) {
        return 1;
    }
    bool good = ok(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T), "CPU model") &&
                ok(uc_mem_map(uc, 0, kRamSize, UC_PROT_ALL), "RAM") &&
                ok(uc_mmio_map(uc, kUartPage, 0x1000, read_uart, nullptr, write_uart, nullptr), "UART page");
    for (const auto &segment : image.segments) {
        if (!good) {
            break;
        }
        if (std::uint64_t{segment.address} + segment.memory_size > kRamSize) {
            std::fprintf(stderr, "kivo-bare-unicorn: a segment lies outside the RAM\n");
            good = false;
            break;
        }
        good = ok(uc_mem_write(uc, segment.address, segment.bytes.data(), segment.bytes.size()), "load");
    }
    good = good && ok(uc_emu_start(uc, image.entry, *stop, 0, 0), "run");
    std::uint32_t pc = 0;
    if (good && ok(uc_reg_read(uc, UC_ARM_REG_PC, &pc), "PC") && pc != *stop) {
        std::fprintf(stderr, "kivo-bare-unicorn: stopped at 0x%08X, not at the exit\n", pc);
        good = false;
    }
    uc_close(uc);
    return good ? 0 : 1;
}
