// Test image: a computation that keeps eight values in registers while an interrupt handler runs
// again and again; then idle until further interrupts wake the core.

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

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

    uint32 a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    for (uint32 i = 0; i < 300000U; i++) {
        a += b ^ i;
        b += c;
        c ^= d + i;
        d += e;
        e ^= f;
        f += g;
        g ^= h + a;
        h += a;
    }
    uart0_puts("sum ");
    uart0_puthex(a ^ b ^ c ^ d ^ e ^ f ^ g ^ h);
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
