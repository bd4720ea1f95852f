// The ride arithmetic on the host: circumference, speed, distance, average, calories, the wheel
// emulator's periods and the field helpers, over the worked cases and sweeps against a plain
// reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "control_calorico.h"
#include "control_display.h"
#include "control_velocidad.h"
#include "estado.h"
#include "keypad.h"
#include "structs_interaccion.h"
#include "wheelEmulator.h"

namespace {

struct Wheel {
    unsigned index;
    std::uint32_t perimetro;
    std::uint32_t metres_per_tick;
};
const Wheel kWheels[] = {{0, 1306902, 1}, {1, 1633728, 1}, {2, 1960453, 1}, {3, 2123766, 2},
                         {4, 2246376, 2}, {5, 2287179, 2}, {6, 2368885, 2}, {7, 2251200, 2}};

// A fresh ride whatever the last one left: the settings of a new computer, nothing measured, the
// clock ten seconds before 2017, the menu asked for and no input waiting.
TEST(RideMetrics, StartValuesReplaceWhateverTheLastRideLeft)
{
    id = 2;
    idioma = "DEU";
    n_diametro = 0;
    diametro = DIAMETROS_RUEDA[0];
    perimetro = 1;
    valor_peso = 120;
    tiempo_entre_tick = 7;
    display_princ = valor_vel_max = valor_vel_med = 30;
    valor_distancia_max = 9999;
    segundos = 3600;
    kcals = 5000;
    tiempo = rtc_time_t{1, 2, 3, 4, 5, 6, 7};
    num_next_pantalla = 6;
    volatile boolean *const flags[] = {&cambia_pantalla_tick, &borra_pantalla_tick, &keypad_tick, &touchpad_tick,
                                       &sw_tick};
    for (volatile boolean *flag : flags) {
        *flag = TRUE;
    }
    keypad_data = 3;

    estado_inicial();
    EXPECT_EQ(id, 0U);
    EXPECT_STREQ(idioma, "ESP");
    EXPECT_EQ(n_diametro, 3U);
    EXPECT_EQ(perimetro, 2123766U) << "the 26-inch wheel";
    EXPECT_EQ(valor_peso, 70U);
    EXPECT_EQ(tiempo_entre_tick + display_princ + valor_vel_max + valor_vel_med, 0U);
    EXPECT_EQ(valor_distancia_max + segundos + kcals, 0U);
    const rtc_time_t start{50, 59, 23, 31, 1, 12, 16};
    EXPECT_EQ(std::memcmp(&tiempo, &start, sizeof tiempo), 0) << "23:59:50, Sunday 31/12/16";
    EXPECT_EQ(num_next_pantalla, 0U);
    for (const volatile boolean *flag : flags) {
        EXPECT_EQ(*flag, FALSE);
    }
    EXPECT_EQ(keypad_data, KEYPAD_FAILURE);
}

TEST(RideMetrics, EveryWheelGivesItsCircumferenceAndMetresPerTick)
{
    for (const Wheel &w : kWheels) {
        SCOPED_TRACE(w.index);
        diametro = DIAMETROS_RUEDA[w.index];
        calcula_perimetro();
        EXPECT_EQ(perimetro, w.perimetro);
        valor_distancia_max = 1000;
        for (int tick = 0; tick < 10; ++tick) {
            calcula_distancia_max();
        }
        EXPECT_EQ(valor_distancia_max, 1000 + 10 * w.metres_per_tick) << "no fraction carried";
    }
}

// Up to 1304.2 mm the 32-bit product does not overflow and the result is half of diameter x 201.
TEST(RideMetrics, CircumferenceIsHalfOfDiameterTimes201OverTheWholeRange)
{
    for (std::uint32_t d = 0; d <= 41734; ++d) {
        diametro = static_cast<ufix16>(d);
        calcula_perimetro();
        ASSERT_EQ(perimetro, d * 201 / 2) << d;
    }
}

TEST(RideMetrics, CurrentSpeedFollowsTheWorkedExamples)
{
    struct Case {
        std::uint32_t perimetro;
        std::uint16_t ticks;
        std::uint8_t speed;
    };
    const Case cases[] = {
        {2123766, 65535, 1}, {2123766, 7200, 10}, {2123766, 3600, 20}, {2123766, 1000, 74},
        {2123766, 727, 102}, {2368885, 727, 114},  // 29 inch at the emulator's fastest
        {2123766, 0, 0},                          // no period measured yet: no division by zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticks);
        perimetro = c.perimetro;
        tiempo_entre_tick = c.ticks;
        display_princ = 99;
        calcula_curr_vel();
        EXPECT_EQ(display_princ, c.speed);
    }
}

// Against the real-number speed: never more than a hair above it and less than 1.05 km/h below
// (the truncations and 3686/1024 for 3.6), for every period and wheel below 256 km/h.
TEST(RideMetrics, CurrentSpeedStaysWithinOneKmhOfTheExactSpeed)
{
    for (const Wheel &w : kWheels) {
        perimetro = w.perimetro;
        for (std::uint32_t t = 1; t <= 65535; ++t) {
            const double exact = w.perimetro / 1024.0 / (t / 10.0) * 3.6;
            if (exact >= 255.0) {
                continue;
            }
            tiempo_entre_tick = static_cast<std::uint16_t>(t);
            calcula_curr_vel();
            ASSERT_LE(display_princ, exact + 0.01) << w.index << " " << t;
            ASSERT_GT(display_princ, exact - 1.05) << w.index << " " << t;
        }
    }
}

TEST(RideMetrics, AverageSpeedCountsWholeMetresPerSecond)
{
    struct Case {
        std::uint32_t metres, seconds;
        std::uint8_t average;
    };
    const Case cases[] = {
        {59, 10, 17},    // 5.9 m/s counts as 5
        {2, 1, 7},       // first second after a reset
        {0, 100, 0},
        {1000, 0, 0},    // no riding time: no division by zero
        {71, 1, 255},    // 255.2 km/h, the last that fits
        {72, 1, 2},      // 258.75 km/h wraps in 8 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metres);
        valor_distancia_max = c.metres;
        segundos = c.seconds;
        calcula_vel_media();
        EXPECT_EQ(valor_vel_med, c.average);
    }
    for (std::uint32_t r = 0; r < 72; ++r) {
        valor_distancia_max = r * 3;
        segundos = 3;
        calcula_vel_media();
        ASSERT_EQ(valor_vel_med, r * 115 / 32) << r;
    }
}

TEST(RideMetrics, CalorieBandsChangeAtTheirEdges)
{
    const std::uint8_t edges[][2] = {{0, 4},   {15, 4},  {16, 6},  {19, 6},  {20, 8},   {22, 8},  {23, 10},
                                     {25, 10}, {26, 12}, {31, 12}, {32, 14}, {39, 14},  {40, 16}, {255, 16}};
    for (const auto &e : edges) {
        EXPECT_EQ(intensidad_de(e[0]), e[1]) << int(e[0]);
    }
}

TEST(RideMetrics, OneSecondAddsTheTruncatedShareOfTheHourlyRate)
{
    struct Case {
        std::uint8_t speed, weight;
        std::uint32_t share;
    };
    const Case cases[] = {
        {10, 70, 79},     // 280 kcal/h
        {0, 70, 79},      // at rest the lowest band applies
        {50, 0, 0},       // no weight, no calories
        {40, 255, 1160},  // the largest rate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.speed));
        display_princ = c.speed;
        valor_peso = c.weight;
        kcals = 5;
        calcula_gasto_calorico();
        EXPECT_EQ(kcals, 5 + c.share);
    }
    // An hour at 10 km/h and 70 kg: 79 x 3600 / 1024, about 277.7 kcal rather than 280.
    display_princ = 10;
    valor_peso = 70;
    kcals = 0;
    for (int s = 0; s < 3600; ++s) {
        calcula_gasto_calorico();
    }
    EXPECT_EQ(kcals >> 10, 277U);
}

// 7.2 s / i in counts of 64 us, rounded to nearest, against the real quotient.
TEST(RideMetrics, WheelPeriodCountsAreTheRoundedQuotient)
{
    EXPECT_EQ(wheel_period_count(0), 0);
    EXPECT_EQ(wheel_period_count(1), 65535);
    for (std::uint32_t i = 2; i < WHEEL_SPEED_INDEXES; ++i) {
        EXPECT_EQ(wheel_period_count(i), static_cast<std::uint16_t>(std::floor(112500.0 / i + 0.5))) << i;
    }
}

TEST(RideMetrics, OffsetRightAlignsAndNeverGoesNegative)
{
    struct Case {
        std::int32_t value;
        std::uint8_t tam, huecos, columns;
    };
    const Case cases[] = {{0, 8, 2, 8},          {42, 8, 2, 0},       {7, 32, 5, 128}, {12345, 32, 5, 0},
                          {123456, 32, 5, 0},    {-45, 32, 3, 32},    {255, 32, 3, 0}, {2147483647, 16, 10, 0},
                          {-2147483647 - 1, 8, 3, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(offset(c.value, c.tam, c.huecos), c.columns) << c.value;
    }
}

TEST(RideMetrics, WeekdayNamesStayInsideTheirTable)
{
    EXPECT_STREQ(nombre_dia_semana(2, 1), "Sonntag");
    EXPECT_STREQ(nombre_dia_semana(0, 2), " Lunes ");
    EXPECT_STREQ(nombre_dia_semana(1, 7), "Saturd.");
    for (const auto &bad : {std::pair<int, int>{0, 0}, {0, 8}, {3, 1}, {255, 255}}) {
        EXPECT_STREQ(nombre_dia_semana(static_cast<std::uint8_t>(bad.first), static_cast<std::uint8_t>(bad.second)),
                     "       ");
    }
}

} // namespace
