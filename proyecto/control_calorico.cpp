#include "control_calorico.h"

#include "estado.h"

namespace {

struct Banda {
    uint8 hasta;      // highest speed of the band, km/h
    uint8 intensidad; // kcal per kg and hour
};

// Bands in rising order; speeds above the last limit take the top intensity.
constexpr Banda BANDAS[] = {{15, 4}, {19, 6}, {22, 8}, {25, 10}, {31, 12}, {39, 14}};
constexpr uint8 INTENSIDAD_MAXIMA = 16;
constexpr uint32 SEGUNDOS_HORA = 3600;

} // namespace

uint8 intensidad_de(uint8 velocidad)
{
    for (const Banda &b : BANDAS) {
        if (velocidad <= b.hasta) {
            return b.intensidad;
        }
    }
    return INTENSIDAD_MAXIMA;
}

void calcula_gasto_calorico(void)
{
    // At most 16 x 255 kcal/h, so the Q10 product stays far below 2^32.
    const uint32 ritmo = (uint32)intensidad_de(display_princ) * valor_peso;
    kcals = kcals + (ritmo << 10) / SEGUNDOS_HORA;
}
