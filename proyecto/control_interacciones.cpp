/*
 * Key presses are turned into changes of the ride state and requests for another screen. The
 * interrupt only stores the scan code and raises keypad_tick; the handler of the current screen
 * then reads keypad_data. Handlers do not draw pages: they set num_next_pantalla and the two
 * screen-change flags, and touch the display directly only for main-display fields that a new
 * language or time affects. The serial dialog is different in that it blocks until every answer is
 * acceptable.
 */
#include "control_interacciones.h"

#include "control_display.h"
#include "control_velocidad.h"
#include "estado.h"
#include "funciones_aux.h"
#include "keypad.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "structs_interaccion.h"
#include "timers.h"
#include "uart.h"

// Kept apart from valor_peso so that typing starts afresh: with 70 stored, a first key 8 gives 8
// and not 708. Leaving with F or clearing with D sets it back to 0.
uint8 peso_aux;

namespace {

typedef const char *const Etiqueta[MAX_IDIOMAS];

constexpr Etiqueta ETQ_UART_FECHA = {"\nIntroduzca nueva fecha\n", "\nSetting system date\n",
                                     "\nGeben Sie das neue Datum\n"};
constexpr Etiqueta ETQ_UART_DIA = {"  - Dia: ", " - Day: ", " - Tag: "};
constexpr Etiqueta ETQ_UART_MES = {"  - Mes: ", " - Month: ", " -  Monat: "};
constexpr Etiqueta ETQ_UART_ANO = {"  - An~o (2 digitos): ", " - Year (only two digits): ", " - Jahreszahl: "};
constexpr Etiqueta ETQ_UART_DIAS_DISP = {"Dias disponibles ", "Available days ", "Tage verfugbar "};
constexpr Etiqueta ETQ_UART_DIAS_SEMANA = {"(1: D, 2: L, 3: M, 4: X, 5: J, 6: V, 7: S):\n",
                                           "(1: Su, 2: M, 3: T, 4: W, 5: Th, 6: F, 7: Sa):\n",
                                           "(1: Son, 2: Mo, 3: D, 4: Mi, 5: Do, 6: Fr, 7: Sam):\n"};
constexpr Etiqueta ETQ_UART_DIAS = {"  - Dia semana: ", " - Weekday: ", " - Wochentag: "};
constexpr Etiqueta ETQ_UART_TIEMPO = {"Introduzca nueva hora\n", "Setting system time\n", "Geben sie neue zeit\n"};
constexpr Etiqueta ETQ_UART_HORA = {"  - Hora: ", " - Hour: ", " - Zeit: "};
constexpr Etiqueta ETQ_UART_MINUTO = {"  - Minuto: ", " - Minute: ", " - Minute: "};
constexpr Etiqueta ETQ_UART_SEGUNDO = {"  - Segundo: ", "  - Second: ", " - Zweite: "};

#define PESO_MAXIMO 255U
#define DIGITO_MAXIMO 9U

const char *etq(const Etiqueta &t) { return t[id < MAX_IDIOMAS ? id : IDIOMA_ESPANOL]; }

void ir_a_pantalla(uint8 n)
{
    // The destination is written before the flags, so code that sees a flag raised already finds
    // the right page number.
    num_next_pantalla = n;
    cambia_pantalla_tick = TRUE;
    borra_pantalla_tick = TRUE;
}

// Requests a redraw without an erase, for pages whose new content covers the old or that clear
// their own field.
void redibuja(void) { cambia_pantalla_tick = TRUE; }

// Same page again, but erased first, for values that may have become shorter. The page number
// stays as it is.
void reinicia_pantalla(void)
{
    cambia_pantalla_tick = TRUE;
    borra_pantalla_tick = TRUE;
}

// Every field of the clock dialog but the weekday holds two digits.
#define CIFRAS_CAMPO 2U

// Asks with prompt until the answer lies in minimo..maximo and returns it. An answer with more
// significant digits than the field holds is out of range, whatever value its 32 bits wrap round
// to; leading zeros do not count ("012" is 12).
uint8 pregunta(const Etiqueta &prompt, int32 minimo, int32 maximo)
{
    for (;;) {
        uart0_puts(etq(prompt));
        uint32 cifras;
        const int32 v = uart0_getint_digits(&cifras);
        // The digit count catches answers that wrap: 4294967297 becomes 1 in 32 bits but has ten
        // digits, so it is asked again. The accepted ranges end at 99 or below, so the cast loses
        // nothing.
        if (cifras <= CIFRAS_CAMPO && v >= minimo && v <= maximo) {
            return (uint8)v;
        }
    }
}

// Entry of DIAMETROS_RUEDA each key of the diameter screen selects; keys 3 and 7 and A..F none.
#define SIN_DIAMETRO 0xFFU
// The keys follow the labels on the screen, which skip 3 and 7, so key 4 selects entry 3 and key 8
// entry 6.
constexpr uint8 DIAMETRO_DE_TECLA[16] = {0, 1, 2, SIN_DIAMETRO, 3, 4, 5, SIN_DIAMETRO, 6, 7,
                                         SIN_DIAMETRO, SIN_DIAMETRO, SIN_DIAMETRO, SIN_DIAMETRO,
                                         SIN_DIAMETRO, SIN_DIAMETRO};

constexpr const char *ETIQUETAS_IDIOMA[MAX_IDIOMAS] = {"ESP", "ENG", "DEU"};

} // namespace

void ISR_HANDLER keypad_seleccion_handler(void)
{
    // Waits for the contacts to settle before the scan; the second delay does the same after it.
    // Both run inside the interrupt.
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    keypad_data = keypad_scan();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    // Raised once the code is stored, so whoever sees the tick reads the new key.
    keypad_tick = TRUE;
    // Clears the pending bit at the interrupt controller; left set, the same request would be
    // served again.
    I_ISPC = BIT_KEYPAD;
}

void no_interaccion(void) {}

void ejecuta_interaccion_configuracion(void)
{
    switch (keypad_data) {
    case KEYPAD_KEY0: ir_a_pantalla(PANTALLA_CONFIGURAR_DIAMETRO); break;
    case KEYPAD_KEY1: ir_a_pantalla(PANTALLA_CONFIGURAR_PESO); break;
    case KEYPAD_KEY2: ir_a_pantalla(PANTALLA_CONFIGURAR_HORA); break;
    case KEYPAD_KEY3: ir_a_pantalla(PANTALLA_CONFIGURAR_IDIOMA); break;
    // The left key walks a ring: menu, maximum speed, average speed, calories, distance, menu. The
    // right key walks it the other way, so a new page must be linked in both neighbours' handlers.
    case KEY_PANTALLA_IZQUERDA: ir_a_pantalla(PANTALLA_VER_VELOCIDAD_MAXIMA); break;
    case KEY_PANTALLA_DERECHA: ir_a_pantalla(PANTALLA_VER_DISTANCIA_MAX); break;
    default: break;
    }
}

void ejecuta_interaccion_config_diametro(void)
{
    // One copy serves the range test and the lookups, because the keypad interrupt may change
    // keypad_data in between.
    const uint8 tecla = keypad_data;
    if (tecla == KEYPAD_KEYF) {
        ir_a_pantalla(PANTALLA_CONFIGURACION);
        return;
    }
    // The range test must come first, as it guards the table lookup.
    if (tecla >= sizeof DIAMETRO_DE_TECLA || DIAMETRO_DE_TECLA[tecla] == SIN_DIAMETRO) {
        return;
    }
    n_diametro = DIAMETRO_DE_TECLA[tecla];
    diametro = DIAMETROS_RUEDA[n_diametro];
    // Reads diametro, so it has to follow the assignment; until it runs, speed and distance still
    // use the old wheel. Key 5 gives entry 4, diameter 22352 and circumference 2246376.
    calcula_perimetro();
    redibuja();
}

void ejecuta_interaccion_salir_config_hora(void)
{
    if (keypad_data != KEYPAD_FAILURE) {
        ir_a_pantalla(PANTALLA_CONFIGURACION);
    }
}

void ejecuta_interaccion_config_idioma(void)
{
    const uint8 tecla = keypad_data;
    if (tecla < MAX_IDIOMAS) {
        id = tecla;
        idioma = ETIQUETAS_IDIOMA[tecla];
    }
    // The tag and the weekday name depend on the language and lie outside the page, so the page
    // change does not refresh them.
    pinta_idioma();
    pinta_tiempo();
    ir_a_pantalla(PANTALLA_CONFIGURACION);
}

void ejecuta_interaccion_vel_max(void)
{
    switch (keypad_data) {
    case KEY_PANTALLA_IZQUERDA: ir_a_pantalla(PANTALLA_VER_VELOCIDAD_MEDIA); break;
    case KEYPAD_KEYD:
        // The maximum restarts from the present speed, not from 0, so it is not left below the
        // speed being ridden.
        valor_vel_max = display_princ;
        reinicia_pantalla();
        break;
    case KEY_PANTALLA_DERECHA: ir_a_pantalla(PANTALLA_CONFIGURACION); break;
    default: break;
    }
}

void ejecuta_interaccion_peso(void)
{
    const uint8 tecla = keypad_data;
    if (tecla <= DIGITO_MAXIMO) {
        const uint32 nuevo = (uint32)peso_aux * 10U + tecla;
        // Computed in 32 bits so that the limit can be tested: 25 followed by 5 gives 255 and is
        // taken, 25 followed by 6 gives 256 and leaves 25 standing.
        if (nuevo <= PESO_MAXIMO) {
            peso_aux = (uint8)nuevo;
        }
        // The weight in use follows every digit, so on the way to 70 it is 7 for a moment.
        valor_peso = peso_aux;
        redibuja();
    } else if (tecla == KEYPAD_KEYD) {
        peso_aux = 0;
        valor_peso = 0;
        reinicia_pantalla();
    } else if (tecla == KEYPAD_KEYF) {
        peso_aux = 0;
        ir_a_pantalla(PANTALLA_CONFIGURACION);
    }
}

void ejecuta_interaccion_vel_med(void)
{
    switch (keypad_data) {
    case KEY_PANTALLA_IZQUERDA: ir_a_pantalla(PANTALLA_VER_CALORIAS_ACTUALES); break;
    case KEY_PANTALLA_DERECHA: ir_a_pantalla(PANTALLA_VER_VELOCIDAD_MAXIMA); break;
    default: break;
    }
}

void ejecuta_interaccion_distancia_max(void)
{
    switch (keypad_data) {
    case KEY_PANTALLA_IZQUERDA: ir_a_pantalla(PANTALLA_CONFIGURACION); break;
    case KEYPAD_KEYD:
        // These three restart together because the average speed divides the distance by the
        // seconds; clearing only one would mix two rides.
        valor_distancia_max = 0;
        segundos = 0;
        kcals = 0;
        reinicia_pantalla();
        break;
    case KEY_PANTALLA_DERECHA: ir_a_pantalla(PANTALLA_VER_CALORIAS_ACTUALES); break;
    default: break;
    }
}

void ejecuta_interaccion_gasto_calorico(void)
{
    switch (keypad_data) {
    case KEY_PANTALLA_IZQUERDA: ir_a_pantalla(PANTALLA_VER_DISTANCIA_MAX); break;
    case KEY_PANTALLA_DERECHA: ir_a_pantalla(PANTALLA_VER_VELOCIDAD_MEDIA); break;
    default: break;
    }
}

void ejecuta_interaccion_config_hora(void)
{
    // Each field is stored as soon as it is accepted; an answer out of its range is asked again.
    uart0_puts(etq(ETQ_UART_FECHA));
    tiempo.mday = pregunta(ETQ_UART_DIA, 1, 31);
    tiempo.mon = pregunta(ETQ_UART_MES, 1, 12);
    tiempo.year = pregunta(ETQ_UART_ANO, 0, 99);
    uart0_puts(etq(ETQ_UART_DIAS_DISP));
    // The weekday keeps the low 8 bits of the answer before it is checked (257 is taken as 1).
    do {
        uart0_puts(etq(ETQ_UART_DIAS_SEMANA));
        uart0_puts(etq(ETQ_UART_DIAS));
        tiempo.wday = (uint8)uart0_getint();
    } while (tiempo.wday == 0U || tiempo.wday > 7U);
    uart0_puts(etq(ETQ_UART_TIEMPO));
    tiempo.hour = pregunta(ETQ_UART_HORA, 0, 23);
    tiempo.min = pregunta(ETQ_UART_MINUTO, 0, 59);
    tiempo.sec = pregunta(ETQ_UART_SEGUNDO, 0, 59);
    // The clock is set once, after the last field has been accepted.
    rtc_puttime(&tiempo);
    pinta_tiempo();
    ir_a_pantalla(PANTALLA_CONFIGURACION);
}
