// the full-scan image: the kernel, its renderer's steps but the rasteriser,
// and the full scan drawing each triangle in the rasteriser's place
#include "ossel_demo/ossel.h"
#include "tests/reference/full_scan.h"

int32_t ossel_draw_tri(const gpu_vertex *v)
{
	return full_scan_draw_tri(v);
}
