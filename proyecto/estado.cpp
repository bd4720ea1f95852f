#include "estado.h"

#include "control_velocidad.h"

uint8 id = 0;
const char *idioma = "ESP";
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
