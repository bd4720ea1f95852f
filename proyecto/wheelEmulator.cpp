#include "wheelEmulator.h"

#include "platform.h"
#include "s3cev40.h"

volatile uint8 ci;

namespace {

// Timers 4 and 5 count at 64 MHz / (255 + 1) / 16 = 15625 Hz.
#define PRESCALER2_255 0x00FF0000U
#define TCFG1_MUX4_SHIFT 16U
#define TCFG1_MUX5_SHIFT 20U
#define TCFG1_DIV16 3U
#define TCON_T4_SHIFT 20U
#define TCON_T5_SHIFT 24U
#define TCON_T4_LOAD 0xAU  // auto-reload + manual update, stopped
#define TCON_T4_RUN 0x9U   // auto-reload + start
#define TCON_T4_STOP 0x8U  // auto-reload, stopped
#define TCON_T5_LOAD 0x2U  // manual update, stopped
#define TCON_T5_RUN 0x1U   // start, one-shot
#define CLKCON_TIMER_BDMA_GPIO 0x488U
#define PCONG_EINT6_EINT7 0xF000U
#define PUPG_PINS6_7 0xC0U
#define EXTINT_67_SHIFT 24U
#define EXTINT_67_FALLING 0x22U
#define EXTINT_67_RISING 0x44U
#define PIN_LEFT 6U
#define PIN_RIGHT 7U
#define PB_BOTH (BIT_LEFTPB | BIT_RIGHTPB)

// Counts of 64 us
#define COUNT_PRESS_DEBOUNCE 469U // 30 ms
#define COUNT_HOLD_DELAY 15625U  // 1 s
#define COUNT_REPEAT 1563U       // 100 ms, also the release debounce

#define MAX_SPEED_INDEX (WHEEL_SPEED_INDEXES - 1)

constexpr struct PeriodTable {
    uint16 count[WHEEL_SPEED_INDEXES];
    constexpr PeriodTable() : count{}
    {
        for (uint32 i = 0; i < WHEEL_SPEED_INDEXES; i++) {
            count[i] = wheel_period_count(i);
        }
    }
} c;

static_assert(c.count[0] == 0 && c.count[1] == 65535 && c.count[2] == 56250 && c.count[8] == 14063 &&
                  c.count[10] == 11250 && c.count[20] == 5625 && c.count[50] == 2250 && c.count[72] == 1563 &&
                  c.count[99] == 1136,
              "wheel periods");

bool pin_down(uint32 pin) { return (PDATG & (1U << pin)) == 0U; }

void set_tcon(uint32 shift, uint32 bits) { TCON = (TCON & ~(0xFU << shift)) | (bits << shift); }

void set_button_edges(uint32 edges)
{
    EXTINT = (EXTINT & ~(0xFFU << EXTINT_67_SHIFT)) | (edges << EXTINT_67_SHIFT);
}

// A count of 0 would make the timer interrupt on every clock, 15625 ticks a second: at index 0
// the wheel stands still instead, and the next step up starts it again.
void restart_timer4(void)
{
    if (ci == 0U) {
        set_tcon(TCON_T4_SHIFT, TCON_T4_STOP);
        return;
    }
    TCNTB4 = c.count[ci];
    set_tcon(TCON_T4_SHIFT, TCON_T4_LOAD);
    set_tcon(TCON_T4_SHIFT, TCON_T4_RUN);
}

void start_timer5(uint32 n)
{
    TCNTB5 = n;
    set_tcon(TCON_T5_SHIFT, TCON_T5_LOAD);
    set_tcon(TCON_T5_SHIFT, TCON_T5_RUN);
}

// The left button wins when both are down.
void step_speed_index(void)
{
    if (pin_down(PIN_LEFT)) {
        if (ci > 0U) {
            ci = (uint8)(ci - 1U);
        }
    } else if (pin_down(PIN_RIGHT)) {
        if (ci < MAX_SPEED_INDEX) {
            ci = (uint8)(ci + 1U);
        }
    }
}

void ISR_HANDLER timer5_down_isr(void);
void ISR_HANDLER pbs_up_isr(void);
void ISR_HANDLER timer5_up_isr(void);
void ISR_HANDLER timer5_autoinc_isr(void);

// Idle: a falling edge starts the press debounce.
void ISR_HANDLER pbs_down_isr(void)
{
    INTMSK |= BIT_PB;
    start_timer5(COUNT_PRESS_DEBOUNCE);
    pISR_TIMER5 = (uintptr_t)timer5_down_isr;
    I_ISPC = BIT_TIMER5;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER5);
    if (pin_down(PIN_LEFT)) {
        EXTINTPND = BIT_LEFTPB;
    } else if (pin_down(PIN_RIGHT)) {
        EXTINTPND = BIT_RIGHTPB;
    }
    I_ISPC = BIT_PB;
}

// Press debounced: one step, then wait for the release or the hold delay.
void ISR_HANDLER timer5_down_isr(void)
{
    step_speed_index();
    restart_timer4();
    start_timer5(COUNT_HOLD_DELAY);
    pISR_TIMER5 = (uintptr_t)timer5_autoinc_isr;
    set_button_edges(EXTINT_67_RISING);
    pISR_PB = (uintptr_t)pbs_up_isr;
    EXTINTPND = PB_BOTH;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
    I_ISPC = BIT_TIMER5;
}

// Held: a step every repeat period.
void ISR_HANDLER timer5_autoinc_isr(void)
{
    step_speed_index();
    restart_timer4();
    start_timer5(COUNT_REPEAT);
    pISR_TIMER5 = (uintptr_t)timer5_autoinc_isr;
    I_ISPC = BIT_TIMER5;
}

// Released: debounce the release; the pending bits stay until it ends.
void ISR_HANDLER pbs_up_isr(void)
{
    INTMSK |= BIT_PB;
    start_timer5(COUNT_REPEAT);
    pISR_TIMER5 = (uintptr_t)timer5_up_isr;
    I_ISPC = BIT_PB;
}

// Release debounced: back to idle.
void ISR_HANDLER timer5_up_isr(void)
{
    INTMSK |= BIT_TIMER5;
    set_button_edges(EXTINT_67_FALLING);
    pISR_PB = (uintptr_t)pbs_down_isr;
    EXTINTPND = PB_BOTH;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
    I_ISPC = BIT_TIMER5;
}

} // namespace

void startWheelEmulator(void (*isr)(void), uint8 initialSpeedIndex)
{
    CLKCON |= CLKCON_TIMER_BDMA_GPIO;
    TCFG0 |= PRESCALER2_255;
    TCFG1 = (TCFG1 & ~(0xFU << TCFG1_MUX4_SHIFT)) | (TCFG1_DIV16 << TCFG1_MUX4_SHIFT);
    TCFG1 = (TCFG1 & ~(0xFU << TCFG1_MUX5_SHIFT)) | (TCFG1_DIV16 << TCFG1_MUX5_SHIFT);

    TCNTB4 = 0;
    set_tcon(TCON_T4_SHIFT, TCON_T4_LOAD);
    TCNTB5 = 0;
    set_tcon(TCON_T5_SHIFT, TCON_T5_LOAD);
    INTMSK |= BIT_TIMER5;

    PCONG |= PCONG_EINT6_EINT7;
    PUPG &= ~PUPG_PINS6_7;
    set_button_edges(EXTINT_67_FALLING);
    pISR_PB = (uintptr_t)pbs_down_isr;
    EXTINTPND = PB_BOTH;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);

    pISR_TIMER4 = (uintptr_t)isr;
    // An index beyond the table would read past it: the fastest rate stands in for it.
    ci = initialSpeedIndex < WHEEL_SPEED_INDEXES ? initialSpeedIndex : (uint8)MAX_SPEED_INDEX;
    restart_timer4();
    I_ISPC = BIT_TIMER4;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER4);
}
