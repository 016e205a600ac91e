// the triangle routine as it was before the rasteriser ran on spans:
// every pixel of the bounding box tested. kept as it was (its set-up, the
// projection and the box, is the renderer's own), as the reference
// that every frame of the renderer must match bit for bit, and as the
// side-by-side figure of make bench (see full_scan.h)
#include "ossel_demo/ossel.h"
#include "tests/reference/full_scan.h"

// a colour channel: truncation to unsigned (negative and NaN give 0,
// saturating like fcvtzu), then the low 8 bits
static uint8_t chan_byte(float v)
{
	if (!(v > 0.0f))
		return 0;
	if (v >= 4294967296.0f)
		return 0xff;
	return (uint8_t)(uint32_t)v;
}

// one triangle; 1 if it wrote at least one pixel
int32_t full_scan_draw_tri(const gpu_vertex *v)
{
	screen_tri projected;
	if (!ossel_project_tri(v, &projected))
		return 0;
	// a copy whose address stays here, so that the frame's stores alias none
	// of it. a NaN area goes on but fails every edge test
	const screen_tri s = projected;
	const float *X = s.X, *Y = s.Y, *D = s.D;
	float L = s.L;
	int32_t row = s.row, row_end = s.row_end, col_first = s.col_first, col_end = s.col_end;
	gpu_context *g = &gpu_ctx;

	float dx21 = X[2] - X[1], dy21 = Y[2] - Y[1];
	float dx02 = X[0] - X[2], dy02 = Y[0] - Y[2];
	float dx10 = X[1] - X[0], dy10 = Y[1] - Y[0];
	float rgb[3][3];
	for (int32_t k = 0; k < 3; k++) {
		rgb[k][0] = (float)v[k].r;
		rgb[k][1] = (float)v[k].g;
		rgb[k][2] = (float)v[k].b;
	}

	// the buffer stores may alias the context: keep its fields in locals
	int32_t width = g->width;
	float *depth = g->depth;
	uint8_t *color = g->color;
	int32_t written = 0;
	for (; row < row_end; row++) {
		float py = (float)row + 0.5f;
		float row0 = (py - Y[1]) * dx21;
		float row1 = (py - Y[2]) * dx02;
		float row2 = (py - Y[0]) * dx10;
		// unrolled copies only spill the row terms to the (uncached) stack
#pragma GCC unroll 1
		for (int32_t col = col_first; col < col_end; col++) {
			float px = (float)col + 0.5f;
			float e0 = (px - X[1]) * dy21 - row0;
			if (!(e0 >= 0.0f))
				continue;
			float e1 = (px - X[2]) * dy02 - row1;
			if (!(e1 >= 0.0f))
				continue;
			float e2 = (px - X[0]) * dy10 - row2;
			if (!(e2 >= 0.0f))
				continue;
			float l0 = e0 / L, l1 = e1 / L, l2 = e2 / L;
			float d = (D[1] * l1 + D[0] * l0) + D[2] * l2;
			int32_t i = row * width + col;
			if (!(d < depth[i]))
				continue;
			depth[i] = d;
			uint8_t *p = color + 3 * i;
			for (int32_t ch = 0; ch < 3; ch++)
				p[ch] = chan_byte((rgb[1][ch] * l1 + rgb[0][ch] * l0) + rgb[2][ch] * l2);
			written++;
		}
	}
	return written > 0;
}
