@ Start-up on a bare Versatile/PB machine (ARM926, RAM from 0): a stack, the loop, then the
@ semihosting call that stops the emulator. Bare dynarmic runs the same image and stops at
@ semihosting_exit instead of taking the call.

    .syntax unified
    .arm
    .text

SYS_EXIT = 0x18
ADP_STOPPED_APPLICATION_EXIT = 0x20026

    .global _start
_start:
    ldr     sp, =0x00100000
    bl      workload
    mov     r0, #SYS_EXIT
    ldr     r1, =ADP_STOPPED_APPLICATION_EXIT
    .global semihosting_exit
semihosting_exit:
    svc     0x123456
1:  b       1b
    .ltorg
