#ifndef STRUCTS_INTERACCION_H
#define STRUCTS_INTERACCION_H

// The screen tables: for every screen number a draw routine, an erase routine and the record of
// its three event handlers; and the flags of the keypad, touch-panel and software events.

#include "common_types.h"
#include "funciones_aux.h"

typedef void (*function)(void);

typedef struct {
    function interaccion_keypad;   // a key was pressed (scan code in keypad_data)
    function interaccion_touchpad; // touch-panel event
    function interaccion_sw;       // software event raised by the screen's draw routine
} Interacciones_t;

extern volatile boolean keypad_tick;
extern volatile boolean touchpad_tick;
extern volatile boolean sw_tick;
extern volatile uint8 keypad_data;

extern const Interacciones_t interacciones_config;
extern const Interacciones_t interacciones_config_diametro;
extern const Interacciones_t interacciones_config_hora;
extern const Interacciones_t interacciones_config_idioma;
extern const Interacciones_t interacciones_vel_max;
extern const Interacciones_t interacciones_peso;
extern const Interacciones_t interacciones_vel_med;
extern const Interacciones_t interacciones_distancia_max;
extern const Interacciones_t interacciones_gasto_calorico;

extern const function PINTA_PANTALLAS[MAX_PANTALLAS];
extern const function BORRA_PANTALLAS[MAX_PANTALLAS];
extern const Interacciones_t *const EJECUTA_INTERACCIONES[MAX_PANTALLAS];

#endif
