// Ossel GPU: a software renderer for one coloured cube
#pragma once
#include <stdint.h>

#include "console/line.h"   // the frame's size

extern "C" {
extern uint8_t gpu_color[OSSEL_FRAME_W * OSSEL_FRAME_H * 3];

void ossel_nesk_init(void);
int32_t ossel_nesk_render(float angle);
void ossel_nesk_dump_ppm(void);
void ossel_nesk_info(void);
}
