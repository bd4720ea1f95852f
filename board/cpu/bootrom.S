/* Stand-in for the board's boot program, in the ROM at address 0.
 *
 * At reset it sets the memory controller for the board's memories (below), gives every processor
 * mode its stack, fills the interrupt slot table with a
 * placeholder, and enters main in supervisor mode with IRQ and FIQ disabled. The loader has placed
 * the image in RAM (zeroing what the ELF leaves uninitialised) and the address of main in the ROM
 * word BOOT_ENTRY_WORD.
 *
 * Every exception goes through its vector to a stub that jumps to the handler whose address is in
 * the matching slot, leaving every register and the exception's return address untouched. With
 * the interrupt controller in vectored mode, IRQ source n enters at 0x20 + 4n and goes through the
 * slot at 0x0C7FFF20 + 4n; otherwise every IRQ goes through pISR_IRQ. */

#include "memory_map.h"

    .syntax unified
    .arm
    .text
    .global _start
_start:
    b       reset                       /* 0x00 reset */
    b       undef_entry                 /* 0x04 undefined instruction */
    b       swi_entry                   /* 0x08 software interrupt */
    b       pabort_entry                /* 0x0C prefetch abort */
    b       dabort_entry                /* 0x10 data abort */
    b       .                           /* 0x14 reserved */
    b       irq_entry                   /* 0x18 IRQ, non-vectored */
    b       fiq_entry                   /* 0x1C FIQ */
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25
    b       vectored_\n                 /* 0x20 + 4n: IRQ source n, vectored */
    .endr

/* Jumps through slot `index` of the table without changing any register. */
.macro DISPATCH index
    sub     sp, sp, #4
    stmfd   sp!, {r0}
    ldr     r0, =BOOT_SLOT_TABLE + 4 * (\index)
    ldr     r0, [r0]
    str     r0, [sp, #4]
    ldmfd   sp!, {r0, pc}
.endm

    .org    BOOT_ENTRY_WORD
entry_word:
    .word   0

    .org    BOOT_MAIN_RETURNED
main_returned:
    b       main_returned

/* Where an exception lands whose slot nobody filled; the runner reports it. */
    .org    BOOT_UNCLAIMED_SLOT
unclaimed_slot:
    b       unclaimed_slot

undef_entry:    DISPATCH 1
swi_entry:      DISPATCH 2
pabort_entry:   DISPATCH 3
dabort_entry:   DISPATCH 4
irq_entry:      DISPATCH 6
fiq_entry:      DISPATCH 7
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25
vectored_\n:    DISPATCH 8 + \n
    .endr

.macro STACK mode, top
    msr     cpsr_c, #(\mode | 0xC0)
    ldr     sp, =\top
.endm

/* The memory controller, written at once with one stm as a boot flash does, for the board's
 * memories at MCLK = 64 MHz (one cycle 15.6 ns):
 *   BWSCON    0x11110100  banks 1 and 3 8 bits wide (the segment latch and the keypad), 2, 4, 5 and 7
 *                         16 bits, bank 6 16 bits (the SDRAM); bank 0's width is the OM pins' (16)
 *   BANKCON0  0x00000400  boot flash: Tacc 6 cycles (94 ns covers a 90 ns part), no set-up or hold
 *   BANKCON1  0x00002B50  the board's latches: Tacs, Tcos, Tcoh, Tcah 1 cycle, Tacc 4 cycles
 *   BANKCON2  0x00000700  unused: the power-on value
 *   BANKCON3  0x00002B50  the keypad, as bank 1
 *   BANKCON4  0x00000700, BANKCON5 0x00000700  unused
 *   BANKCON6  0x00018000  SDRAM (memory type 11), RAS-to-CAS delay 2 cycles, 8 column address bits
 *   BANKCON7  0x00018000  the same
 *   REFRESH   0x0080041B  refresh on, a row every 15.6 us (2049 - 998)
 *   BANKSIZE  0x00000036  banks 6 and 7 8 MB each, SCKE and SCLK only while accessed
 *   MRSRB6    0x00000020  CAS latency 2 cycles
 *   MRSRB7    0x00000020
 * So an SDRAM halfword takes Trcd + CL = 4 cycles as the first of a burst and 1 after it: an ARM
 * instruction fetched in sequence 2 cycles, a word read on its own 5. */
reset:
    ldr     r0, =0x01C80000
    adr     r1, memory_controller
    ldmia   r1, {r2-r14}
    stmia   r0, {r2-r14}
    STACK   0x1B, BOOT_UND_STACK_TOP
    STACK   0x17, BOOT_ABT_STACK_TOP
    STACK   0x11, BOOT_FIQ_STACK_TOP
    STACK   0x12, BOOT_IRQ_STACK_TOP
    STACK   0x1F, BOOT_SYS_STACK_TOP
    STACK   0x13, BOOT_SVC_STACK_TOP

    /* Every slot the placeholder, pISR_RESET the reset entry. */
    ldr     r0, =BOOT_SLOT_TABLE
    ldr     r1, =unclaimed_slot
    mov     r2, #BOOT_SLOT_COUNT
1:  str     r1, [r0], #4
    subs    r2, r2, #1
    bne     1b
    ldr     r0, =BOOT_SLOT_TABLE
    ldr     r1, =_start
    str     r1, [r0]

    mov     r0, #0
    mov     r1, #0
    ldr     r2, =entry_word
    ldr     r2, [r2]
    mov     lr, pc
    bx      r2
    b       main_returned

memory_controller:
    .word   0x11110100, 0x00000400, 0x00002B50, 0x00000700, 0x00002B50, 0x00000700, 0x00000700
    .word   0x00018000, 0x00018000, 0x0080041B, 0x00000036, 0x00000020, 0x00000020

    .ltorg
