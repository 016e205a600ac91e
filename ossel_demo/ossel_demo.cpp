// Ossel GPU: a software renderer for one coloured cube, 400 x 400 pixels.
// mesh, camera, projection, rasteriser, PPM export and status text.
//
// the records keep external C linkage so that they carry plain symbol
// names in the kernel image (tests read them by name); they are defined
// in the order they must take in .bss, gpu_color last, right below the
// stack. with the MMU off every access is a Device access: it must be
// naturally aligned and every store goes out uncached, so the clear uses
// aligned 64-bit stores.
#include "ossel_demo/ossel_demo.h"
#include "uart/uart.h"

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
	FRAME_W = 400,
	FRAME_H = 400,
	FRAME_PIXELS = FRAME_W * FRAME_H,
};

extern "C" {
int32_t cube_n;
gpu_vertex cube[CUBE_SLOTS];
gpu_context gpu_ctx;
int32_t gpu_ready;
alignas(16) float gpu_depth[FRAME_PIXELS];
alignas(16) uint8_t gpu_color[FRAME_PIXELS * 3];
}

// --- conversions, defined for every float (the host's casts are not) ---

static const int32_t I32_MAX = 2147483647;
static const int32_t I32_MIN = -I32_MAX - 1;

// truncation toward zero, saturating, NaN to 0: what fcvtzs does
static int32_t trunc_i32(float v)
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
static int32_t range_end(int32_t last, int32_t limit)
{
	int32_t end = (int32_t)((uint32_t)last + 1u);
	return end < limit ? end : limit;
}

// a * b + c with one rounding. on the target the builtin would become a
// call to fmaf (math errno), which the kernel lacks: one fmadd instead.
// elsewhere the builtin, whose fmaf is correctly rounded as well
static float mul_add(float a, float b, float c)
{
#ifdef __aarch64__
	float r;
	asm("fmadd %s0, %s1, %s2, %s3" : "=w"(r) : "w"(a), "w"(b), "w"(c));
	return r;
#else
	return __builtin_fmaf(a, b, c);
#endif
}

// --- matrices: 16 floats, column-major, element (r, c) at 4c + r ---

// row r of m times (x, y, z, w): ((m[r] x + m[4+r] y) + m[8+r] z) + m[12+r] w
static float row_dot(const float *m, int32_t r, float x, float y, float z, float w)
{
	return mul_add(m[12 + r], w, mul_add(m[8 + r], z, mul_add(m[r], x, m[4 + r] * y)));
}

static void mat_fill(float *m, float diag)
{
	for (int32_t i = 0; i < 16; i++)
		m[i] = (i % 5 == 0) ? diag : 0.0f;
}

// d = a * b, column by column; d must not be a or b
static void mat_mul(float *d, const float *a, const float *b)
{
	for (int32_t c = 0; c < 4; c++)
		for (int32_t r = 0; r < 4; r++)
			d[4 * c + r] = row_dot(a, r, b[4 * c], b[4 * c + 1], b[4 * c + 2], b[4 * c + 3]);
}

// --- the fixed camera ---

struct vec3 {
	float x, y, z;
};

// (a.x b.x + a.y b.y) + a.z b.z
static float vec_dot(vec3 a, vec3 b) { return mul_add(a.z, b.z, mul_add(a.x, b.x, a.y * b.y)); }

// each component p q - r s, the first product fused
static vec3 vec_cross(vec3 a, vec3 b)
{
	return { mul_add(a.y, b.z, -(a.z * b.y)), mul_add(a.z, b.x, -(a.x * b.z)),
	         mul_add(a.x, b.y, -(a.y * b.x)) };
}

// no library square root: eight newton steps. anything that cannot be
// normalised is kept as it is
static void vec_normalise(vec3 *v)
{
	float d = vec_dot(*v, *v);
	if (!(d > 0.0f))
		return;
	float r = d;
	for (int32_t i = 0; i < 8; i++)
		r = (d / r + r) * 0.5f;
	if (!(r > 0.0f))
		return;
	float k = 1.0f / r;
	*v = { v->x * k, v->y * k, v->z * k };
}

static void look_at(float *m, vec3 eye, vec3 target, vec3 up)
{
	vec3 f = { target.x - eye.x, target.y - eye.y, target.z - eye.z };
	vec_normalise(&f);
	vec3 s = vec_cross(f, up);
	vec_normalise(&s);
	vec3 u = vec_cross(s, f);
	m[0] = s.x;
	m[1] = u.x;
	m[2] = -f.x;
	m[3] = 0.0f;
	m[4] = s.y;
	m[5] = u.y;
	m[6] = -f.y;
	m[7] = 0.0f;
	m[8] = s.z;
	m[9] = u.z;
	m[10] = -f.z;
	m[11] = 0.0f;
	m[12] = -vec_dot(s, eye);
	m[13] = -vec_dot(u, eye);
	m[14] = vec_dot(f, eye);
	m[15] = 1.0f;
}

// fovy 54.97 degrees, aspect 1, near 0.1, far 100: fixed constants
static void set_projection(float *m)
{
	mat_fill(m, 0.0f);
	m[0] = 1.922271f;
	m[5] = 1.922271f;
	m[10] = -1.002002f;
	m[11] = -1.0f;
	m[14] = -0.2002002f;
}

// --- the mesh ---

static const float S = 0.8f;

struct cube_tri {
	float a[3], b[3], c[3];
	uint32_t colour;         // red in the low byte
};

// two counter-clockwise triangles per face, seen from outside
static const cube_tri CUBE_TRIS[12] = {
	{ { -S, -S, S }, { S, -S, S }, { S, S, S }, 0x552dff },       // +z front
	{ { -S, -S, S }, { S, S, S }, { -S, S, S }, 0x552dff },
	{ { S, -S, -S }, { -S, -S, -S }, { -S, S, -S }, 0x1440d9 },   // -z back
	{ { S, -S, -S }, { -S, S, -S }, { S, S, -S }, 0x1440d9 },
	{ { S, -S, S }, { S, -S, -S }, { S, S, -S }, 0x37afd4 },      // +x right
	{ { S, -S, S }, { S, S, -S }, { S, S, S }, 0x37afd4 },
	{ { -S, -S, -S }, { -S, -S, S }, { -S, S, S }, 0x120c28 },    // -x left
	{ { -S, -S, -S }, { -S, S, S }, { -S, S, -S }, 0x120c28 },
	{ { -S, S, S }, { S, S, S }, { S, S, -S }, 0x3c32c8 },        // +y top
	{ { -S, S, S }, { S, S, -S }, { -S, S, -S }, 0x3c32c8 },
	{ { -S, -S, -S }, { S, -S, -S }, { S, -S, S }, 0x120c28 },    // -y bottom
	{ { -S, -S, -S }, { S, -S, S }, { -S, -S, S }, 0x120c28 },
};

static void put_vertex(gpu_vertex *v, const float *p, uint32_t colour)
{
	v->x = p[0];
	v->y = p[1];
	v->z = p[2];
	v->r = (uint8_t)colour;
	v->g = (uint8_t)(colour >> 8);
	v->b = (uint8_t)(colour >> 16);
}

// appends one triangle; refuses silently when fewer than 3 slots are free
static void push_tri(const float *a, const float *b, const float *c, uint32_t colour)
{
	if (cube_n > CUBE_SLOTS - 3)
		return;
	put_vertex(&cube[cube_n], a, colour);
	put_vertex(&cube[cube_n + 1], b, colour);
	put_vertex(&cube[cube_n + 2], c, colour);
	cube_n += 3;
}

extern "C" void ossel_nesk_init(void)
{
	if (cube_n <= 0)
		for (const cube_tri &t : CUBE_TRIS)
			push_tri(t.a, t.b, t.c, t.colour);
	gpu_context *g = &gpu_ctx;
	g->width = FRAME_W;
	g->height = FRAME_H;
	g->color = gpu_color;
	g->depth = gpu_depth;
	mat_fill(g->model, 1.0f);
	g->mvp_dirty = 1;
	look_at(g->view, { 0.0f, 0.6f, 3.2f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f });
	set_projection(g->proj);
	gpu_ready = 1;
}

// --- projection ---

// model space to screen x, y and depth; 0 (nothing written) for a point
// on or behind the camera plane. rebuilds the stale mvp first
static int32_t ossel_project(float x, float y, float z, float *sx, float *sy, float *sd)
{
	gpu_context *g = &gpu_ctx;
	if (g->mvp_dirty) {
		float t[16];
		mat_mul(t, g->view, g->model);
		mat_mul(g->mvp, g->proj, t);
		g->mvp_dirty = 0;
	}
	const float *m = g->mvp;
	float w = row_dot(m, 3, x, y, z, 1.0f);
	if (w <= 0.0f)
		return 0;
	float nx = row_dot(m, 0, x, y, z, 1.0f) / w;
	float ny = row_dot(m, 1, x, y, z, 1.0f) / w;
	float nz = row_dot(m, 2, x, y, z, 1.0f) / w;
	*sx = (float)g->width * mul_add(nx, 0.5f, 0.5f);
	*sy = (float)g->height * mul_add(-ny, 0.5f, 0.5f);
	*sd = mul_add(nz, 0.5f, 0.5f);
	return 1;
}

// --- sine and cosine ---

// the polynomials themselves: no range reduction, so only good near 0
static void taylor_sin_cos(float x, float *s, float *c)
{
	float e = x * x;
	float x3 = x * e;
	float x5 = e * x3;
	*s = (x - x3 / 6.0f) + x5 / 120.0f;
	*c = mul_add(-e, 0.5f, 1.0f) + (e * e) / 24.0f;
}

// the polynomials take [-QUARTER_TURN, QUARTER_TURN] as it is. the bound
// is the shell's own 90 degrees (its factor 0.0174533 is a little above
// pi/180), 5 ulps above pi/2: so every whole degree from -90 to 90 that
// the shell sends keeps its polynomial value, 90 included
static const float QUARTER_TURN = 90.0f * 0.0174533f;
static const double PI = 0x1.921fb54442d18p+1;

// 1/(2 pi) as a binary fraction, 256 bits, behind one word of zeros so
// that angles below 2^23 (q < 0) read their window from the same table
static const uint64_t INV_TURN_BITS[5] = {
	0, 0x28be60db9391054a, 0x7f09d5f47d4d3770, 0x36d8a5664f10e410, 0x7f9458eaf7aef158,
};

// 64 bits of the 128-bit value a:b shifted left by sh (0..63)
static uint64_t shl_cat(uint64_t a, uint64_t b, int32_t sh)
{
	return sh ? (a << sh) | (b >> (64 - sh)) : a;
}

// high word of m * v for m below 2^24, without a 128-bit type
static uint64_t mul_hi_24(uint64_t m, uint64_t v)
{
	return (m * (v >> 32) + ((m * (v & 0xffffffffu)) >> 32)) >> 32;
}

// x minus the nearest whole number of turns, exact to double precision
// for every finite float: x = m * 2^q, and frac(m * 2^q / 2pi) needs only
// the bits of 1/(2 pi) from 2^-(q+1) on. takes |x| > 1 (normal floats);
// NaN and infinities name no angle and give 0
static double reduce_turns(float x)
{
	uint32_t bits = __builtin_bit_cast(uint32_t, x);
	int32_t e = (int32_t)((bits >> 23) & 0xff);
	if (e == 0xff)
		return 0.0;
	uint64_t m = (bits & 0x7fffffu) | 0x800000u;
	int32_t o = e - 150 + 64;             // q = e - 150, window from bit q + 1
	int32_t j = o / 64, sh = o % 64;
	uint64_t hi = shl_cat(INV_TURN_BITS[j], INV_TURN_BITS[j + 1], sh);
	uint64_t lo = shl_cat(INV_TURN_BITS[j + 1], INV_TURN_BITS[j + 2], sh);
	uint64_t turn = m * hi + mul_hi_24(m, lo);   // fraction of a turn, 2^-64 units
	double r = (double)(int64_t)turn * 0x1.921fb54442d18p-62;   // signed: [-pi, pi)
	return (bits >> 31) ? -r : r;
}

// any other angle: whole turns off, then sin(pi - x) = sin x and
// cos(pi - x) = -cos x bring it back inside the bound
static void ossel_sin_cos(float x, float *s, float *c)
{
	bool flip = false;
	if (!(x >= -QUARTER_TURN && x <= QUARTER_TURN)) {
		double r = reduce_turns(x);
		if (r > (double)QUARTER_TURN) {
			r = PI - r;
			flip = true;
		} else if (r < -(double)QUARTER_TURN) {
			r = -PI - r;
			flip = true;
		}
		x = (float)r;
	}
	taylor_sin_cos(x, s, c);
	if (flip)
		*c = -*c;
}

// --- rasteriser ---

// the clear stores whole words into the byte and float buffers; volatile
// keeps each one a single 64-bit store (no vector merging that the strict
// alignment would then split up through the stack)
typedef volatile uint64_t __attribute__((__may_alias__)) frame_word;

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

static float min3(const float *v)
{
	float m = v[0] < v[1] ? v[0] : v[1];
	return v[2] < m ? v[2] : m;
}

static float max3(const float *v)
{
	float m = v[0] > v[1] ? v[0] : v[1];
	return v[2] > m ? v[2] : m;
}

static int32_t max_i32(int32_t a, int32_t b) { return a > b ? a : b; }
static int32_t min_i32(int32_t a, int32_t b) { return a < b ? a : b; }

// four lanes of one register: NEON on the target, SSE on the host. each
// lane's arithmetic is the scalar operation, rounded the same way
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));

// a triangle ready for its rows. lanes 0..2 of x, y, dx, dy are its edges:
// edge 0 runs from corner 1 to 2, edge 1 from 2 to 0, edge 2 from 0 to 1
// (lane 3 is zero, and unused). each corner's
// red, green, blue and depth are the lanes of one vector, so that one
// interpolation gives the colour and the depth in the same order of steps
struct raster_tri {
	f32x4 x, y, dx, dy;
	f32x4 corner[3];
	f32x4 area;           // twice the signed area, in every lane
};

static raster_tri setup_tri(const gpu_vertex *v, const float *X, const float *Y, const float *D, float L)
{
	raster_tri t;
	t.x = (f32x4){ X[1], X[2], X[0], 0.0f };
	t.y = (f32x4){ Y[1], Y[2], Y[0], 0.0f };
	t.dx = (f32x4){ X[2] - X[1], X[0] - X[2], X[1] - X[0], 0.0f };
	t.dy = (f32x4){ Y[2] - Y[1], Y[0] - Y[2], Y[1] - Y[0], 0.0f };
	for (int32_t k = 0; k < 3; k++)
		t.corner[k] = (f32x4){ (float)v[k].r, (float)v[k].g, (float)v[k].b, D[k] };
	t.area = (f32x4){ L, L, L, L };
	return t;
}

// what a row fixes of each edge: (py - y) dx
static f32x4 edge_row_terms(const raster_tri *t, int32_t row)
{
	float py = (float)row + 0.5f;
	return (py - t->y) * t->dx;
}

// four columns from col, a lane each. unsigned: lanes past the last
// column may wrap, and are never written
static i32x4 quad_columns(int32_t col) { return (i32x4)((u32x4){ 0, 1, 2, 3 } + (uint32_t)col); }

// the columns of a triangle go in strips of STRIP_COLS, each from a
// multiple of 4. what a column fixes of each edge, (px - x) dy, is formed
// once for the strip and serves all its rows: a pixel's edge value is then
// that term minus the row's, (px - x) dy - (py - y) dx, each product
// rounded by itself as the full scan rounds it. one strip's terms are
// small enough for the stack
enum : int32_t { STRIP_COLS = 64 };

struct strip_terms {
	int32_t first;                     // the strip's first column
	f32x4 edge[3][STRIP_COLS / 4];     // edge k at the columns first + 4j ..
};

// the terms of the quads that hold the columns [lo, hi) of the strip
static void setup_strip(strip_terms *s, const raster_tri *t, int32_t first, int32_t lo, int32_t hi)
{
	s->first = first;
	for (int32_t j = (lo - first) / 4; j < (hi - first + 3) / 4; j++) {
		f32x4 px = __builtin_convertvector(quad_columns(first + 4 * j), f32x4) + 0.5f;
		for (int32_t k = 0; k < 3; k++)
			s->edge[k][j] = (px - t->x[k]) * t->dy[k];
	}
}

static float strip_term(const strip_terms *s, int32_t k, int32_t col)
{
	uint32_t j = (uint32_t)(col - s->first);
	return s->edge[k][j / 4][j % 4];
}

// edge k at a column of the strip: whether it holds (its value >= 0; NaN
// holds nowhere), negated for a falling edge, one with dy < 0
static bool edge_turned(const strip_terms *s, int32_t k, int32_t col, float row_term, bool falling)
{
	return (strip_term(s, k, col) - row_term >= 0.0f) != falling;
}

// the span step: the columns of the strip's [*lo, *hi) where all three
// edges hold. along a row an edge's value is monotone in the column: px - x
// rounds a monotone function, a product with the row's constant dy is
// monotone (rising for dy > 0, falling for dy < 0, constant for dy = 0 or
// NaN), and v - r >= 0 picks an upper set of v for every r, infinities and
// NaN included. so each edge holds on a half-line of columns (or on all or
// none): "holds, negated for a falling edge" turns from false to true at
// one column, the edge's turn. turns[k] comes in as edge k's turn on the
// row before, which is near: between rows a turn moves by about the edge's
// slope. walked from there, it goes out as this row's, found exactly
static void row_span(const strip_terms *s, const raster_tri *t, f32x4 row_terms, int32_t *turns, int32_t *lo,
                     int32_t *hi)
{
	int32_t first = *lo, end = *hi;
#pragma clang loop unroll(full)
	for (int32_t k = 0; k < 3; k++) {
		bool falling = t->dy[k] < 0.0f;
		int32_t c = turns[k];
		while (c > *lo && edge_turned(s, k, c - 1, row_terms[k], falling))
			c--;
		while (c < *hi && !edge_turned(s, k, c, row_terms[k], falling))
			c++;
		turns[k] = c;
		if (falling)
			end = min_i32(end, c);
		else
			first = max_i32(first, c);
	}
	*lo = first;
	*hi = end;
}

// each lane truncated to unsigned as fcvtzu does: saturating, negative and
// NaN to 0. a colour channel is the low byte of its lane
static u32x4 truncate_u32(f32x4 v)
{
#ifdef __aarch64__
	// in integer steps, which QEMU runs inline where it calls out to its
	// float library for every lane of an fcvtzu: the significand with its
	// leading 1, shifted by the exponent. ushl shifts right for a negative
	// count, and a count of 32 or more either way leaves 0
	u32x4 bits = (u32x4)v;
	u32x4 significand = (bits & 0x007fffffu) | 0x00800000u;
	i32x4 count = (i32x4)(bits >> 23) - 150;
	u32x4 shifted;
	asm("ushl %0.4s, %1.4s, %2.4s" : "=w"(shifted) : "w"(significand), "w"(count));
	i32x4 saturated = (i32x4)bits >= 0x4f800000;     // 2^32 to +inf (and NaN)
	i32x4 zero = bits > 0x7f800000u;                 // NaN, and every negative
	return (shifted | (u32x4)saturated) & ~(u32x4)zero;
#else
	// the host's truncation is defined below 2^31; from 2^31 to 2^32 a
	// float is a multiple of 256, whose low byte is 0; above, all ones
	i32x4 defined = (v > 0.0f) & (v < 2147483648.0f);
	i32x4 low = __builtin_convertvector((f32x4)((i32x4)v & defined), i32x4);
	i32x4 saturated = v >= 4294967296.0f;
	return (u32x4)(low | (saturated & 0xff));
#endif
}

// whether every lane of a mask is set: one uminv on the target, where the
// compiler would otherwise take the lanes out one by one
static bool every_lane(i32x4 mask)
{
#ifdef __aarch64__
	uint32_t least;
	asm("uminv %s0, %1.4s" : "=w"(least) : "w"(mask));
	return least != 0;
#else
	return mask[0] & mask[1] & mask[2] & mask[3];
#endif
}

// one of the values the corners carry (red, green, blue or depth, k = 0..3)
// at four pixels from their weights, in the full scan's order of steps
static f32x4 interpolate(const f32x4 *corner, int32_t k, const f32x4 *l)
{
	return (corner[1][k] * l[1] + corner[0][k] * l[0]) + corner[2][k] * l[2];
}

typedef uint64_t u64x2 __attribute__((vector_size(16)));
typedef volatile uint32_t __attribute__((__may_alias__)) frame_quarter;

// four depths as two aligned 64-bit accesses (8-aligned, like the clear)
static f32x4 load_depths(const float *depth)
{
	const frame_word *w = (const frame_word *)depth;
	return (f32x4)(u64x2){ w[0], w[1] };
}

static void store_depths(float *depth, f32x4 d)
{
	frame_word *w = (frame_word *)depth;
	u64x2 v = (u64x2)d;
	w[0] = v[0];
	w[1] = v[1];
}

typedef uint8_t u8x16 __attribute__((vector_size(16)));

// four pixels' colours, the low bytes of the lanes of r, g and b, as the
// 12 bytes they fill, red, green, blue pixel by pixel: two shuffles of
// bytes, then three aligned 32-bit stores
static void store_colours(uint8_t *rgb, u32x4 r, u32x4 g, u32x4 b)
{
	u8x16 rg = __builtin_shufflevector((u8x16)r, (u8x16)g, 0, 16, 0, 4, 20, 4, 8, 24, 8, 12, 28, 12, 0, 0, 0, 0);
	u32x4 words = (u32x4)__builtin_shufflevector(rg, (u8x16)b, 0, 1, 16, 3, 4, 20, 6, 7, 24, 9, 10, 28, 12,
	                                              13, 14, 15);
	frame_quarter *w = (frame_quarter *)rgb;
	w[0] = words[0];
	w[1] = words[1];
	w[2] = words[2];
}

// the pixel step, four neighbouring pixels at once, a lane each, from the
// column col, a multiple of 4: the weights, depth and colour, then each
// lane in [lo, hi) written where it passes the depth test. a whole quad,
// all four in [lo, hi) at a pixel index that is a multiple of 4, that
// passes whole takes five aligned stores; returns how many were written
static int32_t shade_quad(const raster_tri *t, const strip_terms *s, f32x4 row_terms, int32_t col, int32_t lo,
                          int32_t hi, bool whole, float *depth, uint8_t *rgb)
{
	uint32_t j = (uint32_t)(col - s->first) / 4;
	f32x4 l[3];
	for (int32_t k = 0; k < 3; k++)
		l[k] = (s->edge[k][j] - row_terms[k]) / t->area;
	f32x4 d = interpolate(t->corner, 3, l);
	u32x4 r = truncate_u32(interpolate(t->corner, 0, l));
	u32x4 g = truncate_u32(interpolate(t->corner, 1, l));
	u32x4 b = truncate_u32(interpolate(t->corner, 2, l));
	if (whole && every_lane(d < load_depths(depth))) {
		store_depths(depth, d);
		store_colours(rgb, r, g, b);
		return 4;
	}
	int32_t written = 0;
#pragma clang loop unroll(full)
	for (int32_t k = 0; k < 4; k++) {
		if (col + k < lo || col + k >= hi || !(d[k] < depth[k]))
			continue;
		depth[k] = d[k];
		rgb[3 * k] = (uint8_t)r[k];
		rgb[3 * k + 1] = (uint8_t)g[k];
		rgb[3 * k + 2] = (uint8_t)b[k];
		written++;
	}
	return written;
}

// the rows of one strip of a triangle, its columns [lo, hi): for each row
// the span step, then the pixel step over the quads that hold the span
static int32_t draw_strip(const raster_tri *t, int32_t first, int32_t lo, int32_t hi, int32_t row, int32_t row_end)
{
	strip_terms s;
	setup_strip(&s, t, first, lo, hi);
	// the buffer stores may alias the context: keep its fields in locals
	gpu_context *g = &gpu_ctx;
	int32_t width = g->width;
	float *depth = g->depth;
	uint8_t *color = g->color;
	int32_t written = 0;
	int32_t turns[3] = { lo, lo, lo };
	for (; row < row_end; row++) {
		f32x4 row_terms = edge_row_terms(t, row);
		int32_t span_lo = lo, span_hi = hi;
		row_span(&s, t, row_terms, turns, &span_lo, &span_hi);
		int32_t row_base = row * width;
		for (int32_t col = span_lo & ~3; col < span_hi; col += 4) {
			int32_t i = row_base + col;
			bool whole = (i & 3) == 0 && col >= span_lo && col <= span_hi - 4;
			written += shade_quad(t, &s, row_terms, col, span_lo, span_hi, whole, depth + i, color + 3 * i);
		}
	}
	return written;
}

// one triangle; 1 if it wrote at least one pixel
static int32_t draw_tri(const gpu_vertex *v)
{
	float X[3], Y[3], D[3];
	int32_t in_front = 1;
	for (int32_t k = 0; k < 3; k++)
		in_front &= ossel_project(v[k].x, v[k].y, v[k].z, &X[k], &Y[k], &D[k]);
	if (!in_front)
		return 0;

	// twice the signed area: > 0 runs counter-clockwise on the image.
	// NaN goes on, and writes nothing: its weights are NaN
	float L = (X[2] - X[0]) * (Y[1] - Y[0]) - (Y[2] - Y[0]) * (X[1] - X[0]);
	if (L <= 0.0f)
		return 0;

	gpu_context *g = &gpu_ctx;
	int32_t row = max_i32(0, trunc_i32(min3(Y)));
	int32_t row_end = range_end(trunc_i32(max3(Y)), g->height);
	int32_t col_first = max_i32(0, trunc_i32(min3(X)));
	int32_t col_end = range_end(trunc_i32(max3(X)), g->width);
	if (row >= row_end || col_first >= col_end)
		return 0;
	raster_tri t = setup_tri(v, X, Y, D, L);
	int32_t written = 0;
	for (int32_t first = col_first & ~3;; first += STRIP_COLS) {
		int32_t lo = max_i32(first, col_first);
		int32_t hi = col_end - first > STRIP_COLS ? first + STRIP_COLS : col_end;
		written += draw_strip(&t, first, lo, hi, row, row_end);
		if (hi == col_end)
			break;
	}
	return written > 0;
}

extern "C" int32_t ossel_nesk_render(float angle)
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
		drawn += draw_tri(&cube[3 * t]);
	return drawn;
}

// --- frame export and status ---

// the renderer's own printer: at least one digit, no sign, nothing after
static void uart_put_dec(int32_t v)
{
	char digits[11];
	int32_t n = 0;
	do {
		digits[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v > 0 && n < 11);
	while (n > 0)
		uart_putc(digits[--n]);
}

extern "C" void ossel_nesk_dump_ppm(void)
{
	if (gpu_ready == 0)
		ossel_nesk_init();
	uart_puts("P6\n");
	uart_put_dec(FRAME_W);
	uart_putc(' ');
	uart_put_dec(FRAME_H);
	uart_putc('\n');
	uart_puts("255");
	uart_putc('\n');
	for (const uint8_t byte : gpu_color)
		uart_putc((char)byte);
	uart_putc('\n');
}

extern "C" void ossel_nesk_info(void)
{
	uart_puts("Ossel GPU v0.1 on NESK bare metal\n");
	uart_puts("  framebuffer: ");
	uart_put_dec(FRAME_W);
	uart_putc('x');
	uart_put_dec(FRAME_H);
	uart_puts("  (");
	uart_put_dec(468);
	uart_puts(" KB color + ");
	uart_put_dec(625);
	uart_puts(" KB depth)\n");
	uart_puts("  pipeline: vertex xform -> barycentric raster -> depth test\n");
	uart_puts("  shading: flat + Gouraud, backface cull\n");
}
