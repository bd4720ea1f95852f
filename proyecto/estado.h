#ifndef ESTADO_H
#define ESTADO_H

// The ride state: settings, measurements, the calendar copy and the screen-change requests,
// shared by the main loop, the tick handlers, the metrics, the screens and the key handlers.
// Values written in interrupt context are volatile and of a width the core loads and stores in
// one access.

#include "common_types.h"
#include "fix_types.h"
#include "rtc.h"

// Settings
extern uint8 id;             // language: 0 Spanish, 1 English, 2 German
extern const char *idioma;   // its tag on the main display: "ESP", "ENG", "DEU"
extern uint8 n_diametro;     // entry of DIAMETROS_RUEDA in use
extern ufix16 diametro;      // wheel diameter, mm Q5
extern volatile ufix32 perimetro; // wheel circumference, mm Q10 (read by the wheel-tick handler)
extern uint8 valor_peso;     // rider's weight, kg

// Ride measurements
extern volatile uint16 tiempo_entre_tick;    // last wheel period, stopwatch counts of 100 us
extern uint8 display_princ;                  // current speed, km/h
extern uint8 valor_vel_max;                  // maximum speed, km/h
extern uint8 valor_vel_med;                  // average speed, km/h
extern volatile uint32 valor_distancia_max;  // distance, whole metres
extern uint32 segundos;                      // riding time, s
extern ufix32 kcals;                         // calories, kcal Q10

// Copy of the calendar shown on the main display
extern rtc_time_t tiempo;

// Unit texts
extern const char *const u_display_princ;
extern const char *const unidades_vel_max;
extern const char *const unidades_vel_med;
extern const char *const unidades_distancia_max;
extern const char *const unidades_peso;
extern const char *const unidades_calorias;

// Screen-change requests (protocol of the main loop)
extern volatile uint8 num_next_pantalla;
extern volatile boolean cambia_pantalla_tick;
extern volatile boolean borra_pantalla_tick;

// The clock's start time: 23:59:50 on Sunday 31/12/16, ten seconds before a new year.
#define ESTADO_HORA_INICIAL 23
#define ESTADO_MINUTO_INICIAL 59
#define ESTADO_SEGUNDO_INICIAL 50
#define ESTADO_DIA_SEMANA_INICIAL 1
#define ESTADO_DIA_INICIAL 31
#define ESTADO_MES_INICIAL 12
#define ESTADO_ANO_INICIAL 16

// The values a ride starts from: the settings, zero measurements, the clock's start time in
// tiempo (not yet written to the clock), the menu requested, no key or button input waiting.
void estado_inicial(void);

#endif
