#pragma once
// Fixture for the ARM image on the virtual board: loads an image, runs it, and keeps the guest
// error guard.

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "tests/support/guest_error_guard.h"

inline std::string arm_image(const std::string &name) { return std::string(KIVO_ARM_IMAGE_DIR) + "/" + name; }

class SystemTest : public ::testing::Test {
protected:
    void boot(const std::string &elf = "kivo.elf")
    {
        image = kivo::ElfImage::load(arm_image(elf));
        runner.load(image);
    }

    void TearDown() override { guard.check_guest_errors(); }

    kivo::Runner::Stop run_for(kivo::Time duration) { return runner.run_until(board.now() + duration); }

    // Runs until UART0 has sent `text` (true) or `limit` of virtual time has passed (false).
    bool run_until_sent(const std::string &text, kivo::Time limit)
    {
        const kivo::Time end = board.now() + limit;
        while (board.uart0_output().find(text) == std::string::npos) {
            if (board.now() >= end || runner.run_until(std::min(end, board.now() + kivo::kMillisecond)) !=
                                          kivo::Runner::Stop::TimeReached) {
                return board.uart0_output().find(text) != std::string::npos;
            }
        }
        return true;
    }

    std::uint32_t symbol(const std::string &name)
    {
        const auto value = image.symbol(name);
        EXPECT_TRUE(value.has_value()) << name;
        return value.value_or(0);
    }

    kivo::Board board;
    kivo::Runner runner{board};
    kivo::ElfImage image;
    GuestErrorGuard guard{board.errors};
};
