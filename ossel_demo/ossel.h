// the renderer's own header, shared by its steps: the records and their
// types, the conversions and bounds both triangle routines use, and each
// step's entry. the entries are hidden: the build links the steps into
// build/ossel_demo.o and makes them local, so that it exports only what
// ossel_demo.h declares
#pragma once
#include <stdint.h>

#include "ossel_demo/ossel_demo.h"

// the compiler fuses nothing on its own: the fused steps are spelled out
// with mul_add, so that every build, the host's included, gets the same
// bits. the camera and the projection fuse the steps of their sums; the
// rasteriser rounds every product by itself, since fused, a face of one
// colour shows a channel one low on more of its pixels (37% against 34%
// at the usual angles), the front face's centre among them
#ifdef __clang__
#pragma clang fp contract(off)
#endif

struct gpu_vertex {
	float x, y, z;
	uint8_t r, g, b;
};

struct gpu_context {
	int32_t width;
	int32_t height;
	uint8_t *color;
	float *depth;
	float model[16];
	float view[16];
	float proj[16];
	float mvp[16];
	int32_t mvp_dirty;
};

enum : int32_t {
	CUBE_SLOTS = 36,
	FRAME_W = OSSEL_FRAME_W,
	FRAME_H = OSSEL_FRAME_H,
	FRAME_PIXELS = FRAME_W * FRAME_H,
};

// the records, defined in scene.cpp in their .bss order
extern "C" {
extern int32_t cube_n;
extern gpu_vertex cube[CUBE_SLOTS];
extern gpu_context gpu_ctx;
extern int32_t gpu_ready;
extern float gpu_depth[FRAME_PIXELS];
extern uint8_t gpu_color[FRAME_PIXELS * 3];
}

// --- conversions and bounds, defined for every float (the host's casts are not) ---

static const int32_t I32_MAX = 2147483647;
static const int32_t I32_MIN = -I32_MAX - 1;

// truncation toward zero, saturating, NaN to 0: what fcvtzs does
static inline int32_t trunc_i32(float v)
{
	if (v != v)
		return 0;
	if (v >= 2147483648.0f)
		return I32_MAX;
	if (v < -2147483648.0f)
		return I32_MIN;
	return (int32_t)v;
}

// end of an end-exclusive range: wraps like the target's 32-bit add, so
// a saturated maximum gives an empty range
static inline int32_t range_end(int32_t last, int32_t limit)
{
	int32_t end = (int32_t)((uint32_t)last + 1u);
	return end < limit ? end : limit;
}

static inline float min3(const float *v)
{
	float m = v[0] < v[1] ? v[0] : v[1];
	return v[2] < m ? v[2] : m;
}

static inline float max3(const float *v)
{
	float m = v[0] > v[1] ? v[0] : v[1];
	return v[2] > m ? v[2] : m;
}

static inline int32_t max_i32(int32_t a, int32_t b)
{
	return a > b ? a : b;
}
static inline int32_t min_i32(int32_t a, int32_t b)
{
	return a < b ? a : b;
}

// --- the steps ---

// the polynomials take [-QUARTER_TURN, QUARTER_TURN] as it is. the bound
// is the shell's own 90 degrees (its factor K_DEG_TO_RAD is a little above
// pi/180), 5 ulps above pi/2: so every whole degree from -90 to 90 that
// the shell sends keeps its polynomial value, 90 included
static const float QUARTER_TURN = 90.0f * K_DEG_TO_RAD;

#pragma GCC visibility push(hidden)

// scene.cpp: appends one triangle to the mesh
void push_tri(const float *a, const float *b, const float *c, uint32_t colour);

// transform.cpp: a matrix with diag on its diagonal, zeros elsewhere; a
// point of the model to screen x, y and depth (0 when it lies on or behind
// the camera plane); a triangle to the screen
void mat_fill(float *m, float diag);
int32_t ossel_project(float x, float y, float z, float *sx, float *sy, float *sd);

// a triangle on the screen: its corners' x, y and depth, twice its signed
// area (> 0 runs counter-clockwise on the image), and the rows and columns
// of its bounding box inside the frame, end-exclusive. false when nothing
// of it can show: a corner on or behind the camera plane, a triangle that
// faces away, a box outside the frame
struct screen_tri {
	float X[3], Y[3], D[3];
	float L;
	int32_t row, row_end, col_first, col_end;
};
bool ossel_project_tri(const gpu_vertex *v, screen_tri *s);

// sincos.cpp: the polynomials alone, good near 0; x less its whole turns,
// in [-pi, pi); sine and cosine of any angle
void taylor_sin_cos(float x, float *s, float *c);
double reduce_turns(float x);
void ossel_sin_cos(float x, float *s, float *c);

// frame.cpp: one frame, its triangles drawn by draw (1 for each that wrote
// a pixel); ossel_nesk_render draws them with ossel_draw_tri
typedef int32_t (*ossel_draw_fn)(const gpu_vertex *v);
int32_t ossel_render_frame(float angle, ossel_draw_fn draw);

// raster.cpp: one triangle; 1 if it wrote at least one pixel
int32_t ossel_draw_tri(const gpu_vertex *v);

// export.cpp: the renderer's own printer of a count
void uart_put_dec(int32_t v);

#pragma GCC visibility pop
