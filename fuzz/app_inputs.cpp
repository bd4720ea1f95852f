// Fuzz target: any sequence of rider inputs (keys, wheel ticks, seconds, serial lines) against the
// screens' key handlers and the clock dialog, dispatched as the main loop does. Checks that no
// routine reads or writes out of bounds (the sanitizers watch), that the settings stay within
// their tables, and that whatever the dialog was fed, the clock it sets is a valid date and time.
//
// Input bytes: 0x0-0xF a key, 0x10-0x1F a wheel tick (the next byte scales its period),
// 0x20-0x2F one second of riding, 0x30-0x3F a serial line (the bytes that follow up to a line
// feed), anything else a key that was let go before the scan.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control_calorico.h"
#include "control_display.h"
#include "control_velocidad.h"
#include "estado.h"
#include "funciones_aux.h"
#include "board/host/host_board.h"
#include "keypad.h"
#include "lcd.h"
#include "rtc.h"
#include "structs_interaccion.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

namespace {

uint8 current = PANTALLA_CONFIGURACION;

void check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// The defaults the firmware starts from.
void start_ride()
{
    estado_inicial();
    current = PANTALLA_CONFIGURACION;
    rtc_puttime(&tiempo);
}

// What the main loop does with the events that handlers raise.
void dispatch(kivo::HostBoard &host)
{
    for (int round = 0; round < 8; ++round) {
        if (cambia_pantalla_tick) {
            if (borra_pantalla_tick) {
                BORRA_PANTALLAS[current]();
                check(num_next_pantalla < MAX_PANTALLAS);
                current = num_next_pantalla;
                borra_pantalla_tick = FALSE;
            }
            PINTA_PANTALLAS[current]();
            cambia_pantalla_tick = FALSE;
        } else if (keypad_tick) {
            EJECUTA_INTERACCIONES[current]->interaccion_keypad();
            keypad_tick = FALSE;
        } else if (sw_tick) {
            // The clock dialog reads lines until it has its answers: make sure it gets some.
            host.board.uart0.send_from_host("1\n1\n1\n1\n1\n1\n1\n1\n1\n");
            EJECUTA_INTERACCIONES[current]->interaccion_sw();
            sw_tick = FALSE;
            check(tiempo.mday >= 1 && tiempo.mday <= 31 && tiempo.mon >= 1 && tiempo.mon <= 12 &&
                  tiempo.year <= 99 && tiempo.hour <= 23 && tiempo.min <= 59 && tiempo.sec <= 59 &&
                  tiempo.wday >= 1 && tiempo.wday <= 7);
        } else {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 512) {
        return -1;
    }
    static kivo::HostBoard host;
    static bool started = false;
    if (!started) {
        host.board.bus.write(0x01D30000, 0, 4);      // watchdog off
        host.board.bus.write(0x01D80000, 0x38021, 4); // 64 MHz
        host.set_time_limit(60 * kivo::kSecond);
        host.set_skip_polls(true);  // the dialog waits on the line for each byte it reads and sends
        host.board.uart0.set_host_waits_for_room(true);
        mclk = 16U * 115200U;  // a UART divisor of 1: serial bytes arrive quickly
        uart0_init();
        mclk = 64000000U;
        lcd_init();
        rtc_init();
        timers_init();
        started = true;
    }
    start_ride();
    PINTA_PANTALLAS[current]();

    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b < 0x10 || b >= 0x40) {
            keypad_data = b < 0x10 ? b : KEYPAD_FAILURE;
            keypad_tick = TRUE;
        } else if (b < 0x20) {
            tiempo_entre_tick = static_cast<uint16>(i + 1 < size ? data[++i] * 257U : 0U);
            calcula_distancia_max();
        } else if (b < 0x30) {
            segundos = segundos + 1U;
            calcula_curr_vel();
            calcula_vel_media();
            calcula_gasto_calorico();
            pinta_velocidad_actual();
        } else {
            std::string line;
            while (++i < size && data[i] != '\n') {
                line.push_back(static_cast<char>(data[i]));
            }
            host.board.uart0.send_from_host(line + "\n");
        }
        dispatch(host);
        check(current < MAX_PANTALLAS && n_diametro < 8 && id < 3);
        check(std::strcmp(idioma, "ESP") == 0 || std::strcmp(idioma, "ENG") == 0 || std::strcmp(idioma, "DEU") == 0);
        host.advance(10 * kivo::kMillisecond);
    }
    return 0;
}
