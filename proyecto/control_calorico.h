#ifndef CONTROL_CALORICO_H
#define CONTROL_CALORICO_H

// Calorie estimate: one second's share of the burn rate that the speed band and the rider's
// weight give, added to kcals (Q10 kcal) once a second.

#include "common_types.h"

// Intensity (kcal per kg and hour) of a speed in km/h.
uint8 intensidad_de(uint8 velocidad);
void calcula_gasto_calorico(void);

#endif
