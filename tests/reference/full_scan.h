// the full-scan renderer (ossel_full_scan.cpp) built for the host with its
// C names prefixed full_scan_ (full_scan_host.cpp), so that it links into
// one process beside the renderer and both can be driven with one mesh.
// the records' types are the renderer's own: a test that reaches the mesh
// or the context declares those records itself, after the renderer's source
#pragma once
#include <stdint.h>

extern "C" {
void full_scan_ossel_nesk_init(void);
int32_t full_scan_ossel_nesk_render(float angle);
extern int32_t full_scan_cube_n;
extern int32_t full_scan_gpu_ready;
extern float full_scan_gpu_depth[400 * 400];
extern uint8_t full_scan_gpu_color[400 * 400 * 3];
}
