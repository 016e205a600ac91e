// placeholder until the renderer lands
#include "ossel_demo/ossel_demo.h"
#include "uart/uart.h"
extern "C" void ossel_nesk_init(void) {}
extern "C" int32_t ossel_nesk_render(float) { return 0; }
extern "C" void ossel_nesk_dump_ppm(void) {}
extern "C" void ossel_nesk_info(void) { uart_puts("Ossel GPU v0.1 on NESK bare metal\n"); }
