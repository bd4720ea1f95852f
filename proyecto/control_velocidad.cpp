#include "control_velocidad.h"

#include "estado.h"

void calcula_perimetro(void)
{
    perimetro = perimetro_de(diametro);
}

void calcula_curr_vel(void)
{
    const uint16 periodo = tiempo_entre_tick;
    // Circumference in Q20 mm over the period in Q10 ms: metres per second in Q10.
    const ufix32 numerador = perimetro << 10;
    const ufix32 denominador = ((ufix32)periodo << 10) / 10U;
    if (denominador == 0U) {
        display_princ = 0;
        return;
    }
    ufix32 aux = numerador / denominador;
    aux = FMUL(aux, MS_A_KMH_Q10, 10);
    display_princ = (uint8)(aux >> 10);
}

void calcula_distancia_max(void)
{
    // Whole metres of one circumference (Q10 mm): ((p << 5) / 1000) >> 15, which is p / 1024000
    // exactly, since floor(floor(a / b) / c) = floor(a / (b c)). The constant divisor becomes a
    // multiply, so the wheel-tick interrupt needs no 64-bit division routine.
    valor_distancia_max = valor_distancia_max + perimetro / 1024000U;
}

void calcula_vel_media(void)
{
    const uint32 s = segundos;
    if (s == 0U) {
        valor_vel_med = 0;
        return;
    }
    const uint32 r = valor_distancia_max / s;
    valor_vel_med = (uint8)(((r * MS_A_KMH_Q5) << 5) >> 10);
}
