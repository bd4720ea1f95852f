// The bicycle computer: start-up, the wheel-tick and second-tick handlers, and the main loop
// that does all the work the handlers signal.

#include "control_calorico.h"
#include "control_display.h"
#include "control_interacciones.h"
#include "control_velocidad.h"
#include "estado.h"
#include "funciones_aux.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "structs_interaccion.h"
#include "system.h"
#include "timers.h"
#include "uart.h"
#include "wheelEmulator.h"

// Where whoever loads the image leaves the wallpaper.
#define WALLPAPER_POINTER ((uint8 *)WALLPAPER_ADDRESS)

#define VELOCIDAD_INICIAL 10 // speed index of the wheel emulator at start-up
#define RTC_TICK_1S 127      // (127 + 1) / 128 s between RTC ticks
#define SEGUNDOS_RELECTURA 60

// Under C names for the tools that watch and measure the image on the virtual board: the screen
// shown, the wheel-tick handler and the work of a second and of a screen change.
extern "C" {
uint8 num_curr_pantalla;
void ISR_HANDLER wheelTickHandler(void);
void un_segundo(void);
void cambia_pantalla(void);
}

namespace {

volatile uint8 segs_cont;
volatile boolean wheelTick;
volatile boolean rtc_tick;

} // namespace

// Timer 4: one wheel revolution. The stopwatch gives its period; the distance is summed here so
// that no revolution is lost when the loop is busy.
void ISR_HANDLER wheelTickHandler(void)
{
    wheelTick = TRUE;
    I_ISPC = BIT_WHEELEMULATOR;
    tiempo_entre_tick = timer3_stop();
    calcula_distancia_max();
    timer3_start();
}

namespace {

// RTC tick: one second.
void ISR_HANDLER rtc_tick_handler(void)
{
    rtc_tick = TRUE;
    I_ISPC = BIT_TICK;
}

void redibuja_si(uint8 pantalla)
{
    if (num_curr_pantalla == pantalla) {
        cambia_pantalla_tick = TRUE;
    }
}

} // namespace

// The work of one second: clock, speeds, arrows, calories and the pages that show them. Kept out
// of line, as is the screen change, so that their cost can be measured by symbol on the board.
[[gnu::noinline]] void un_segundo(void)
{
    blink_puntitos();
    rtc_tick = FALSE;
    segundos = segundos + 1U;
    segs_cont = (uint8)(segs_cont + 1U);
    if (segs_cont == SEGUNDOS_RELECTURA) {
        segs_cont = 0;
        rtc_gettime(&tiempo);
        pinta_tiempo();
    }
    // A wheel at rest sends no tick that could renew the period: its speed is 0, and the first
    // tick after it starts again measures from the stopwatch's limit.
    if (wheelEmulatorStopped()) {
        tiempo_entre_tick = 0;
    }
    calcula_curr_vel();
    if (valor_vel_max < display_princ) {
        valor_vel_max = display_princ;
        redibuja_si(PANTALLA_VER_VELOCIDAD_MAXIMA);
    }
    pinta_velocidad_actual();
    calcula_vel_media();
    if (display_princ < valor_vel_med) {
        pinta_flecha(LCD_FLECHA_ARRIBA, WHITE);
        pinta_flecha(LCD_FLECHA_ABAJO, BLACK);
    } else if (display_princ > valor_vel_med) {
        pinta_flecha(LCD_FLECHA_ARRIBA, BLACK);
        pinta_flecha(LCD_FLECHA_ABAJO, WHITE);
    } else {
        pinta_flecha(LCD_FLECHA_ARRIBA | LCD_FLECHA_ABAJO, BLACK);
    }
    redibuja_si(PANTALLA_VER_VELOCIDAD_MEDIA);
    calcula_gasto_calorico();
    redibuja_si(PANTALLA_VER_CALORIAS_ACTUALES);
    redibuja_si(PANTALLA_VER_DISTANCIA_MAX);
}

[[gnu::noinline]] void cambia_pantalla(void)
{
    if (borra_pantalla_tick) {
        BORRA_PANTALLAS[num_curr_pantalla]();
        // Every writer stores a screen constant; a stray value would index past the tables.
        const uint8 siguiente = num_next_pantalla;
        num_curr_pantalla = siguiente < MAX_PANTALLAS ? siguiente : (uint8)PANTALLA_CONFIGURACION;
        borra_pantalla_tick = FALSE;
    }
    PINTA_PANTALLAS[num_curr_pantalla]();
    cambia_pantalla_tick = FALSE;
}

int main(void)
{
    sys_init();
    uart0_init();
    lcd_init();
    leds_init();
    rtc_init();
    timers_init();
    keypad_init();
    uart0_puts("\n\nOrdenador de bicicleta Kivo: listo para rodar\n\n");
    lcd_clear();
    lcd_on();

    estado_inicial();
    num_curr_pantalla = PANTALLA_CONFIGURACION;
    // The clock's seconds start equal to segs_cont, so the first re-read of the clock comes just
    // after its minute has rolled over.
    segs_cont = tiempo.sec;
    rtc_puttime(&tiempo);

    lcd_putWallpaper(WALLPAPER_POINTER);
    pinta_idioma();
    pinta_velocidad_actual();
    pinta_tiempo();
    PINTA_PANTALLAS[num_curr_pantalla]();

    startWheelEmulator(wheelTickHandler, VELOCIDAD_INICIAL);
    rtc_open(rtc_tick_handler, RTC_TICK_1S);
    keypad_open(keypad_seleccion_handler);
    timer3_start();

    while (true) {
        if (wheelTick) {
            wheelTick = FALSE;
            led_toggle(LEFT_LED);
        }
        if (rtc_tick) {
            un_segundo();
        }
        if (cambia_pantalla_tick) {
            cambia_pantalla();
        }
        if (keypad_tick) {
            EJECUTA_INTERACCIONES[num_curr_pantalla]->interaccion_keypad();
            keypad_tick = FALSE;
        }
        if (touchpad_tick) {
            EJECUTA_INTERACCIONES[num_curr_pantalla]->interaccion_touchpad();
            touchpad_tick = FALSE;
        }
        if (sw_tick) {
            EJECUTA_INTERACCIONES[num_curr_pantalla]->interaccion_sw();
            sw_tick = FALSE;
        }
    }
}
