// Test image: a computation that keeps eight values in registers while an interrupt handler runs
// again and again; then idle until further interrupts wake the core.

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

#include "irq_roundtrip_work.h"

static volatile uint32 ticks = 0;

static void ISR_HANDLER adc_isr(void)
{
    I_ISPC = BIT_ADC;
    ticks = ticks + 1U;
}

int main(void)
{
    sys_init();
    pISR_ADC = (uintptr_t)adc_isr;
    I_ISPC = BIT_ADC;
    INTMSK &= ~(BIT_GLOBAL | BIT_ADC);
    uart0_puts("go\n");

    const uint32 sum = irq_roundtrip_work();
    uart0_puts("sum ");
    uart0_puthex(sum);
    uart0_puts(" ticks ");
    uart0_putint((int32)ticks);
    uart0_puts("\n");

    const uint32 until = ticks + 10U;
    while (ticks < until) {
        sleep();
    }
    uart0_puts("woke\n");
    while (true) {
    }
}
