#ifndef CONTROL_VELOCIDAD_H
#define CONTROL_VELOCIDAD_H

// Speed and distance from the wheel: circumference of the chosen wheel, current speed from the
// period between two wheel ticks, distance per tick and average speed. Integer arithmetic only.

#include "fix_types.h"

#define MAX_DIAMETROS_RUEDA 8

// pi in Q6 shifted left by 9: diameter (Q5) times this is the circumference in Q20.
#define PI_Q6 TOFIX(ufix32, PI_NUM, 6)
#define PI_Q6_Q20_FROM_Q5 (PI_Q6 << 9)
// 3.6 (m/s to km/h) in Q10 and in Q5
#define MS_A_KMH_Q10 TOFIX(ufix32, 3.6, 10)
#define MS_A_KMH_Q5 TOFIX(ufix32, 3.6, 5)

static_assert(PI_Q6 == 201U && PI_Q6_Q20_FROM_Q5 == 102912U, "pi in Q6");
static_assert(MS_A_KMH_Q10 == 3686U && MS_A_KMH_Q5 == 115U, "3.6 in Q10 and Q5");

// Nominal diameter in mm, times 32 and truncated: Q5.
constexpr ufix16 diametro_q5(double mm) { return TOFIX(ufix16, mm, 5); }

// Wheel diameters of the diameter screen, in the order of its labels (16, 20, 24, 26, 27.5, 28,
// 29 inch and 700 mm), Q5 mm.
constexpr ufix16 DIAMETROS_RUEDA[MAX_DIAMETROS_RUEDA] = {
    diametro_q5(16 * 25.4), diametro_q5(20 * 25.4), diametro_q5(24 * 25.4), diametro_q5(26 * 25.4),
    diametro_q5(27.5 * 25.4), diametro_q5(28 * 25.4), diametro_q5(29 * 25.4), diametro_q5(700.0),
};

// The circumference (Q10 mm) calcula_perimetro gives for a diameter (Q5 mm): the product is
// taken in 32 bits as on the board.
constexpr ufix32 perimetro_de(ufix16 d) { return (ufix32)((ufix32)d * PI_Q6_Q20_FROM_Q5) >> 10; }

static_assert(DIAMETROS_RUEDA[0] == 13004 && DIAMETROS_RUEDA[1] == 16256 && DIAMETROS_RUEDA[2] == 19507 &&
                  DIAMETROS_RUEDA[3] == 21132 && DIAMETROS_RUEDA[4] == 22352 && DIAMETROS_RUEDA[5] == 22758 &&
                  DIAMETROS_RUEDA[6] == 23571 && DIAMETROS_RUEDA[7] == 22400,
              "wheel diameters");
static_assert(perimetro_de(DIAMETROS_RUEDA[0]) == 1306902 && perimetro_de(DIAMETROS_RUEDA[1]) == 1633728 &&
                  perimetro_de(DIAMETROS_RUEDA[2]) == 1960453 && perimetro_de(DIAMETROS_RUEDA[3]) == 2123766 &&
                  perimetro_de(DIAMETROS_RUEDA[4]) == 2246376 && perimetro_de(DIAMETROS_RUEDA[5]) == 2287179 &&
                  perimetro_de(DIAMETROS_RUEDA[6]) == 2368885 && perimetro_de(DIAMETROS_RUEDA[7]) == 2251200,
              "circumferences");

// perimetro from diametro.
void calcula_perimetro(void);
// display_princ from perimetro and tiempo_entre_tick; a period of 0 (no tick measured yet) gives 0.
void calcula_curr_vel(void);
// Adds the whole metres of one circumference to valor_distancia_max; runs in the wheel-tick handler.
void calcula_distancia_max(void);
// valor_vel_med from valor_distancia_max and segundos; no riding time yet gives 0.
void calcula_vel_media(void);

#endif
