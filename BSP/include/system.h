#ifndef SYSTEM_H
#define SYSTEM_H

// Processor, clocks, ports and interrupt slots: start-up of the whole board, the default handlers
// of every slot and the processor-state macros.

#include "common_types.h"
#include "platform.h"

// Mode field (bits 4..0) of CPSR
#define USRMODE 0x10U
#define FIQMODE 0x11U
#define IRQMODE 0x12U
#define SVCMODE 0x13U
#define ABTMODE 0x17U
#define UNDMODE 0x1BU
#define SYSMODE 0x1FU

#define NOP cpu_nop()
#define SET_OPMODE(mode) cpu_set_mode(mode)
#define SET_IRQFLAG(value) cpu_set_psr_bit(0x80U, (value)) // 1 disables IRQ
#define SET_FIQFLAG(value) cpu_set_psr_bit(0x40U, (value)) // 1 disables FIQ
#define INT_DISABLE CPU_INT_DISABLE()
#define INT_ENABLE CPU_INT_ENABLE()
#define IRQ_NESTING_ENABLE CPU_IRQ_NESTING_ENABLE()
#define IRQ_NESTING_DISABLE CPU_IRQ_NESTING_DISABLE()
#define LOCK_MUTEX(mutex) cpu_lock_mutex((volatile uint8 *)(mutex))
#define UNLOCK_MUTEX(mutex) (*(volatile uint8 *)(mutex) = 0U)

// Clock the processor and peripherals run at, Hz (CLKIN until sys_init sets the PLL).
extern uint32 mclk;

void sys_init(void);
// A block of nbytes aligned to 4 after the end of the image; never given back. Null when the block
// would reach the wallpaper image.
void *getmem(uint32 nbytes);
// Idles the core until the next interrupt.
void sleep(void);

// Default handler of every slot: reports the slot on the console and stops the board.
void isr_SWI_dummy(void);
void isr_UNDEF_dummy(void);
void isr_IRQ_dummy(void);
void isr_FIQ_dummy(void);
void isr_PABORT_dummy(void);
void isr_DABORT_dummy(void);
void isr_ADC_dummy(void);
void isr_RTC_dummy(void);
void isr_UTXD1_dummy(void);
void isr_UTXD0_dummy(void);
void isr_SIO_dummy(void);
void isr_IIC_dummy(void);
void isr_URXD1_dummy(void);
void isr_URXD0_dummy(void);
void isr_TIMER5_dummy(void);
void isr_TIMER4_dummy(void);
void isr_TIMER3_dummy(void);
void isr_TIMER2_dummy(void);
void isr_TIMER1_dummy(void);
void isr_TIMER0_dummy(void);
void isr_UERR01_dummy(void);
void isr_WDT_dummy(void);
void isr_BDMA1_dummy(void);
void isr_BDMA0_dummy(void);
void isr_ZDMA1_dummy(void);
void isr_ZDMA0_dummy(void);
void isr_TICK_dummy(void);
void isr_PB_dummy(void);
void isr_ETHERNET_dummy(void);
void isr_TS_dummy(void);
void isr_KEYPAD_dummy(void);
void isr_USB_dummy(void);

#endif
