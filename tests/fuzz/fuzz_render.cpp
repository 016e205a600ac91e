// libFuzzer target: the renderer at any angle, on the built-in cube or on
// a mesh built from the input through push_tri.
//
// input: a flags byte (FLAG_*), the angle as 4 bytes of float bits (NaN,
// infinities and subnormals included), then up to 13 triangles, each a
// kind byte, three corners and three colour bytes. kind bit 0 picks raw
// float bits for the corners (36 bytes), otherwise 16-bit fixed point in
// 1/4096 (18 bytes), which keeps most corners near the cube's scale.
#include "ossel_demo/ossel.h"
#include "ossel_demo/ossel_demo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum : uint8_t {
	FLAG_OWN_MESH = 1 << 0,      // the input's triangles instead of the cube
	FLAG_TRAIL_SHIFT = 1,        // bits 1-2: the last triangle keeps 0..2 vertices
	FLAG_LAZY_INIT = 1 << 3,     // leave gpu_ready at 0 for the render to see
	FLAG_FLAT_CAMERA = 1 << 4,   // identity view and projection: the mesh's x
				     // and y map straight to the screen, 200 px a unit
};

static const uint8_t CLEAR_RGB[3] = { 8, 6, 10 };
static const int TRIS_MAX = CUBE_SLOTS / 3 + 1;   // one more than fits: push_tri refuses it

#define CHECK(cond) ((cond) ? (void)0 : fail(#cond, __LINE__))

static void fail(const char *what, int line)
{
	fprintf(stderr, "fuzz_render.cpp:%d: check failed: %s\n", line, what);
	abort();
}

struct input {
	const uint8_t *p;
	size_t left;
};

static bool take(input *in, void *dst, size_t n)
{
	if (in->left < n)
		return false;
	memcpy(dst, in->p, n);
	in->p += n;
	in->left -= n;
	return true;
}

// one triangle from the input into the mesh; false when the input is used up
static bool push_input_tri(input *in)
{
	uint8_t kind;
	float corner[9];
	uint8_t rgb[3];
	if (!take(in, &kind, 1))
		return false;
	if (kind & 1) {
		if (!take(in, corner, sizeof corner))
			return false;
	} else {
		int16_t fixed[9];
		if (!take(in, fixed, sizeof fixed))
			return false;
		for (int k = 0; k < 9; k++)
			corner[k] = (float)fixed[k] / 4096.0f;
	}
	if (!take(in, rgb, sizeof rgb))
		return false;
	push_tri(&corner[0], &corner[3], &corner[6], rgb[0] | rgb[1] << 8 | (uint32_t)rgb[2] << 16);
	CHECK(cube_n >= 0 && cube_n <= CUBE_SLOTS);
	return true;
}

// --- the colour rule ---
//
// A triangle of one colour c writes trunc(c * S) per channel, where S is the
// sum of its three weights: 1 in exact arithmetic, but the edge values and
// the area are differences of products of size up to (W + 1)^2, W the
// larger side of the triangle's bounding box. Their rounding error is a few
// ulps of that, so with |L| >= (W + 1)^2 / 256 S is within about 4e-4 of 1
// and every channel is c or c - 1 (0 stays 0). A thinner triangle, or one
// with a corner that is not finite, may write any colour inside its
// bounding box: its own weights can be far from summing to 1.

struct tri_shape {
	double x0, x1, y0, y1;   // bounding box, widened by a pixel
	bool unbounded;          // a corner is NaN: the box says nothing
	bool well_shaped;
	uint8_t rgb[3];   // the colour of all three corners
};

// the triangles that can write pixels: all three corners in front
static int project_tris(tri_shape *out)
{
	int n = 0;
	for (int32_t t = 0; 3 * t + 2 < cube_n; t++) {
		const gpu_vertex *v = &cube[3 * t];
		float X[3], Y[3], D[3];
		int32_t in_front = 1;
		for (int k = 0; k < 3; k++)
			in_front &= ossel_project(v[k].x, v[k].y, v[k].z, &X[k], &Y[k], &D[k]);
		if (!in_front)
			continue;
		tri_shape s;
		s.x0 = std::fmin(X[0], std::fmin(X[1], X[2])) - 1.0;
		s.x1 = std::fmax(X[0], std::fmax(X[1], X[2])) + 1.0;
		s.y0 = std::fmin(Y[0], std::fmin(Y[1], Y[2])) - 1.0;
		s.y1 = std::fmax(Y[0], std::fmax(Y[1], Y[2])) + 1.0;
		s.unbounded = false;
		for (int k = 0; k < 3; k++)
			s.unbounded |= std::isnan(X[k]) || std::isnan(Y[k]);
		double L = ((double)X[2] - X[0]) * ((double)Y[1] - Y[0]) - ((double)Y[2] - Y[0]) * ((double)X[1] - X[0]);
		double span = std::fmax(s.x1 - s.x0, s.y1 - s.y0);   // W + 2, a little above W + 1
		double bound = span * span / 256.0;
		s.well_shaped = std::isfinite(span) && span * span < 1e30 && std::fabs(L) >= bound;
		s.rgb[0] = v[0].r;
		s.rgb[1] = v[0].g;
		s.rgb[2] = v[0].b;
		if (s.well_shaped && L < 0)
			continue;   // a back face, certainly: it draws nothing
		out[n++] = s;
	}
	return n;
}

static bool in_box(const tri_shape &s, double x, double y)
{
	return s.unbounded || (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1);
}

static bool channel_ok(uint8_t got, uint8_t c)
{
	return got == c || got + 1 == c;
}

static bool colour_ok(const tri_shape &s, double x, double y, const uint8_t *rgb)
{
	if (!in_box(s, x, y))
		return false;
	return !s.well_shaped ||
	       (channel_ok(rgb[0], s.rgb[0]) && channel_ok(rgb[1], s.rgb[1]) && channel_ok(rgb[2], s.rgb[2]));
}

// neighbouring pixels mostly come from the same triangle: *last is tried first
static bool pixel_ok(const tri_shape *tris, int n, int *last, int32_t px, int32_t py, const uint8_t *rgb)
{
	double x = px + 0.5, y = py + 0.5;
	if (colour_ok(tris[*last], x, y, rgb))
		return true;
	for (int i = 0; i < n; i++) {
		if (colour_ok(tris[i], x, y, rgb)) {
			*last = i;
			return true;
		}
	}
	return false;
}

// depth never rises above the clear value and is never NaN; a pixel at
// depth 1 was never written and keeps the clear colour; the others obey
// the colour rule. returns how many pixels were written
static int32_t check_frame()
{
	tri_shape tris[CUBE_SLOTS / 3];
	int n = project_tris(tris);
	int last = 0;
	int32_t written = 0;
	for (int32_t py = 0; py < FRAME_H; py++) {
		for (int32_t px = 0; px < FRAME_W; px++) {
			int32_t i = py * FRAME_W + px;
			float d = gpu_depth[i];
			const uint8_t *rgb = &gpu_color[3 * i];
			CHECK(d <= 1.0f);
			if (d == 1.0f) {
				CHECK(rgb[0] == CLEAR_RGB[0] && rgb[1] == CLEAR_RGB[1] && rgb[2] == CLEAR_RGB[2]);
				continue;
			}
			written++;
			CHECK(n > 0 && pixel_ok(tris, n, &last, px, py, rgb));
		}
	}
	return written;
}

// --- the target ---

static uint8_t first_color[sizeof gpu_color];
static float first_depth[FRAME_PIXELS];

static void build_mesh(uint8_t flags, input *in)
{
	cube_n = 0;
	gpu_ready = 0;
	ossel_nesk_init();
	if (flags & FLAG_OWN_MESH) {
		cube_n = 0;
		for (int t = 0; t < TRIS_MAX && push_input_tri(in); t++)
			;
	}
	int32_t trail = ((flags >> FLAG_TRAIL_SHIFT) & 3) % 3;
	if (trail && cube_n >= 3)
		cube_n -= 3 - trail;
	if (flags & FLAG_FLAT_CAMERA) {
		mat_fill(gpu_ctx.view, 1.0f);
		mat_fill(gpu_ctx.proj, 1.0f);
	}
	if (flags & FLAG_LAZY_INIT)
		gpu_ready = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	input in = { data, size };
	uint8_t flags = 0;
	float angle = 0.0f;
	take(&in, &flags, 1);
	take(&in, &angle, sizeof angle);
	build_mesh(flags, &in);

	int32_t drawn = ossel_nesk_render(angle);
	int32_t mesh_n = cube_n;
	CHECK(mesh_n >= 0 && mesh_n <= CUBE_SLOTS);
	CHECK(drawn >= 0 && drawn <= mesh_n / 3);

	// the same angle again: a frame owes nothing to the one before it
	memcpy(first_color, gpu_color, sizeof gpu_color);
	memcpy(first_depth, gpu_depth, sizeof gpu_depth);
	CHECK(ossel_nesk_render(angle) == drawn);
	CHECK(cube_n == mesh_n);
	CHECK(memcmp(first_color, gpu_color, sizeof gpu_color) == 0);
	CHECK(memcmp(first_depth, gpu_depth, sizeof gpu_depth) == 0);

	CHECK((check_frame() == 0) == (drawn == 0));
	return 0;
}
