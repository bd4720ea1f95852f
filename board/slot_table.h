/* The interrupt slot table at the top of the board's RAM: one word per exception and per IRQ
 * source, holding the address of its handler, which the boot program's dispatcher jumps to.
 * Slots 0..7 are the exceptions (reset, undefined, SWI, prefetch abort, data abort, reserved,
 * IRQ, FIQ), slot 8 + n the IRQ source n of the interrupt controller.
 * The one definition for the virtual board, its boot program and the host build. Plain #defines
 * only: this file is also read by the assembler. */
#ifndef KIVO_BOARD_SLOT_TABLE_H
#define KIVO_BOARD_SLOT_TABLE_H

#define KIVO_SLOT_TABLE 0x0C7FFF00
#define KIVO_SLOT_COUNT 34
#define KIVO_FIRST_IRQ_SLOT 8

#endif
