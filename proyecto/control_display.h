#ifndef CONTROL_DISPLAY_H
#define CONTROL_DISPLAY_H

// The main display (current speed, trend arrows, time with its blinking colon, date, weekday,
// language tag), the field helpers every page uses, and the nine screen pages.

#include "common_types.h"

#define INICIO_LABEL_X 177
#define INICIO_LABEL_Y 104
#define INICIO_IDIOMA_X 148
#define INICIO_IDIOMA_Y 218
#define INICIO_PRINCIPAL_X 154
#define INICIO_PRINCIPAL_Y 33
#define INICIO_U_PRINCIPAL_X (INICIO_PRINCIPAL_X + 95)
#define INICIO_U_PRINCIPAL_Y 78
#define INICIO_HORAS_X 38
#define INICIO_HORAS_Y 64
#define INICIO_MINUTOS_X (INICIO_HORAS_X + 40)
#define INICIO_MINUTOS_Y 64
#define INICIO_DIAS_X 10
#define INICIO_DIAS_Y 104
#define INICIO_MESES_X (INICIO_DIAS_X + 25)
#define INICIO_MESES_Y 104
#define INICIO_ANOS_X (INICIO_MESES_X + 25)
#define INICIO_ANOS_Y 104
#define INICIO_DIA_SEMANA_X (INICIO_ANOS_X + 27)
#define INICIO_DIA_SEMANA_Y 104
#define INI_FLECHAS_X 99
#define INI_FLECHAS_Y 19
#define WIDTH_FLECHAS 2
#define TAM_x1 8
#define TAM_x2 16
#define TAM_x4 32
#define BORRADOR_BLANCO ' '
#define BORRADOR_ZERO '0'
#define PUNTITOS_ON 1
#define PUNTITOS_OFF 0

// A character routine of any of the three sizes.
typedef void (*pintaor)(uint16 x, uint16 y, uint8 color, char ch);

// chars cells of size tam (8, 16, anything else quadruple) filled with borrador, in BLACK.
void borra_area(uint16 x, uint16 y, uint8 tam, uint8 chars, char borrador);
// Columns in front of i right-aligned in huecos cells of width tam; 0 when i has more digits
// than the field has cells.
uint8 offset(int32 i, uint8 tam, uint8 huecos);
// Decimal digits of the magnitude of i, 0 counting as one.
uint8 digitos(int32 i);

void pinta_idioma(void);
void pinta_velocidad_actual(void);
void pinta_tiempo(void);
void pinta_flecha(uint8 flecha, uint8 color);
void blink_puntitos(void);

// The weekday name tiempo.wday has in language id; blanks for either out of range.
const char *nombre_dia_semana(uint8 idioma_id, uint8 wday);

// Draw and erase routines of the nine pages.
void pantalla_configuracion(void);
void configurar_diametro(void);
void configurar_hora(void);
void configurar_idioma(void);
void ver_velocidad_max(void);
void ver_peso(void);
void ver_velocidad_media(void);
void ver_distancia_max(void);
void ver_control_calorico(void);
void borra_pantalla_configuracion(void);
void borra_configurar_diametro(void);
void borra_configurar_hora(void);
void borra_configurar_idioma(void);
void borra_ver_velocidad_max(void);
void borra_ver_peso(void);
void borra_ver_velocidad_media(void);
void borra_ver_distancia_max(void);
void borra_ver_control_calorico(void);

#endif
