// Ossel GPU: a software renderer for one coloured cube
#pragma once
#include <stdint.h>

extern "C" {
void ossel_nesk_init(void);
int32_t ossel_nesk_render(float angle);
void ossel_nesk_dump_ppm(void);
void ossel_nesk_info(void);
}
