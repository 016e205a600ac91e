// a frame: the model turned by the angle, both buffers cleared, then
// every triangle of the mesh drawn
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"
#include "ossel_demo/ossel_demo.h"

// 08 06 0a repeats every 3 bytes: 8 pixels are three little-endian words
static const uint64_t CLEAR_RGB0 = 0x06080a06080a0608u;
static const uint64_t CLEAR_RGB1 = 0x080a06080a06080au;
static const uint64_t CLEAR_RGB2 = 0x0a06080a06080a06u;
static const uint64_t CLEAR_DEPTH2 = 0x3f8000003f800000u;   // two floats 1.0

// 8 pixels per pass, 7 aligned 64-bit stores; a frame of a size that is
// not a multiple of 8 ends pixel by pixel. color and depth are 8-aligned
static void clear_frame(uint8_t *color, float *depth, int32_t n)
{
	frame_word *cw = (frame_word *)color;
	frame_word *dw = (frame_word *)depth;
	int32_t groups = n / 8;
	for (int32_t i = 0; i < groups; i++) {
		cw[3 * i] = CLEAR_RGB0;
		cw[3 * i + 1] = CLEAR_RGB1;
		cw[3 * i + 2] = CLEAR_RGB2;
		dw[4 * i] = CLEAR_DEPTH2;
		dw[4 * i + 1] = CLEAR_DEPTH2;
		dw[4 * i + 2] = CLEAR_DEPTH2;
		dw[4 * i + 3] = CLEAR_DEPTH2;
	}
	for (int32_t i = groups * 8; i < n; i++) {
		color[3 * i] = 8;
		color[3 * i + 1] = 6;
		color[3 * i + 2] = 10;
		depth[i] = 1.0f;
	}
}

int32_t ossel_render_frame(float angle, ossel_draw_fn draw)
{
	if (gpu_ready == 0)
		ossel_nesk_init();
	gpu_context *g = &gpu_ctx;
	float s, c;
	ossel_sin_cos(angle, &s, &c);
	mat_fill(g->model, 1.0f);
	g->model[0] = c;
	g->model[2] = -s;
	g->model[8] = s;
	g->model[10] = c;
	g->mvp_dirty = 1;

	int32_t n = g->width * g->height;
	if (n > 0)
		clear_frame(g->color, g->depth, n);

	int32_t count = cube_n;
	if (count < 3)
		return 0;
	int32_t drawn = 0;
	for (int32_t t = 0; 3 * t + 2 < count; t++)
		drawn += draw(&cube[3 * t]);
	return drawn;
}

extern "C" int32_t ossel_nesk_render(float angle)
{
	return ossel_render_frame(angle, ossel_draw_tri);
}
