#ifndef CONTROL_INTERACCIONES_H
#define CONTROL_INTERACCIONES_H

// The keypad interrupt, the key handler of every screen and the serial date and time dialog.

#include "common_types.h"
#include "platform.h"

#define KEY_PANTALLA_IZQUERDA 0xC
#define KEY_PANTALLA_DERECHA 0xE

// The weight being typed on the weight screen.
extern uint8 peso_aux;

// Keypad interrupt: debounce, store the scan code in keypad_data, raise keypad_tick.
void ISR_HANDLER keypad_seleccion_handler(void);

void no_interaccion(void);
void ejecuta_interaccion_configuracion(void);
void ejecuta_interaccion_config_diametro(void);
void ejecuta_interaccion_salir_config_hora(void);
void ejecuta_interaccion_config_idioma(void);
void ejecuta_interaccion_vel_max(void);
void ejecuta_interaccion_peso(void);
void ejecuta_interaccion_vel_med(void);
void ejecuta_interaccion_distancia_max(void);
void ejecuta_interaccion_gasto_calorico(void);
// The serial dialog: asks for the date and time on UART0, sets the clock, returns to the menu.
void ejecuta_interaccion_config_hora(void);

#endif
