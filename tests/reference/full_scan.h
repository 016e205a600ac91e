// the full-scan triangle routine (full_scan_raster.cpp): in the full-scan
// image it draws every triangle (full_scan_image.cpp); on the host the
// renderer's own frame loop draws with it, into the renderer's own records
#pragma once
#include "ossel_demo/ossel.h"

#pragma GCC visibility push(hidden)
int32_t full_scan_draw_tri(const gpu_vertex *v);
#pragma GCC visibility pop

// one frame as the full scan draws it, in gpu_color and gpu_depth
static inline int32_t full_scan_render(float angle)
{
	return ossel_render_frame(angle, full_scan_draw_tri);
}
