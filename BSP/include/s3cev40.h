/*
 * Describes the board as compile-time names: address ranges, device locations, wait times and the
 * table that connects interrupt sources to handlers. A driver picks a source through its BIT_
 * mask, which selects the bit in the interrupt controller, and stores its handler's address in the
 * pISR_ slot of the same source, from which the boot program jumps. Mask and slot are tied by the
 * source's bit number, and the assertions at the end stop the build when they disagree. A slot has
 * to be filled before its source is unmasked, because the jump goes to whatever address the word
 * holds.
 */
#ifndef S3CEV40_H
#define S3CEV40_H

// The S3CEV40 board: processor, crystal, memory map, board devices, debounce delays and the
// interrupt slot table through which the boot program dispatches every exception and IRQ.

#include "s3c44b0x.h"

#define CPU "S3C44B0X"
#define CLKIN 8000000U // input clock of the PLL, Hz

// Memory map
#define ROM_START_ADDRESS 0x00000000U
#define ROM_END_ADDRESS 0x001FFFFFU
// End addresses are inclusive, hence the + 1: 0x001FFFFF - 0 + 1 = 0x200000 bytes, 2 MB.
#define ROM_SIZE (ROM_END_ADDRESS - ROM_START_ADDRESS + 1U)
// This range spans the on-chip registers, which begin at its start, as well as the segment latch
// at 0x02140000 and the keypad window at 0x06000000.
#define DEVICES_START 0x01C00000U
#define DEVICES_END 0x0BFFFFFFU
#define RAM_START_ADDRESS 0x0C000000U
#define RAM_END_ADDRESS 0x0C7FFFFFU
// Counts all 8 MB, including the interrupt slot table in the last 256 bytes; code, data and stacks
// have to end below ISR_TABLE_ADDRESS.
#define RAM_SIZE (RAM_END_ADDRESS - RAM_START_ADDRESS + 1U)
#define SP_START_ADDRESS 0x10000000U
#define SP_END_ADDRESS 0x100001FFU
#define SP_SIZE (SP_END_ADDRESS - SP_START_ADDRESS + 1U)
#define CACHE_LRU_START 0x10004000U
#define CACHE_LRU_END 0x100047FFU

// Where whoever loads the firmware places the wallpaper image.
#define WALLPAPER_ADDRESS 0x0C210000U

// Board devices
#define SEGS MMIO8(0x02140000)             // segment display latch: the byte written stays shown
// A byte pointer, unlike SEGS, which is the location itself: the row offset is added in bytes and
// the sum is then dereferenced.
#define KEYPAD_ADDR MMIO8_PTR(0x06000000)  // keypad read window, base plus a row-select offset

// Debounce and settling waits, ms
#define KEYPAD_KEYDOWN_DELAY 30
#define KEYPAD_KEYUP_DELAY 100
#define PB_KEYDOWN_DELAY 30
#define PB_KEYUP_DELAY 100
#define TS_DOWN_DELAY 20

// External interrupt lines as the board wires them
#define BIT_PB BIT_EINT4567 // the two push buttons, lines 6 and 7
#define BIT_ETHERNET BIT_EINT3
#define BIT_TS BIT_EINT2 // touch screen
#define BIT_KEYPAD BIT_EINT1
#define BIT_USB BIT_EINT0
// The four names built on EINT4 to EINT7 are bits of EXTINTPND, not of INTMSK or I_ISPC. There bit
// 0 is BIT_ADC and bit 2 is BIT_UTXD1, so masking or clearing these lines in the interrupt
// controller takes BIT_EINT4567.
#define BIT_IDE_DMACK BIT_EINT4
#define BIT_IDE_INTRQ BIT_EINT5
#define BIT_LEFTPB BIT_EINT6
#define BIT_RIGHTPB BIT_EINT7

// Interrupt slot table (pISR table): 34 words at the top of RAM, each the address of the handler
// the boot program jumps to. Slot n of the IRQ sources is at ISR_IRQ_SLOT_BASE + 4n.
#define ISR_TABLE_ADDRESS 0x0C7FFF00U
// Eight exception words and one for each of the 26 IRQ sources, 136 bytes in all, so the table
// ends at 0x0C7FFF87.
#define ISR_TABLE_WORDS 34U
#define ISR_IRQ_SLOT_BASE 0x0C7FFF20U

// Turns a source mask into its slot address by finding the bit number. BIT_TICK is 1 << 20, so the
// result is 0x0C7FFF20 + 80 = 0x0C7FFF70. The mask should have exactly one bit set; with several,
// the highest one decides.
constexpr uint32 isr_slot_address_of(uint32 source_mask)
{
    uint32 bit = 0;
    // The bound is tested first because shifting a 32-bit value by 32 is undefined; it also ends
    // the search for a zero mask.
    while (bit < 32U && (source_mask >> bit) != 1U) {
        ++bit;
    }
    // A zero mask leaves bit at 32 and gives 0x0C7FFFA0, and BIT_GLOBAL gives 0x0C7FFF88; both lie
    // beyond the table, as neither names a source.
    return ISR_IRQ_SLOT_BASE + 4U * bit;
}

// The first eight words follow the order of the ARM exception vectors, so each slot has the same
// offset from the table's start as its vector has from address 0.
#define pISR_RESET_ADDRESS 0x0C7FFF00U
// Handlers for this slot and the SWI slot need their own attributes from platform.h: the IRQ form
// returns to lr - 4, which would run the trapping instruction again.
#define pISR_UNDEF_ADDRESS 0x0C7FFF04U
#define pISR_SWI_ADDRESS 0x0C7FFF08U
#define pISR_PABORT_ADDRESS 0x0C7FFF0CU
#define pISR_DABORT_ADDRESS 0x0C7FFF10U
// 0x0C7FFF14: reserved vector, owned by the boot program
#define pISR_IRQ_ADDRESS 0x0C7FFF18U
#define pISR_FIQ_ADDRESS 0x0C7FFF1CU
#define pISR_ADC_ADDRESS 0x0C7FFF20U
#define pISR_RTC_ADDRESS 0x0C7FFF24U
#define pISR_UTXD1_ADDRESS 0x0C7FFF28U
#define pISR_UTXD0_ADDRESS 0x0C7FFF2CU
#define pISR_SIO_ADDRESS 0x0C7FFF30U
#define pISR_IIC_ADDRESS 0x0C7FFF34U
#define pISR_URXD1_ADDRESS 0x0C7FFF38U
#define pISR_URXD0_ADDRESS 0x0C7FFF3CU
#define pISR_TIMER5_ADDRESS 0x0C7FFF40U
#define pISR_TIMER4_ADDRESS 0x0C7FFF44U
#define pISR_TIMER3_ADDRESS 0x0C7FFF48U
#define pISR_TIMER2_ADDRESS 0x0C7FFF4CU
#define pISR_TIMER1_ADDRESS 0x0C7FFF50U
#define pISR_TIMER0_ADDRESS 0x0C7FFF54U
#define pISR_UERR01_ADDRESS 0x0C7FFF58U
#define pISR_WDT_ADDRESS 0x0C7FFF5CU
#define pISR_BDMA1_ADDRESS 0x0C7FFF60U
#define pISR_BDMA0_ADDRESS 0x0C7FFF64U
#define pISR_ZDMA1_ADDRESS 0x0C7FFF68U
#define pISR_ZDMA0_ADDRESS 0x0C7FFF6CU
#define pISR_TICK_ADDRESS 0x0C7FFF70U
// One slot serves EINT4 to EINT7, so its handler has to read EXTINTPND to learn which line asked.
#define pISR_PB_ADDRESS 0x0C7FFF74U
#define pISR_ETHERNET_ADDRESS 0x0C7FFF78U
#define pISR_TS_ADDRESS 0x0C7FFF7CU
#define pISR_KEYPAD_ADDRESS 0x0C7FFF80U
#define pISR_USB_ADDRESS 0x0C7FFF84U

// Assignable forms of the addresses above. The plain constants stay separate because a
// static_assert cannot read a volatile location.
#define pISR_RESET ISR_SLOT(pISR_RESET_ADDRESS)
#define pISR_UNDEF ISR_SLOT(pISR_UNDEF_ADDRESS)
#define pISR_SWI ISR_SLOT(pISR_SWI_ADDRESS)
#define pISR_PABORT ISR_SLOT(pISR_PABORT_ADDRESS)
#define pISR_DABORT ISR_SLOT(pISR_DABORT_ADDRESS)
#define pISR_IRQ ISR_SLOT(pISR_IRQ_ADDRESS)
#define pISR_FIQ ISR_SLOT(pISR_FIQ_ADDRESS)
#define pISR_ADC ISR_SLOT(pISR_ADC_ADDRESS)
#define pISR_RTC ISR_SLOT(pISR_RTC_ADDRESS)
#define pISR_UTXD1 ISR_SLOT(pISR_UTXD1_ADDRESS)
#define pISR_UTXD0 ISR_SLOT(pISR_UTXD0_ADDRESS)
#define pISR_SIO ISR_SLOT(pISR_SIO_ADDRESS)
#define pISR_IIC ISR_SLOT(pISR_IIC_ADDRESS)
#define pISR_URXD1 ISR_SLOT(pISR_URXD1_ADDRESS)
#define pISR_URXD0 ISR_SLOT(pISR_URXD0_ADDRESS)
#define pISR_TIMER5 ISR_SLOT(pISR_TIMER5_ADDRESS)
#define pISR_TIMER4 ISR_SLOT(pISR_TIMER4_ADDRESS)
#define pISR_TIMER3 ISR_SLOT(pISR_TIMER3_ADDRESS)
#define pISR_TIMER2 ISR_SLOT(pISR_TIMER2_ADDRESS)
#define pISR_TIMER1 ISR_SLOT(pISR_TIMER1_ADDRESS)
#define pISR_TIMER0 ISR_SLOT(pISR_TIMER0_ADDRESS)
#define pISR_UERR01 ISR_SLOT(pISR_UERR01_ADDRESS)
#define pISR_WDT ISR_SLOT(pISR_WDT_ADDRESS)
#define pISR_BDMA1 ISR_SLOT(pISR_BDMA1_ADDRESS)
#define pISR_BDMA0 ISR_SLOT(pISR_BDMA0_ADDRESS)
#define pISR_ZDMA1 ISR_SLOT(pISR_ZDMA1_ADDRESS)
#define pISR_ZDMA0 ISR_SLOT(pISR_ZDMA0_ADDRESS)
#define pISR_TICK ISR_SLOT(pISR_TICK_ADDRESS)
#define pISR_PB ISR_SLOT(pISR_PB_ADDRESS)
#define pISR_ETHERNET ISR_SLOT(pISR_ETHERNET_ADDRESS)
#define pISR_TS ISR_SLOT(pISR_TS_ADDRESS)
#define pISR_KEYPAD ISR_SLOT(pISR_KEYPAD_ADDRESS)
#define pISR_USB ISR_SLOT(pISR_USB_ADDRESS)

// One check for each IRQ source, comparing the literal address with the one computed from its
// mask. A new or moved source needs its mask, address, slot name and check changed together.
static_assert(pISR_ADC_ADDRESS == isr_slot_address_of(BIT_ADC), "slot of ADC");
static_assert(pISR_RTC_ADDRESS == isr_slot_address_of(BIT_RTC), "slot of RTC");
static_assert(pISR_UTXD1_ADDRESS == isr_slot_address_of(BIT_UTXD1), "slot of UTXD1");
static_assert(pISR_UTXD0_ADDRESS == isr_slot_address_of(BIT_UTXD0), "slot of UTXD0");
static_assert(pISR_SIO_ADDRESS == isr_slot_address_of(BIT_SIO), "slot of SIO");
static_assert(pISR_IIC_ADDRESS == isr_slot_address_of(BIT_IIC), "slot of IIC");
static_assert(pISR_URXD1_ADDRESS == isr_slot_address_of(BIT_URXD1), "slot of URXD1");
static_assert(pISR_URXD0_ADDRESS == isr_slot_address_of(BIT_URXD0), "slot of URXD0");
static_assert(pISR_TIMER5_ADDRESS == isr_slot_address_of(BIT_TIMER5), "slot of TIMER5");
static_assert(pISR_TIMER4_ADDRESS == isr_slot_address_of(BIT_TIMER4), "slot of TIMER4");
static_assert(pISR_TIMER3_ADDRESS == isr_slot_address_of(BIT_TIMER3), "slot of TIMER3");
static_assert(pISR_TIMER2_ADDRESS == isr_slot_address_of(BIT_TIMER2), "slot of TIMER2");
static_assert(pISR_TIMER1_ADDRESS == isr_slot_address_of(BIT_TIMER1), "slot of TIMER1");
static_assert(pISR_TIMER0_ADDRESS == isr_slot_address_of(BIT_TIMER0), "slot of TIMER0");
static_assert(pISR_UERR01_ADDRESS == isr_slot_address_of(BIT_UERR01), "slot of UERR01");
static_assert(pISR_WDT_ADDRESS == isr_slot_address_of(BIT_WDT), "slot of WDT");
static_assert(pISR_BDMA1_ADDRESS == isr_slot_address_of(BIT_BDMA1), "slot of BDMA1");
static_assert(pISR_BDMA0_ADDRESS == isr_slot_address_of(BIT_BDMA0), "slot of BDMA0");
static_assert(pISR_ZDMA1_ADDRESS == isr_slot_address_of(BIT_ZDMA1), "slot of ZDMA1");
static_assert(pISR_ZDMA0_ADDRESS == isr_slot_address_of(BIT_ZDMA0), "slot of ZDMA0");
static_assert(pISR_TICK_ADDRESS == isr_slot_address_of(BIT_TICK), "slot of TICK");
static_assert(pISR_PB_ADDRESS == isr_slot_address_of(BIT_EINT4567), "slot of PB");
static_assert(pISR_ETHERNET_ADDRESS == isr_slot_address_of(BIT_EINT3), "slot of ETHERNET");
static_assert(pISR_TS_ADDRESS == isr_slot_address_of(BIT_EINT2), "slot of TS");
static_assert(pISR_KEYPAD_ADDRESS == isr_slot_address_of(BIT_EINT1), "slot of KEYPAD");
static_assert(pISR_USB_ADDRESS == isr_slot_address_of(BIT_EINT0), "slot of USB");
// The last word is at index 33: 0x0C7FFF00 + 4 * 33 = 0x0C7FFF84.
static_assert(ISR_TABLE_ADDRESS + 4U * (ISR_TABLE_WORDS - 1U) == pISR_USB_ADDRESS, "table size");
// Pins two slots to absolute addresses, since the checks above would still pass if the table, its
// IRQ base and all slots moved by the same amount.
static_assert(pISR_TICK_ADDRESS == 0x0C7FFF70U && pISR_USB_ADDRESS == 0x0C7FFF84U, "slot edges");
static_assert(ROM_SIZE / 1048576U == 2U && RAM_SIZE / 1048576U == 8U, "memory sizes");

#endif
