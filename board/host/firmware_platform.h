#pragma once
// The firmware's platform in the host build (the build names this header to BSP/include/platform.h
// in KIVO_PLATFORM_HEADER): every register name is a proxy into the virtual board's bus, and the
// CPU-state primitives act on the board's model of the processor state (host_platform.h).

#include "board/host/host_platform.h"

#define MMIO32(addr) (host_platform::Reg<uint32>{(addr)})
#define MMIO8(addr) (host_platform::Reg<uint8>{(addr)})
#define MMIO8_PTR(addr) (host_platform::Ptr8{(addr)})
#define ISR_SLOT(addr) (host_platform::isr_slot(addr))
#define ISR_HANDLER
#define ISR_HANDLER_FIQ
#define ISR_HANDLER_ABORT
#define ISR_HANDLER_SWI
#define ISR_HANDLER_UNDEF
#define LINK_SYMBOL(sym) ((uint32)(uintptr_t)(sym))
// The host linker brackets this section with __start_/__stop_ symbols, so the board's LCD model
// finds the buffer in host memory; 64 KB alignment keeps it inside one 4 MB bank.
#define LCD_BUFFER_PLACEMENT __attribute__((section("kivo_lcdbuffer"), aligned(65536), used))

typedef host_platform::DelayWord delay_word;

static inline void cpu_nop(void) { host_platform::cpu_tick(); }
static inline void cpu_set_mode(uint32 mode) { host_platform::cpu_set_mode(mode); }
static inline void cpu_set_psr_bit(uint32 mask, uint32 value)
{
    host_platform::cpu_set_psr_bit(mask, value);
}
#define CPU_INT_DISABLE() host_platform::cpu_push_disable()
#define CPU_INT_ENABLE() host_platform::cpu_pop_restore()
#define CPU_IRQ_NESTING_ENABLE() ((void)0)
#define CPU_IRQ_NESTING_DISABLE() ((void)0)
static inline void cpu_lock_mutex(volatile uint8 *mutex)
{
    while (*mutex == 1U) {
        host_platform::cpu_tick();
    }
    *mutex = 1U;
}

