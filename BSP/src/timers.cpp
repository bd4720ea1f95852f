#include "timers.h"

#include "platform.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

static constexpr unsigned tcon_shift[6] = {0U, 8U, 12U, 16U, 20U, 24U};

// Stopwatch and time-out: a 10 kHz timer clock, mclk / (mclk / 320000) / 32.
#define STOPWATCH_CLOCK_DIVISOR 320000U
#define STOPWATCH_FULL 0xFFFFU
// Second delay: mclk / 64 / 32, counted mclk / 2048 times.
#define DELAY_S_PRESCALER 0x3FU
#define DELAY_S_COUNT_SHIFT 11U

// Software delay calibration: 10^6 passes timed in 100 us units.
#define CALIBRATION_LOOPS 1000000U
#define UNITS_PER_SECOND_TIMES_LOOPS 10000000000ULL

// Timer 0 runs from constants worked out for this master clock.
#define TIMER0_MCLK 64000000U
#define TIMER0_MS_PRESCALER 0xC7U // with 1/32: 10 kHz, ten counts a millisecond
#define TIMER0_COUNTS_PER_MS 10U
#define TIMER0_MS_MAX 6553U       // 10 x ms must fit the 16-bit count buffer

static uint32 loop_s = 0;  // passes of the delay loop in one second
static uint32 loop_ms = 0; // and in one millisecond

static void sw_delay_init(void);

// Writes one timer's field of TCON, leaving the other timers as they are.
static void tcon_field(uint32 shift, uint32 value)
{
    TCON = (TCON & ~(TCON_FIELD << shift)) | (value << shift);
}

// The manual-update bits of timers first..5.
static constexpr uint32 manual_update_all(unsigned first = 0U)
{
    return first == 6U ? 0U : (TCON_MANUAL_UPDATE << tcon_shift[first]) | manual_update_all(first + 1U);
}
static_assert(manual_update_all() == 0x2222202U, "manual update of all six timers");

void timers_init(void)
{
    power_on(TIMER);
    TCFG0 = 0x0U;
    TCFG1 = 0x0U;
    TCNTB0 = 0x0U;
    TCMPB0 = 0x0U;
    TCNTB1 = 0x0U;
    TCMPB1 = 0x0U;
    TCNTB2 = 0x0U;
    TCMPB2 = 0x0U;
    TCNTB3 = 0x0U;
    TCMPB3 = 0x0U;
    TCNTB4 = 0x0U;
    TCMPB4 = 0x0U;
    TCNTB5 = 0x0U;
    TCON = manual_update_all(); // every counter loaded with 0, all stopped
    TCON = 0x0U;
    sw_delay_init();
}

// One one-shot run of timer 3 over count ticks of mclk / (prescaler + 1) / divider. The counter
// is known loaded once it reads non-zero; a count of 0 never does and is not waited for.
static void timer3_run(uint8 prescaler, uint8 divider, uint16 count)
{
    TCFG0 = (TCFG0 & ~TCFG0_PRESCALER1) | ((uint32)prescaler << TCFG0_PRESCALER1_SHIFT);
    TCFG1 = (TCFG1 & ~TCFG1_MUX3) | ((uint32)divider << TCFG1_MUX3_SHIFT);
    TCNTB3 = count;
    tcon_field(TIMER3_SHIFT, TCON_MANUAL_UPDATE);
    tcon_field(TIMER3_SHIFT, TCON_START);
    if (count != 0U) {
        while (TCNTO3 == 0U) {
        }
    }
}

static uint8 stopwatch_prescaler(void)
{
    return (uint8)((uint8)(mclk / STOPWATCH_CLOCK_DIVISOR) - 1U);
}

void timer3_start(void)
{
    timer3_run(stopwatch_prescaler(), DIV_1_32, STOPWATCH_FULL);
}

// One-shot, so after 65535 units the counter rests at 0 and the reading saturates.
uint16 timer3_stop(void)
{
    TCON &= ~(TCON_START << TIMER3_SHIFT);
    return (uint16)(STOPWATCH_FULL - TCNTO3);
}

// A time-out of 0 loads 0, which reads as expired at once.
void timer3_start_timeout(uint16 n)
{
    timer3_run(stopwatch_prescaler(), DIV_1_32, n);
}

uint16 timer3_timeout(void)
{
    return TCNTO3 == 0U ? 1U : 0U;
}

static void timer3_wait_run(uint8 prescaler, uint8 divider, uint16 count)
{
    timer3_run(prescaler, divider, count);
    while (TCNTO3 != 0U) {
    }
}

void timer3_delay_ms(uint16 n)
{
    for (uint16 i = 0; i < n; i++) {
        timer3_wait_run(0U, DIV_1_2, (uint16)(mclk / 2000U)); // mclk / 2, 1 ms
    }
}

void timer3_delay_s(uint16 n)
{
    for (uint16 i = 0; i < n; i++) {
        timer3_wait_run(DELAY_S_PRESCALER, DIV_1_32, (uint16)(mclk >> DELAY_S_COUNT_SHIFT)); // mclk / 2048, 1 s
    }
}

// --- Software delays ---------------------------------------------------------------------------

// The only delay loop: the calibration times exactly the passes that the delays run. Kept out of
// line so that no caller gets a copy shaped by its own constants.
[[gnu::noinline]] static void delay_loop(uint32 n)
{
    delay_word count;
    count = n;
    if (n != 0U) {
        uint32 left;
        do {
            left = count - 1U;
            count = left;
        } while (left != 0U);
    }
}

static void sw_delay_init(void)
{
    timer3_start();
    delay_loop(CALIBRATION_LOOPS);
    uint16 t = timer3_stop();
    if (t == 0U) {
        t = 1U; // faster than one unit for the whole run: take the shortest measurable time
    }
    loop_s = (uint32)(UNITS_PER_SECOND_TIMES_LOOPS / t);
    loop_ms = loop_s / 1000U;
}

void sw_delay_ms(uint16 n)
{
    delay_loop(loop_ms * n);
}

void sw_delay_s(uint16 n)
{
    delay_loop(loop_s * n);
}

// --- Timer 0 -----------------------------------------------------------------------------------

struct tick_band {
    uint16 max_tps;
    uint8 prescaler;
    uint8 divider;
};

// Each band of rates takes the fastest timer clock whose count for the band's lowest rate still
// fits 16 bits.
static constexpr tick_band tick_bands[] = {
    {10U, 0x31U, DIV_1_32},
    {100U, 0x04U, DIV_1_32},
    {1000U, 0x00U, DIV_1_16},
    {65535U, 0x00U, DIV_1_2},
};

static constexpr const tick_band &tick_band_of(uint16 tps)
{
    unsigned i = 0;
    while (tps > tick_bands[i].max_tps) {
        i++;
    }
    return tick_bands[i];
}

static constexpr uint32 tick_clock(const tick_band &b)
{
    return TIMER0_MCLK / (b.prescaler + 1U) / (2U << b.divider);
}

static constexpr uint32 tick_count(uint16 tps)
{
    return tick_clock(tick_band_of(tps)) / tps;
}

static_assert(tick_clock(tick_bands[0]) == 40000U && tick_clock(tick_bands[1]) == 400000U, "tick clocks");
static_assert(tick_clock(tick_bands[2]) == 4000000U && tick_clock(tick_bands[3]) == 32000000U, "tick clocks");
static_assert(tick_count(1) == 40000U && tick_count(10) == 4000U && tick_count(11) == 36363U, "tick counts");
static_assert(tick_count(101) == 39603U && tick_count(1000) == 4000U && tick_count(1001) == 31968U, "tick counts");
static_assert(tick_count(65535) == 488U, "tick counts");
static_assert(TIMER0_MCLK / (TIMER0_MS_PRESCALER + 1U) / 32U == 1000U * TIMER0_COUNTS_PER_MS, "ms clock");
static_assert(TIMER0_MS_MAX * TIMER0_COUNTS_PER_MS <= 0xFFFFU, "longest ms period fits");

static void timer0_claim(void (*isr)(void))
{
    CLKCON |= (1U << TIMER) | (1U << BDMA); // 0x88: timer block and the BDMA clock it needs
    pISR_TIMER0 = (uintptr_t)isr;
    I_ISPC = BIT_TIMER0;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER0);
}

static void timer0_program(uint8 prescaler, uint8 divider, uint16 count, uint32 mode_bits)
{
    TCFG0 = (TCFG0 & ~TCFG0_PRESCALER0) | prescaler;
    TCFG1 = (TCFG1 & ~TCFG1_MUX0) | divider;
    TCNTB0 = count;
    tcon_field(TIMER0_SHIFT, mode_bits | TCON_MANUAL_UPDATE);
    tcon_field(TIMER0_SHIFT, mode_bits | TCON_START);
}

void timer0_open_tick(void (*isr)(void), uint16 tps)
{
    if (tps == 0U) {
        return; // no rate: a count would be meaningless
    }
    const tick_band &band = tick_band_of(tps);
    timer0_claim(isr);
    timer0_program(band.prescaler, band.divider, (uint16)tick_count(tps), TCON_AUTO_RELOAD);
}

void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode)
{
    if (ms == 0U || ms > TIMER0_MS_MAX || (mode != TIMER_ONE_SHOT && mode != TIMER_INTERVAL)) {
        return; // a wrapped count or a mode reaching the dead-zone bit would be loaded
    }
    timer0_claim(isr);
    timer0_program(TIMER0_MS_PRESCALER, DIV_1_32, (uint16)(TIMER0_COUNTS_PER_MS * ms),
                   mode == TIMER_INTERVAL ? TCON_AUTO_RELOAD : 0U);
}

void timer0_close(void)
{
    TCNTB0 = 0x0U;
    TCMPB0 = 0x0U;
    tcon_field(TIMER0_SHIFT, TCON_MANUAL_UPDATE);
    tcon_field(TIMER0_SHIFT, 0x0U);
    INTMSK |= BIT_TIMER0;
    pISR_TIMER0 = (uintptr_t)isr_TIMER0_dummy;
}
