#ifndef PLATFORM_H
#define PLATFORM_H

// The one place that knows what the firmware runs on. On the board a register name is a volatile
// location at its address and the CPU-state primitives are ARM instructions. A build for another
// platform gives the header with its own definitions of the same names in KIVO_PLATFORM_HEADER
// (the host build: proxies into the virtual board's bus and its model of the processor state).
// Drivers use only these names and never test the platform themselves.

#include "common_types.h"

#if defined(KIVO_PLATFORM_HEADER)

#include KIVO_PLATFORM_HEADER

#elif defined(__arm__)

#define MMIO32(addr) (*(volatile uint32 *)(addr))
#define MMIO8(addr) (*(volatile uint8 *)(addr))
#define MMIO8_PTR(addr) ((volatile uint8 *)(addr))

// A word of the interrupt slot table: holds the address of a handler.
#define ISR_SLOT(addr) (*(volatile uintptr_t *)(addr))

// Handlers entered straight from the exception vector: the compiler saves what they use and
// returns with "subs pc, lr, #4", restoring CPSR from SPSR.
#define ISR_HANDLER __attribute__((interrupt("IRQ")))
#define ISR_HANDLER_FIQ __attribute__((interrupt("FIQ")))
#define ISR_HANDLER_ABORT __attribute__((interrupt("ABORT")))
// These two return to the instruction after the one that trapped ("movs pc, lr").
#define ISR_HANDLER_SWI __attribute__((interrupt("SWI")))
#define ISR_HANDLER_UNDEF __attribute__((interrupt("UNDEF")))

// Value of a symbol that the link defines (sizes and bounds of the image).
#define LINK_SYMBOL(sym) ((uint32)(uintptr_t)(sym))

// Placement of the LCD frame buffer: its own section, which the linker script keeps inside one
// 4 MB bank, as the LCD controller's DMA addresses it by bank and offset.
#define LCD_BUFFER_PLACEMENT __attribute__((section(".lcdbuffer"), aligned(4)))

// The counter of a calibrated busy loop: a word in memory that every pass loads and stores, so
// the compiler can neither keep it in a register nor fold the loop away.
typedef volatile uint32 delay_word;

static inline void cpu_nop(void) { asm volatile("nop"); }

static inline void cpu_set_mode(uint32 mode)
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    psr = (psr & ~0x1FU) | mode;
    asm volatile("msr cpsr_c, %0" : : "r"(psr) : "memory");
}

static inline void cpu_set_psr_bit(uint32 mask, uint32 value)
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    psr = value ? (psr | mask) : (psr & ~mask);
    asm volatile("msr cpsr_c, %0" : : "r"(psr) : "memory");
}

// Save the current status on the stack and mask IRQ and FIQ; the pair must stay in one routine.
#define CPU_INT_DISABLE()                                                                          \
    asm volatile("mrs r0, cpsr\n\tstmfd sp!, {r0}\n\torr r0, r0, #0xC0\n\tmsr cpsr_c, r0"         \
                 : : : "r0", "memory")
#define CPU_INT_ENABLE() asm volatile("ldmfd sp!, {r0}\n\tmsr cpsr_c, r0" : : : "r0", "memory")

#define CPU_IRQ_NESTING_ENABLE()                                                                   \
    asm volatile("mrs lr, spsr\n\tstmfd sp!, {lr}\n\tmsr cpsr_c, #0x1F\n\tstmfd sp!, {lr}"        \
                 : : : "lr", "memory")
#define CPU_IRQ_NESTING_DISABLE()                                                                  \
    asm volatile("ldmfd sp!, {lr}\n\tmsr cpsr_c, #0x92\n\tldmfd sp!, {lr}\n\tmsr spsr_cf, lr"     \
                 : : : "lr", "memory")

static inline void cpu_lock_mutex(volatile uint8 *mutex)
{
    uint32 old;
    do {
        asm volatile("swpb %0, %2, [%1]" : "=&r"(old) : "r"(mutex), "r"(1U) : "memory");
    } while (old == 1U); // cppcheck-suppress uninitvar ; the swap instruction writes it
}

#else
#error "no platform for this build: a build other than the ARM image's names its own with KIVO_PLATFORM_HEADER"
#endif

#endif
