/*
 * Lets the main loop serve whichever screen is current without a switch: it indexes three parallel
 * tables with the current screen number and calls through the pointer found there. A screen change
 * erases through the old number, then draws through the new one. Events arrive as flags, and the
 * loop passes each to the matching slot of the current screen's record.
 */
#include "structs_interaccion.h"

#include "control_display.h"
#include "control_interacciones.h"
#include "keypad.h"

// Volatile makes the main loop read the flags afresh on every pass; it lowers each one after the
// handler it called returns.
volatile boolean keypad_tick = FALSE;
volatile boolean touchpad_tick = FALSE;
volatile boolean sw_tick = FALSE;
volatile uint8 keypad_data = KEYPAD_FAILURE;

// Slots without a use hold no_interaccion rather than null, because the main loop calls through
// them untested.
constinit const Interacciones_t interacciones_config = {ejecuta_interaccion_configuracion, no_interaccion,
                                                        no_interaccion};
constinit const Interacciones_t interacciones_config_diametro = {ejecuta_interaccion_config_diametro,
                                                                 no_interaccion, no_interaccion};
// The one record with its own software-event handler.
constinit const Interacciones_t interacciones_config_hora = {ejecuta_interaccion_salir_config_hora, no_interaccion,
                                                             ejecuta_interaccion_config_hora};
constinit const Interacciones_t interacciones_config_idioma = {ejecuta_interaccion_config_idioma, no_interaccion,
                                                               no_interaccion};
constinit const Interacciones_t interacciones_vel_max = {ejecuta_interaccion_vel_max, no_interaccion, no_interaccion};
constinit const Interacciones_t interacciones_peso = {ejecuta_interaccion_peso, no_interaccion, no_interaccion};
constinit const Interacciones_t interacciones_vel_med = {ejecuta_interaccion_vel_med, no_interaccion, no_interaccion};
constinit const Interacciones_t interacciones_distancia_max = {ejecuta_interaccion_distancia_max, no_interaccion,
                                                               no_interaccion};
constinit const Interacciones_t interacciones_gasto_calorico = {ejecuta_interaccion_gasto_calorico, no_interaccion,
                                                                no_interaccion};

// Order is the index: entry 5, ver_peso, belongs to PANTALLA_CONFIGURAR_PESO. A missing last entry
// would still compile and leave a null pointer.
constinit const function PINTA_PANTALLAS[MAX_PANTALLAS] = {
    pantalla_configuracion, configurar_diametro, configurar_hora,       configurar_idioma,    ver_velocidad_max,
    ver_peso,               ver_velocidad_media, ver_distancia_max,     ver_control_calorico,
};

constinit const function BORRA_PANTALLAS[MAX_PANTALLAS] = {
    borra_pantalla_configuracion, borra_configurar_diametro, borra_configurar_hora,
    borra_configurar_idioma,      borra_ver_velocidad_max,   borra_ver_peso,
    borra_ver_velocidad_media,    borra_ver_distancia_max,   borra_ver_control_calorico,
};

constinit const Interacciones_t *const EJECUTA_INTERACCIONES[MAX_PANTALLAS] = {
    &interacciones_config,  &interacciones_config_diametro, &interacciones_config_hora,
    &interacciones_config_idioma, &interacciones_vel_max,   &interacciones_peso,
    &interacciones_vel_med, &interacciones_distancia_max,   &interacciones_gasto_calorico,
};
