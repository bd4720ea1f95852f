/*
 * Storage for the state the rest of the program shares, with a routine that puts it back to its
 * starting values. The initialisers of the settings are repeated in estado_inicial, so a changed
 * default must be changed in both places.
 */
#include "estado.h"

#include "control_velocidad.h"
#include "funciones_aux.h"
#include "keypad.h"
#include "structs_interaccion.h"

uint8 id = 0;
const char *idioma = "ESP";
// Index, diameter and circumference describe one wheel and must agree: entry 3 is 21132 / 32 =
// 660.375 mm across, with a circumference of 2123766 / 1024, about 2074 mm.
uint8 n_diametro = 3;
ufix16 diametro = DIAMETROS_RUEDA[3];
volatile ufix32 perimetro = perimetro_de(DIAMETROS_RUEDA[3]);
uint8 valor_peso = 70;

volatile uint16 tiempo_entre_tick;
uint8 display_princ;
uint8 valor_vel_max;
uint8 valor_vel_med;
volatile uint32 valor_distancia_max;
uint32 segundos;
ufix32 kcals;

rtc_time_t tiempo;

const char *const u_display_princ = "km/h";
const char *const unidades_vel_max = "km/h";
const char *const unidades_vel_med = "km/h";
const char *const unidades_distancia_max = "mt";
const char *const unidades_peso = "kg";
const char *const unidades_calorias = "kcal";

volatile uint8 num_next_pantalla;
volatile boolean cambia_pantalla_tick;
volatile boolean borra_pantalla_tick;

void estado_inicial(void)
{
    id = IDIOMA_ESPANOL;
    idioma = "ESP";
    n_diametro = 3;
    diametro = DIAMETROS_RUEDA[3];
    perimetro = perimetro_de(DIAMETROS_RUEDA[3]);
    valor_peso = 70;

    tiempo_entre_tick = 0;
    display_princ = 0;
    valor_vel_max = 0;
    valor_vel_med = 0;
    valor_distancia_max = 0;
    segundos = 0;
    kcals = 0;

    tiempo.hour = ESTADO_HORA_INICIAL;
    tiempo.min = ESTADO_MINUTO_INICIAL;
    tiempo.sec = ESTADO_SEGUNDO_INICIAL;
    tiempo.wday = ESTADO_DIA_SEMANA_INICIAL;
    tiempo.mday = ESTADO_DIA_INICIAL;
    tiempo.mon = ESTADO_MES_INICIAL;
    tiempo.year = ESTADO_ANO_INICIAL;

    num_next_pantalla = PANTALLA_CONFIGURACION;
    cambia_pantalla_tick = FALSE;
    borra_pantalla_tick = FALSE;
    // Drops a key press that came in earlier, so it is not acted on.
    keypad_tick = FALSE;
    keypad_data = KEYPAD_FAILURE;
    touchpad_tick = FALSE;
    sw_tick = FALSE;
}
