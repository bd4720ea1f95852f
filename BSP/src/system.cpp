#include "system.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

uint32 mclk = CLKIN;

static uint32 clk_normal = CLKIN;
static uint32 clk_slow = CLKIN;

// Bounds of the image, defined by the link; only their addresses are used.
extern "C" const char _code_start[], _code_end[], _code_size[];
extern "C" const char _data_start[], _data_end[], _data_size[];
extern "C" const char _total_size[], _image_end[];

static void port_init(void);
static void install_dummy_isr(void);
static void show_sys_info(void);
[[noreturn]] static void fatalerror(const char *msg);

void sys_init(void)
{
    WTCON = 0x0U;              // watchdog stopped, no interrupt, no reset
    INTMSK = 0xFFFFFFFFU;      // everything masked
    LOCKTIME = 0xFFFU;
    PLLCON = 0x38021U;         // MDIV 0x38, PDIV 2, SDIV 1: 8 MHz * 64 / 8 = 64 MHz
    clk_normal = 64000000U;
    CLKSLOW = 0x8U;            // slow clock CLKIN / 16, slow mode off, PLL on
    clk_slow = 500000U;
    CLKCON = 0x7FF8U;          // every peripheral clocked; not idle, not stopped
    mclk = clk_normal;
    SBUSCON = 0x8000001BU;     // fixed bus priority: LCD DMA, ZDMA, BDMA, external master
    SYSCFG = 0x0U;             // cache and write buffer off
    I_PMST = 0x1F1BU;
    I_PSLV = 0x1B1B1B1BU;
    INTMOD = 0x0U;             // every source an IRQ
    install_dummy_isr();
    EXTINTPND = 0xFFFFFFFFU;
    I_ISPC = 0xFFFFFFFFU;
    INTCON = 0x1U;             // vectored, IRQ line on, FIQ line off
    SET_OPMODE(SVCMODE);
    SET_IRQFLAG(0U);
    SET_FIQFLAG(1U);
    port_init();
    uart0_init();
    show_sys_info();
}

// One pass over every port register, in the order the ports must be written.
struct port_setup {
    uint32 pcona;
    uint32 pconb;
    uint32 pconc;
    uint32 pupc;
    uint32 pcond;
    uint32 pupd;
    uint32 pcone;
    uint32 pupe;
    uint32 pconf;
    uint32 pupf;
    uint32 pcong;
    uint32 pupg;
    uint32 spucr;
    uint32 extint;
};

static void port_write(const port_setup *p)
{
    PDATA = 0xFFFFFFFFU;
    PCONA = p->pcona;
    PDATB = 0xFFFFFFFFU;
    PCONB = p->pconb;
    PDATC = 0xFFFFFFFFU;
    PCONC = p->pconc;
    PUPC = p->pupc;
    PDATD = 0xFFFFFFFFU;
    PCOND = p->pcond;
    PUPD = p->pupd;
    PDATE = 0xFFFFFFFFU;
    PCONE = p->pcone;
    PUPE = p->pupe;
    PDATF = 0xFFFFFFFFU;
    PCONF = p->pconf;
    PUPF = p->pupf;
    PDATG = 0xFFFFFFFFU;
    PCONG = p->pcong;
    PUPG = p->pupg;
    SPUCR = p->spucr;
    EXTINT = p->extint;
}

static void port_init(void)
{
    // Neutral first: outputs high, pull-ups off, every external line on falling edges.
    static constexpr port_setup neutral = {
        .pcona = 0xFE, .pconb = 0x14F, .pconc = 0x55555555, .pupc = 0xFFFFFFFF, .pcond = 0x5555,
        .pupd = 0xFFFFFFFF, .pcone = 0x15555, .pupe = 0xFFFFFFFF, .pconf = 0x2555, .pupf = 0xFFFFFFFF,
        .pcong = 0x5555, .pupg = 0xFFFFFFFF, .spucr = 0x7, .extint = 0x22222222,
    };
    // Final: PB9/PB10 drive the LEDs, port D the LCD, PE1/PE2 UART0, PG1 the keypad line,
    // PG6/PG7 the push buttons (EINT1, 2, 6, 7 on falling edges).
    static constexpr port_setup board = {
        .pcona = 0xFE, .pconb = 0x14F, .pconc = 0x5FF555FF, .pupc = 0x94FB, .pcond = 0xAAAA, .pupd = 0xFF,
        .pcone = 0x255A9, .pupe = 0x1FB, .pconf = 0x251A, .pupf = 0x74, .pcong = 0xF5FF, .pupg = 0x30,
        .spucr = 0x7, .extint = 0x22000220,
    };
    port_write(&neutral);
    port_write(&board);
}

void *getmem(uint32 nbytes)
{
    // The heap base is _image_end plus what was handed out so far.
    static uint32 used = 0;
    const uint32 base = LINK_SYMBOL(_image_end) + used;
    const uint32 block = (base + 3U) & ~3U;
    if (block < base || block > WALLPAPER_ADDRESS || nbytes > WALLPAPER_ADDRESS - block) {
        return NULL;
    }
    used = block + nbytes - LINK_SYMBOL(_image_end);
    return (void *)(uintptr_t)block; // NOLINT(performance-no-int-to-ptr): memory is addressed by number here
}

void sleep(void)
{
    CLKCON |= 0x4U; // IDLE: the core stops until an interrupt
}

// --- Default handlers and the fatal error ------------------------------------------------------

#define DUMMY_ISR(slot, kind)                                                                      \
    void kind isr_##slot##_dummy(void) { fatalerror("ejecutando isr_" #slot "_dummy"); }

DUMMY_ISR(SWI, ISR_HANDLER_SWI)
DUMMY_ISR(UNDEF, ISR_HANDLER_UNDEF)
DUMMY_ISR(IRQ, ISR_HANDLER)
DUMMY_ISR(FIQ, ISR_HANDLER_FIQ)
DUMMY_ISR(PABORT, ISR_HANDLER_ABORT)
DUMMY_ISR(DABORT, ISR_HANDLER_ABORT)
DUMMY_ISR(ADC, ISR_HANDLER)
DUMMY_ISR(RTC, ISR_HANDLER)
DUMMY_ISR(UTXD1, ISR_HANDLER)
DUMMY_ISR(UTXD0, ISR_HANDLER)
DUMMY_ISR(SIO, ISR_HANDLER)
DUMMY_ISR(IIC, ISR_HANDLER)
DUMMY_ISR(URXD1, ISR_HANDLER)
DUMMY_ISR(URXD0, ISR_HANDLER)
DUMMY_ISR(TIMER5, ISR_HANDLER)
DUMMY_ISR(TIMER4, ISR_HANDLER)
DUMMY_ISR(TIMER3, ISR_HANDLER)
DUMMY_ISR(TIMER2, ISR_HANDLER)
DUMMY_ISR(TIMER1, ISR_HANDLER)
DUMMY_ISR(TIMER0, ISR_HANDLER)
DUMMY_ISR(UERR01, ISR_HANDLER)
DUMMY_ISR(WDT, ISR_HANDLER)
DUMMY_ISR(BDMA1, ISR_HANDLER)
DUMMY_ISR(BDMA0, ISR_HANDLER)
DUMMY_ISR(ZDMA1, ISR_HANDLER)
DUMMY_ISR(ZDMA0, ISR_HANDLER)
DUMMY_ISR(TICK, ISR_HANDLER)
DUMMY_ISR(PB, ISR_HANDLER)
DUMMY_ISR(ETHERNET, ISR_HANDLER)
DUMMY_ISR(TS, ISR_HANDLER)
DUMMY_ISR(KEYPAD, ISR_HANDLER)
DUMMY_ISR(USB, ISR_HANDLER)

struct slot_default {
    uint32 slot;
    void (*handler)(void);
};

// The boot program keeps pISR_RESET and the reserved word; every other slot gets its default.
static const slot_default dummy_isr_table[] = {
    {pISR_SWI_ADDRESS, isr_SWI_dummy},       {pISR_UNDEF_ADDRESS, isr_UNDEF_dummy},
    {pISR_IRQ_ADDRESS, isr_IRQ_dummy},       {pISR_FIQ_ADDRESS, isr_FIQ_dummy},
    {pISR_PABORT_ADDRESS, isr_PABORT_dummy}, {pISR_DABORT_ADDRESS, isr_DABORT_dummy},
    {pISR_ADC_ADDRESS, isr_ADC_dummy},       {pISR_RTC_ADDRESS, isr_RTC_dummy},
    {pISR_UTXD1_ADDRESS, isr_UTXD1_dummy},   {pISR_UTXD0_ADDRESS, isr_UTXD0_dummy},
    {pISR_SIO_ADDRESS, isr_SIO_dummy},       {pISR_IIC_ADDRESS, isr_IIC_dummy},
    {pISR_URXD1_ADDRESS, isr_URXD1_dummy},   {pISR_URXD0_ADDRESS, isr_URXD0_dummy},
    {pISR_TIMER5_ADDRESS, isr_TIMER5_dummy}, {pISR_TIMER4_ADDRESS, isr_TIMER4_dummy},
    {pISR_TIMER3_ADDRESS, isr_TIMER3_dummy}, {pISR_TIMER2_ADDRESS, isr_TIMER2_dummy},
    {pISR_TIMER1_ADDRESS, isr_TIMER1_dummy}, {pISR_TIMER0_ADDRESS, isr_TIMER0_dummy},
    {pISR_UERR01_ADDRESS, isr_UERR01_dummy}, {pISR_WDT_ADDRESS, isr_WDT_dummy},
    {pISR_BDMA1_ADDRESS, isr_BDMA1_dummy},   {pISR_BDMA0_ADDRESS, isr_BDMA0_dummy},
    {pISR_ZDMA1_ADDRESS, isr_ZDMA1_dummy},   {pISR_ZDMA0_ADDRESS, isr_ZDMA0_dummy},
    {pISR_TICK_ADDRESS, isr_TICK_dummy},     {pISR_PB_ADDRESS, isr_PB_dummy},
    {pISR_ETHERNET_ADDRESS, isr_ETHERNET_dummy}, {pISR_TS_ADDRESS, isr_TS_dummy},
    {pISR_KEYPAD_ADDRESS, isr_KEYPAD_dummy}, {pISR_USB_ADDRESS, isr_USB_dummy},
};
static_assert(sizeof dummy_isr_table / sizeof dummy_isr_table[0] == 32, "every slot but two");

static void install_dummy_isr(void)
{
    for (const slot_default &d : dummy_isr_table) {
        ISR_SLOT(d.slot) = (uintptr_t)d.handler;
    }
}

// Busy count whose length sets the blink rate.
static void fatal_delay(void)
{
    volatile uint32 i = 0;
    while (i <= 99999U) {
        i = i + 1U;
    }
}

static void fatalerror(const char *msg)
{
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    PCONB = 0x14FU; // PB9, PB10 outputs again
    while (true) {
        SEGS = 0x70U;
        PDATB = 0x0U;   // both LEDs on (active low)
        fatal_delay();
        SEGS = 0xFFU;
        PDATB = 0x600U; // both LEDs off
        fatal_delay();
    }
}

// --- Start-up banner ---------------------------------------------------------------------------

// __DATE__ is "Mmm dd yyyy" with a space before a one-digit day; the banner has the day unpadded.
struct build_date_text {
    char text[12];
};

static constexpr build_date_text unpadded_date(const char *date)
{
    build_date_text out{};
    unsigned n = 0;
    for (unsigned i = 0; date[i] != '\0'; i++) {
        if (!(i == 4 && date[i] == ' ')) {
            out.text[n++] = date[i];
        }
    }
    out.text[n] = '\0';
    return out;
}

static constexpr build_date_text build_date = unpadded_date(__DATE__);
static_assert(unpadded_date("Jan  2 2026").text[4] == '2' && unpadded_date("Dec 22 2026").text[5] == '2');

static void put_kb_line(const char *label, uint32 bytes)
{
    uart0_puts(label);
    uart0_putint((int32)(bytes >> 10));
    uart0_puts("KB (");
    uart0_putint((int32)bytes);
    uart0_puts(" B");
}

static void show_sys_info(void)
{
    const uint32 total = LINK_SYMBOL(_total_size);
    uart0_puts("*******************************************\n");
    uart0_puts("\nKivo Firmware 0.01");
    uart0_puts("\nCopyright (c) 2026 Kivo. All rights reserved.\n");
    uart0_puts("\nCompilado: ");
    uart0_puts(build_date.text);
    uart0_puts(" (" __TIME__ ")");
    uart0_puts("\n- Compilador ......... GCC " __VERSION__);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- CPU ................ " CPU " (ARM7TDMI)");
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint((int32)(ROM_SIZE / 1048576U));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint((int32)(RAM_SIZE / 1048576U));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria Cache ...... desactivada");
    uart0_puts("\n- Reloj .............. ");
    uart0_putint((int32)(mclk / 1000000U));
    uart0_puts(" MHz\n");
    put_kb_line("\nMemoria total usada: ", total);
    uart0_puts(", ");
    uart0_putint((int32)(total * 100U / RAM_SIZE));
    uart0_puts("%)");
    put_kb_line("\n- Programa ........... ", LINK_SYMBOL(_code_size));
    uart0_puts(")");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(LINK_SYMBOL(_code_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(LINK_SYMBOL(_code_end) - 1U);
    put_kb_line("\n- Datos globales ..... ", LINK_SYMBOL(_data_size));
    uart0_puts(")");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(LINK_SYMBOL(_data_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(LINK_SYMBOL(_data_end) - 1U);
    uart0_puts("\n*******************************************\n");
}
