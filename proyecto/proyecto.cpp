#include "leds.h"
#include "system.h"
#include "uart.h"

int main(void)
{
    sys_init();
    uart0_init();
    leds_init();
    uart0_puts("\n\nOrdenador de bicicleta Kivo: listo para rodar\n\n");
    while (true) {
    }
}
