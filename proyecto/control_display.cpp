/*
 * Text and numbers are painted here in cells 8, 16 or 32 pixels wide, at fixed positions, from the
 * shared ride state. Nothing tracks what is already on the screen, so old content goes only when
 * new cells cover it or blanks are written over it. Each page therefore pairs a draw routine with
 * an erase routine that blanks the same places, and the erase must run before another page is
 * drawn. Numbers pass through offset, which right-aligns them, and translated texts are picked by
 * the language index id.
 */
#include "control_display.h"

#include "estado.h"
#include "funciones_aux.h"
#include "lcd.h"
#include "lcd_putsx4.h"
#include "structs_interaccion.h"

namespace {

// One text per language, in the order of the values id takes, so a new language needs an entry in
// every table of this type.
typedef const char *const Etiqueta[MAX_IDIOMAS];

// Weekday names, seven characters each so that a new name covers the old one.
constexpr const char *const DIAS_SEMANA[MAX_IDIOMAS][7] = {
    {"Domingo", " Lunes ", "Martes ", "Mierco ", "Jueves ", "Viernes", "Sabado "},
    {"Sunday ", "Monday ", "Twesday", "Wednes.", "Thursd.", "Friday ", "Saturd."},
    {"Sonntag", "Montag ", "Dienst.", "Mittwo.", "Donner.", "Freitag", "Samstag"},
};
// Seven blanks, as wide as a real name, so that drawing it wipes the name shown before.
constexpr const char *DIA_DESCONOCIDO = "       ";

// Lengths matter here: titles may have up to TITULO_CELDAS characters and menu lines up to
// MENU_CELDAS, because the erase routines blank no more than that. "Eingestel.gewicht" fills all
// 17 title cells and "1 Eingestellten gewicht" all 23 menu cells.
constexpr Etiqueta ETQ_CONFIG = {"Configuracion", " Settings ", "Konfiguration"};
constexpr Etiqueta ETQ_CONF_OP0 = {"0 Configurar diametro", "0 Set diameter ", "0 Set durchmesser "};
constexpr Etiqueta ETQ_CONF_OP1 = {"1 Configurar peso", "1 Set weight ", "1 Eingestellten gewicht"};
constexpr Etiqueta ETQ_CONF_OP2 = {"2 Configurar hora", "2 Set time ", "2 Eingestellten Zeit "};
constexpr Etiqueta ETQ_CONF_OP3 = {"3 Configurar idioma", "3 Set language ", "3 Eingestellte Sprache "};
constexpr Etiqueta ETQ_CONF_DIAMETRO = {"Config. diametro", "Set diameter", "Set Durchmesser"};
constexpr Etiqueta ETQ_CONF_IDIOMA = {"Config. idioma", "Set language", "Eingestel.Sprache"};
constexpr Etiqueta ETQ_CONF_PESO = {"Config. Peso", "Set weight", "Eingestel.gewicht"};
constexpr Etiqueta ETQ_CONF_HORA = {"Config. hora", "Set time", "Eingestelt. zeit"};
constexpr Etiqueta HORA_UART1 = {"   Conecte la UART", "   Connect the UART", "   Verbinden sie den"};
constexpr Etiqueta HORA_UART2 = {"   para configurar", "   for configuring", "   UART zu setzen"};
constexpr Etiqueta ETQ_DIST_MAX = {"Distancia maxima", "Maximun distance", "Maximale abstand"};
constexpr Etiqueta ETQ_VEL_MAX = {"Velocidad maxima", "Maximun speed", "Hochstgeschwind."};
constexpr Etiqueta ETQ_VEL_MEDIA = {"Velocidad media", "Average speed", "Durchschnittsges."};
constexpr Etiqueta ETQ_CALORIAS = {"Calorias quemadas", "Calories burned", "Kalorien verbrant"};

// The spacing is tied to MARCAS_DIAMETRO: the keys of a row stand at cells 0, 7 and 15, which
// gives x = 77, 77 + 56 = 133 and 77 + 120 = 197. Moving a label means moving its mark.
constexpr const char *OPCIONES_DIAMETRO[3] = {"0) 16  1) 20   2) 24", "4) 26  5) 27   6) 28",
                                              "8) 29  9) 700C F) OK"};
constexpr const char *MARCADOR = "> ";
// The escape \xf1 is n with tilde in Latin-1. It ends before the "o" because that is no
// hexadecimal digit; a letter from a to f there would be taken into it.
constexpr const char *OPCIONES_IDIOMA[MAX_IDIOMAS] = {"0 Espa\xf1ol", "1 Ingles", "2 Aleman"};
// Its zeros double as the leading zeros of minutes and seconds. The digits are overprinted at
// cells 2, 6 and 11, hence RODAJE_X + 16, + 48 and + 88 in the layout below.
constexpr const char *PLANTILLA_TIEMPO = "H:0 M:00 S:00";

// Where the marker of each wheel entry goes: over the key prefix of its label.
struct Punto {
    uint16 x, y;
};
// Indexed by n_diametro, not by key: entry 3 is the 26 inch wheel, chosen with key 4, at the start
// of the second row.
constexpr Punto MARCAS_DIAMETRO[8] = {{77, 141},  {133, 141}, {197, 141}, {77, 160},
                                      {133, 160}, {197, 160}, {77, 179},  {133, 179}};

// Page layout
#define TITULO_CELDAS 17
#define MENU_X 77
#define MENU_CELDAS 23
#define LINEA_CELDAS 22
#define FILA_1 141
#define FILA_2 160
#define FILA_3 179
#define HORA_FILA_1 154
#define HORA_FILA_2 173
#define VALOR_X 113
#define VALOR_Y 139
#define VALOR_CELDAS 3
#define UNIDAD_X 211
#define UNIDAD_CELDAS 4
// Five cells of 32 pixels from 49 end at 209, as do the three cells from VALOR_X = 113, so both
// kinds of value stop just short of the unit at 211.
#define GRANDE_X 49
#define GRANDE_CELDAS 5
#define CALORIAS_Y 130
#define RODAJE_X 108
#define RODAJE_Y 195
#define RODAJE_CELDAS 14
#define RODAJE_HORAS_X 124
#define RODAJE_MINUTOS_X 156
#define RODAJE_SEGUNDOS_X 196

const uint16 FILAS_MENU[4] = {135, 154, 173, 192};

// What the colon shows now, not what comes next: with PUNTITOS_ON the next blink_puntitos paints
// it white.
uint8 puntitos_state = PUNTITOS_ON;

// The text of a label in the current language (Spanish for an index that names none).
const char *etq(const Etiqueta &t) { return t[id < MAX_IDIOMAS ? id : IDIOMA_ESPANOL]; }

// The font routines take a plain char pointer but never write through it.
void texto(uint16 x, uint16 y, const char *s) { lcd_puts(x, y, BLACK, const_cast<char *>(s)); }
void texto_x2(uint16 x, uint16 y, const char *s) { lcd_puts_x2(x, y, BLACK, const_cast<char *>(s)); }

void titulo(const Etiqueta &t) { texto(INICIO_LABEL_X, INICIO_LABEL_Y, etq(t)); }
void borra_titulo(void) { borra_area(INICIO_LABEL_X, INICIO_LABEL_Y, TAM_x1, TITULO_CELDAS, BORRADOR_BLANCO); }

// A two-digit field with leading zeros: "07", "00", "23".
void campo_dos_cifras(uint16 x, uint16 y, uint8 tam, uint8 valor)
{
    // The zeros go down first and the number is then printed over the right end. For 7 in double
    // size the offset is 16 * (2 - 1) = 16, so the first zero stays; for 23 it is 0 and both are
    // covered.
    borra_area(x, y, tam, 2, BORRADOR_ZERO);
    const uint16 col = (uint16)(x + offset(valor, tam, 2));
    if (tam == TAM_x2) {
        lcd_putint_x2(col, y, BLACK, valor);
    } else {
        lcd_putint(col, y, BLACK, valor);
    }
}

// A value of an 8-bit page right-aligned in its three quadruple cells.
void valor_pequeno(uint8 valor) { lcd_putint_x4((uint16)(VALOR_X + offset(valor, TAM_x4, VALOR_CELDAS)), VALOR_Y, BLACK, valor); }

// A total of pages 7 and 8 in its five quadruple cells; one of six digits or more is drawn in
// double size, centred in the same area (ten double cells hold every 32-bit value), so that it
// stays whole and never reaches the unit.
void valor_grande(uint16 y, uint32 valor)
{
    // Below this limit the value has at most five digits and also fits the signed argument of the
    // number routine.
    if (valor < 100000U) {
        lcd_putint_x4((uint16)(GRANDE_X + offset((int32)valor, TAM_x4, GRANDE_CELDAS)), y, BLACK, (int32)valor);
        return;
    }
    // Double-size digits do not cover the quadruple ones they replace when the total passes from
    // 99999 to 100000, so the area is blanked first.
    borra_area(GRANDE_X, y, TAM_x4, GRANDE_CELDAS, BORRADOR_BLANCO);
    uint32 cifras = 1;
    uint32 escala = 1;
    // Finds the power of ten of the leading digit. Comparing the quotient keeps escala in 32 bits:
    // for 4294967295 it stops at 1000000000, where the quotient is 4, and 10000000000 is never
    // formed.
    while (valor / escala >= 10U) {
        escala *= 10U;
        cifras++;
    }
    // Right-aligned in ten double cells: 1234567 has 7 digits, so it starts at 49 + (10 - 7) * 16
    // = 97 and ends at 209, like the quadruple values.
    uint32 col = GRANDE_X + (2U * GRANDE_CELDAS - cifras) * TAM_x2;
    for (; escala > 0U; escala /= 10U) {
        // Takes the digits from the left: for 1234567 and escala 1000000 the digit is 1, for
        // 100000 it is 12 % 10 = 2. The loop ends when dividing escala 1 by ten gives 0.
        lcd_putchar_x2((uint16)col, (uint16)(y + TAM_x2), BLACK, (char)('0' + valor / escala % 10U));
        col += TAM_x2;
    }
}

void borra_valor_pequeno(void)
{
    borra_area(VALOR_X, VALOR_Y, TAM_x4, VALOR_CELDAS, BORRADOR_BLANCO);
    borra_area(UNIDAD_X, VALOR_Y, TAM_x2, UNIDAD_CELDAS, BORRADOR_BLANCO);
}

void borra_lineas(uint16 y1, uint16 y2, uint16 y3)
{
    borra_area(MENU_X, y1, TAM_x1, LINEA_CELDAS, BORRADOR_BLANCO);
    borra_area(MENU_X, y2, TAM_x1, LINEA_CELDAS, BORRADOR_BLANCO);
    borra_area(MENU_X, y3, TAM_x1, LINEA_CELDAS, BORRADOR_BLANCO);
}

// One row of an arrow: the columns from..to, or only the two ends.
struct FilaFlecha {
    // Both end columns belong to the row.
    uint8 fila, desde, hasta;
    bool solo_extremos;
};
// The up arrow from its tip down; the down arrow is its mirror image about row 35.
constexpr FilaFlecha FLECHA[] = {
    {21, 108, 108, false}, {22, 108, 108, false}, {23, 107, 109, false}, {24, 106, 110, false},
    {25, 106, 110, false}, {26, 105, 111, false}, {27, 105, 111, false}, {28, 104, 112, false},
    {29, 104, 112, false}, {30, 103, 113, true},
};
// The mirrored row is 70 minus the row: the tip at 21 goes to 49, the base at 29 to 41.
#define FLECHA_ESPEJO 70
#define FLECHA_BASE_ARRIBA 29
#define FLECHA_BASE_DESDE 106
#define FLECHA_BASE_HASTA 110
constexpr unsigned FLECHA_FILAS = sizeof FLECHA / sizeof FLECHA[0];

void pinta_fila_flecha(const FilaFlecha &f, uint16 fila, uint8 color)
{
    if (f.solo_extremos) {
        lcd_putpixel(f.desde, fila, color);
        lcd_putpixel(f.hasta, fila, color);
        return;
    }
    for (uint16 x = f.desde; x <= f.hasta; x++) {
        lcd_putpixel(x, fila, color);
    }
}

// The five-pixel base segment stays black whether the arrow is shown or hidden.
void pinta_base_flecha(uint16 fila)
{
    for (uint16 x = FLECHA_BASE_DESDE; x <= FLECHA_BASE_HASTA; x++) {
        lcd_putpixel(x, fila, BLACK);
    }
}

} // namespace

// Blanks overwrite whole character cells, which is how fields and pages are cleared. With chars at
// 0 nothing is drawn.
void borra_area(uint16 x, uint16 y, uint8 tam, uint8 chars, char borrador)
{
    pintaor pinta = tam == TAM_x1 ? lcd_putchar : tam == TAM_x2 ? lcd_putchar_x2 : lcd_putchar_x4;
    uint32 col = x;
    for (uint8 n = 0; n < chars; n++) {
        pinta((uint16)col, y, BLACK, borrador);
        col += tam;
    }
}

uint8 digitos(int32 i)
{
    // Negating in unsigned arithmetic keeps the lowest int32 valid: its magnitude 2147483648 has
    // no signed counterpart.
    uint32 magnitud = i < 0 ? 0U - (uint32)i : (uint32)i;
    uint8 d = 1;
    while (magnitud >= 10U) {
        magnitud /= 10U;
        d++;
    }
    return d;
}

uint8 offset(int32 i, uint8 tam, uint8 huecos)
{
    const uint8 d = digitos(i);
    // The early 0 keeps huecos - d from going negative. The result must fit 8 bits: the widest
    // field here gives 32 * (5 - 1) = 128, but nine quadruple cells could reach 256 and wrap to 0.
    // A minus sign is not counted as a cell.
    return d >= huecos ? 0U : (uint8)(tam * (huecos - d));
}

const char *nombre_dia_semana(uint8 idioma_id, uint8 wday)
{
    // The tests come before the lookup because wday counts from 1 and a 0 would index before the
    // row.
    if (idioma_id >= MAX_IDIOMAS || wday < 1U || wday > 7U) {
        return DIA_DESCONOCIDO;
    }
    return DIAS_SEMANA[idioma_id][wday - 1U];
}

void pinta_idioma(void) { texto(INICIO_IDIOMA_X, INICIO_IDIOMA_Y, idioma); }

void pinta_velocidad_actual(void)
{
    // A speed falling from 10 to 9 would otherwise leave the old tens digit standing.
    borra_area(INICIO_PRINCIPAL_X, INICIO_PRINCIPAL_Y, TAM_x4, 3, BORRADOR_BLANCO);
    lcd_putint_x4((uint16)(INICIO_PRINCIPAL_X + offset(display_princ, TAM_x4, 3)), INICIO_PRINCIPAL_Y, BLACK,
                  display_princ);
    texto(INICIO_U_PRINCIPAL_X, INICIO_U_PRINCIPAL_Y, u_display_princ);
}

void pinta_tiempo(void)
{
    campo_dos_cifras(INICIO_HORAS_X, INICIO_HORAS_Y, TAM_x2, tiempo.hour);
    campo_dos_cifras(INICIO_MINUTOS_X, INICIO_MINUTOS_Y, TAM_x2, tiempo.min);
    campo_dos_cifras(INICIO_DIAS_X, INICIO_DIAS_Y, TAM_x1, tiempo.mday);
    campo_dos_cifras(INICIO_MESES_X, INICIO_MESES_Y, TAM_x1, tiempo.mon);
    campo_dos_cifras(INICIO_ANOS_X, INICIO_ANOS_Y, TAM_x1, tiempo.year);
    // The name depends on id as well as on the date, so a language change needs this routine
    // called again.
    texto(INICIO_DIA_SEMANA_X, INICIO_DIA_SEMANA_Y, nombre_dia_semana(id, tiempo.wday));
}

void pinta_flecha(uint8 flecha, uint8 color)
{
    if ((flecha & LCD_FLECHA_ARRIBA) != 0U) {
        for (unsigned k = 0; k < FLECHA_FILAS; k++) {
            pinta_fila_flecha(FLECHA[k], FLECHA[k].fila, color);
        }
        // The base goes last because row 29 of the table spans 104 to 112 and would paint over its
        // black pixels when the arrow is hidden in another colour.
        pinta_base_flecha(FLECHA_BASE_ARRIBA);
    }
    if ((flecha & LCD_FLECHA_ABAJO) != 0U) {
        // Walking the table backwards paints the mirrored rows from 40 down to 49. The test k-- >
        // 0 ends the loop correctly with an unsigned counter.
        for (unsigned k = FLECHA_FILAS; k-- > 0;) {
            pinta_fila_flecha(FLECHA[k], (uint16)(FLECHA_ESPEJO - FLECHA[k].fila), color);
        }
        pinta_base_flecha(FLECHA_ESPEJO - FLECHA_BASE_ARRIBA);
    }
}

void blink_puntitos(void)
{
    const uint8 color = puntitos_state == PUNTITOS_OFF ? (uint8)BLACK : (uint8)WHITE;
    // Two 4 x 4 squares: a box of border width 2 fills them.
    lcd_draw_box(72, 76, 75, 79, color, 2);
    lcd_draw_box(72, 82, 75, 85, color, 2);
    puntitos_state = puntitos_state == PUNTITOS_OFF ? PUNTITOS_ON : PUNTITOS_OFF;
}

void pantalla_configuracion(void)
{
    titulo(ETQ_CONFIG);
    texto(MENU_X, FILAS_MENU[0], etq(ETQ_CONF_OP0));
    texto(MENU_X, FILAS_MENU[1], etq(ETQ_CONF_OP1));
    texto(MENU_X, FILAS_MENU[2], etq(ETQ_CONF_OP2));
    texto(MENU_X, FILAS_MENU[3], etq(ETQ_CONF_OP3));
}

void borra_pantalla_configuracion(void)
{
    borra_titulo();
    for (const uint16 fila : FILAS_MENU) {
        borra_area(MENU_X, fila, TAM_x1, MENU_CELDAS, BORRADOR_BLANCO);
    }
}

void configurar_diametro(void)
{
    titulo(ETQ_CONF_DIAMETRO);
    texto(MENU_X, FILA_1, OPCIONES_DIAMETRO[0]);
    texto(MENU_X, FILA_2, OPCIONES_DIAMETRO[1]);
    texto(MENU_X, FILA_3, OPCIONES_DIAMETRO[2]);
    // Printed after the labels, over the key prefix of the wheel in use. Redrawing the labels also
    // restores the prefix the previous marker had covered, so a new choice needs no erase.
    if (n_diametro < sizeof MARCAS_DIAMETRO / sizeof MARCAS_DIAMETRO[0]) {
        texto(MARCAS_DIAMETRO[n_diametro].x, MARCAS_DIAMETRO[n_diametro].y, MARCADOR);
    }
}

void borra_configurar_diametro(void)
{
    borra_titulo();
    borra_lineas(FILA_1, FILA_2, FILA_3);
}

void configurar_hora(void)
{
    titulo(ETQ_CONF_HORA);
    texto(MENU_X, HORA_FILA_1, etq(HORA_UART1));
    texto(MENU_X, HORA_FILA_2, etq(HORA_UART2));
    // Drawing this page does more than paint: each call raises sw_tick, so an extra redraw raises
    // it again.
    sw_tick = TRUE;
}

void borra_configurar_hora(void)
{
    borra_titulo();
    borra_area(MENU_X, HORA_FILA_1, TAM_x1, LINEA_CELDAS, BORRADOR_BLANCO);
    borra_area(MENU_X, HORA_FILA_2, TAM_x1, LINEA_CELDAS, BORRADOR_BLANCO);
}

void configurar_idioma(void)
{
    titulo(ETQ_CONF_IDIOMA);
    texto(MENU_X, FILA_1, OPCIONES_IDIOMA[IDIOMA_ESPANOL]);
    texto(MENU_X, FILA_2, OPCIONES_IDIOMA[IDIOMA_INGLES]);
    texto(MENU_X, FILA_3, OPCIONES_IDIOMA[IDIOMA_ALEMAN]);
}

void borra_configurar_idioma(void)
{
    borra_titulo();
    borra_lineas(FILA_1, FILA_2, FILA_3);
}

void ver_velocidad_max(void)
{
    titulo(ETQ_VEL_MAX);
    // No clearing here: key D, which can shorten the value, asks for an erase along with the
    // redraw.
    valor_pequeno(valor_vel_max);
    texto_x2(UNIDAD_X, VALOR_Y, unidades_vel_max);
}

void borra_ver_velocidad_max(void)
{
    borra_titulo();
    borra_valor_pequeno();
}

void ver_peso(void)
{
    titulo(ETQ_CONF_PESO);
    // The weight can lose digits while it is typed (70, then 7): clear the field first.
    borra_area(VALOR_X, VALOR_Y, TAM_x4, VALOR_CELDAS, BORRADOR_BLANCO);
    valor_pequeno(valor_peso);
    texto_x2(UNIDAD_X, VALOR_Y, unidades_peso);
}

void borra_ver_peso(void)
{
    borra_titulo();
    borra_valor_pequeno();
}

void ver_velocidad_media(void)
{
    titulo(ETQ_VEL_MEDIA);
    // The average can lose a digit while the page is up, for example from 10 to 9.
    borra_area(VALOR_X, VALOR_Y, TAM_x4, VALOR_CELDAS, BORRADOR_BLANCO);
    valor_pequeno(valor_vel_med);
    texto_x2(UNIDAD_X, VALOR_Y, unidades_vel_med);
}

void borra_ver_velocidad_media(void)
{
    borra_titulo();
    borra_valor_pequeno();
}

void ver_distancia_max(void)
{
    titulo(ETQ_DIST_MAX);
    valor_grande(VALOR_Y, valor_distancia_max);
    texto_x2(UNIDAD_X, VALOR_Y, unidades_distancia_max);
}

void borra_ver_distancia_max(void)
{
    borra_titulo();
    borra_area(GRANDE_X, VALOR_Y, TAM_x4, GRANDE_CELDAS, BORRADOR_BLANCO);
    borra_area(UNIDAD_X, VALOR_Y, TAM_x2, UNIDAD_CELDAS, BORRADOR_BLANCO);
}

void ver_control_calorico(void)
{
    titulo(ETQ_CALORIAS);
    // The shift drops the fraction of the Q10 total: 2047 shows as 1 kcal.
    valor_grande(CALORIAS_Y, kcals >> 10);
    texto_x2(UNIDAD_X, CALORIAS_Y, unidades_calorias);
    // Has to precede the digits, since it puts back the leading zeros they rely on.
    texto(RODAJE_X, RODAJE_Y, PLANTILLA_TIEMPO);
    // For 3725 seconds the three parts are 1, 62 % 60 = 2 and 5, shown as H:1 M:02 S:05. Hours are
    // left-aligned, and a second digit takes the blank before M.
    const uint32 s = segundos;
    const int32 horas = (int32)(s / 3600U);
    const int32 minutos = (int32)(s / 60U % 60U);
    const int32 segs = (int32)(s % 60U);
    lcd_putint(RODAJE_HORAS_X, RODAJE_Y, BLACK, horas);
    lcd_putint((uint16)(RODAJE_MINUTOS_X + offset(minutos, TAM_x1, 2)), RODAJE_Y, BLACK, minutos);
    lcd_putint((uint16)(RODAJE_SEGUNDOS_X + offset(segs, TAM_x1, 2)), RODAJE_Y, BLACK, segs);
}

void borra_ver_control_calorico(void)
{
    borra_titulo();
    borra_area(GRANDE_X, CALORIAS_Y, TAM_x4, GRANDE_CELDAS, BORRADOR_BLANCO);
    borra_area(UNIDAD_X, CALORIAS_Y, TAM_x2, UNIDAD_CELDAS, BORRADOR_BLANCO);
    borra_area(RODAJE_X, RODAJE_Y, TAM_x1, RODAJE_CELDAS, BORRADOR_BLANCO);
}
