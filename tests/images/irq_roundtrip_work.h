#pragma once
// The work irq_roundtrip.elf does while interrupts come and go: eight values that stay in
// registers through 300000 passes, each pass mixing them, so that a register an interrupt's
// entry or return disturbs changes the result. The system test computes the same on the host.

#include <cstdint>

inline std::uint32_t irq_roundtrip_work()
{
    std::uint32_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    for (std::uint32_t i = 0; i < 300000U; i++) {
        a += b ^ i;
        b += c;
        c ^= d + i;
        d += e;
        e ^= f;
        f += g;
        g ^= h + a;
        h += a;
    }
    return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h;
}
