/* Memory the boot program stand-in sets up, shared by its assembly source and the CPU runner.
 * Plain #defines only: this file is also read by the assembler. */
#ifndef KIVO_BOARD_MEMORY_MAP_H
#define KIVO_BOARD_MEMORY_MAP_H

#include "board/slot_table.h"

/* The interrupt slot table at the top of RAM. */
#define BOOT_SLOT_TABLE KIVO_SLOT_TABLE
#define BOOT_SLOT_COUNT KIVO_SLOT_COUNT

/* Mode stacks, just below the slot table, each growing down from its top. */
#define BOOT_UND_STACK_TOP KIVO_SLOT_TABLE
#define BOOT_ABT_STACK_TOP 0x0C7FFE00
#define BOOT_FIQ_STACK_TOP 0x0C7FFD00
#define BOOT_IRQ_STACK_TOP 0x0C7FFC00
#define BOOT_SYS_STACK_TOP 0x0C7FF800
#define BOOT_SVC_STACK_TOP 0x0C7FF400
#define BOOT_STACKS_BOTTOM 0x0C7FB400

/* Where the loader places the wallpaper BMP that the firmware copies to the LCD. */
#define BOOT_WALLPAPER 0x0C210000

/* Word of the ROM where the loader leaves the address of main. */
#define BOOT_ENTRY_WORD 0x00000100
/* Where the CPU ends up when main returns, and when an exception finds its slot unfilled. */
#define BOOT_MAIN_RETURNED 0x00000104
#define BOOT_UNCLAIMED_SLOT 0x00000108

#endif
