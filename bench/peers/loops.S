@ The measured loops, the same ARM code on every emulator. Each pass has a fixed number of
@ instructions whatever the data, so a run's instruction count is its pass count times that figure
@ (conditional instructions count whether or not they execute), and the instructions around a loop
@ are as many with no pass as with many.
@
@ The image is built once per workload and count: WORKLOAD (1 CRC32, 2 calls, 3 register polling),
@ COUNT (passes; 0 gives the same image doing nothing, whose run is the start-up to subtract) and
@ POLL_REGISTER (the device register the polling loop reads on this machine). Built with -mthumb,
@ the CRC32 loop is Thumb code called from the ARM code around it; the other loops have no Thumb
@ form.

    .syntax unified
    .arm
    .text

@ void workload(void): runs the chosen loop COUNT times.
    .global workload
workload:
    push    {r4, lr}
    ldr     r0, =COUNT
#if WORKLOAD == 1 && defined(__thumb__)
    @ The ARM7TDMI has no BLX: the return address by hand, the change to Thumb state by BX to the
    @ routine's address with bit 0 set.
    ldr     r1, =crc32_passes
    mov     lr, pc
    bx      r1
#elif WORKLOAD == 1
    bl      crc32_passes
#elif WORKLOAD == 2
    bl      call_passes
#elif WORKLOAD == 3
    mov     r1, r0
    ldr     r0, =POLL_REGISTER
    bl      poll_passes
#else
#error "WORKLOAD must be 1, 2 or 3"
#endif
#if defined(__thumb__) && WORKLOAD != 1
#error "only the CRC32 loop has a Thumb form"
#endif
    pop     {r4, lr}
    bx      lr

#if defined(__thumb__)
@ r0 = passes. The same CRC32 as the ARM routine below, in Thumb code. Thumb has no conditional
@ execution but branches, so each bit takes the polynomial through a mask made of the CRC's low
@ bit (shifted to the top and back, arithmetically) rather than a branch: the pass count stays
@ independent of the data. The bytes are indexed from -256 up to 0 off the end of crc_data, the
@ index being the byte counter as well. 44 instructions a byte and 3 a pass: 11267 instructions.
@ Returns the last CRC in r0, and to ARM code by BX.
    .thumb
    .thumb_func
    .type   crc32_passes, %function
crc32_passes:
    push    {r4-r7, lr}
    ldr     r4, =0xEDB88320
    movs    r3, #0
    mvns    r3, r3
    ldr     r5, =crc_data + 256
    cmp     r0, #0
    beq     3f
1:  ldr     r2, =-256
2:  ldrb    r6, [r5, r2]
    eors    r3, r3, r6
    .rept   8
    lsls    r7, r3, #31
    asrs    r7, r7, #31
    ands    r7, r7, r4
    lsrs    r3, r3, #1
    eors    r3, r3, r7
    .endr
    adds    r2, r2, #1
    bne     2b
    subs    r0, r0, #1
    bne     1b
3:  mvns    r0, r3
    pop     {r4-r7}
    pop     {r1}
    bx      r1
    .ltorg
    .arm
#else
@ r0 = passes. Each pass is the bitwise CRC32 of the 256 bytes at crc_data, 20 instructions a byte
@ and 4 a pass: 5124 instructions. Returns the last CRC in r0.
crc32_passes:
    push    {r4-r6, lr}
    ldr     r4, =0xEDB88320
    mvn     r3, #0
    cmp     r0, #0
    beq     3f
1:  ldr     r5, =crc_data
    mov     r2, #256
2:  ldrb    r6, [r5], #1
    eor     r3, r3, r6
    .rept   8
    movs    r3, r3, lsr #1
    eorcs   r3, r3, r4
    .endr
    subs    r2, r2, #1
    bne     2b
    subs    r0, r0, #1
    bne     1b
3:  mvn     r0, r3
    pop     {r4-r6, lr}
    bx      lr
#endif

@ r0 = passes. Each pass calls a function that saves registers and calls a leaf: 10 instructions.
call_passes:
    push    {r4, lr}
    movs    r4, r0
    mov     r0, #0
    beq     2f
1:  bl      call_middle
    subs    r4, r4, #1
    bne     1b
2:  pop     {r4, lr}
    bx      lr

call_middle:
    push    {r4, lr}
    add     r0, r0, #1
    bl      call_leaf
    pop     {r4, lr}
    bx      lr

call_leaf:
    add     r0, r0, #3
    bx      lr

@ r0 = register address, r1 = passes. Each pass reads the register once: 3 instructions.
poll_passes:
    cmp     r1, #0
    beq     2f
1:  ldr     r2, [r0]
    subs    r1, r1, #1
    bne     1b
2:  bx      lr

    .ltorg

    .section .rodata
crc_data:
    .set    n, 0
    .rept   256
    .byte   (n * 73 + 41) & 0xFF
    .set    n, n + 1
    .endr
