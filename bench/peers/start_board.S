@ Start-up on the virtual board: the boot program calls main with a stack set; main stops the
@ watchdog (running from reset) and returns to the boot program after the loop, which ends the run.

    .syntax unified
    .arm
    .section .text.main

WTCON = 0x01D30000

    .global main
main:
    push    {r4, lr}
    ldr     r0, =WTCON
    mov     r1, #0
    str     r1, [r0]
    bl      workload
    pop     {r4, lr}
    bx      lr
    .ltorg
