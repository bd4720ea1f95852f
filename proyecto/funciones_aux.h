#ifndef FUNCIONES_AUX_H
#define FUNCIONES_AUX_H

// Numbers shared by the screens, the key handlers and the main loop.

// Screen numbers: the row of every screen table.
#define PANTALLA_CONFIGURACION 0
#define PANTALLA_CONFIGURAR_DIAMETRO 1
#define PANTALLA_CONFIGURAR_HORA 2
#define PANTALLA_CONFIGURAR_IDIOMA 3
#define PANTALLA_VER_VELOCIDAD_MAXIMA 4
#define PANTALLA_CONFIGURAR_PESO 5
#define PANTALLA_VER_VELOCIDAD_MEDIA 6
#define PANTALLA_VER_DISTANCIA_MAX 7
#define PANTALLA_VER_CALORIAS_ACTUALES 8
#define MAX_PANTALLAS 9

// Bits of the trend-arrow selector.
#define LCD_FLECHA_ARRIBA 1
#define LCD_FLECHA_ABAJO 2

// Languages: the index of every label table.
#define IDIOMA_ESPANOL 0
#define IDIOMA_INGLES 1
#define IDIOMA_ALEMAN 2
#define MAX_IDIOMAS 3

#endif
