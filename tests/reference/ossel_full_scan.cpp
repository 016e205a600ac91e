// the renderer as it was before the rasteriser ran on spans: every pixel
// of a triangle's bounding box tested. kept unchanged, as the reference
// that every frame of the renderer must match bit for bit, and as the
// side-by-side figure of make bench (see full_scan.h)
//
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
	// NaN goes on but fails every edge test
	float L = (X[2] - X[0]) * (Y[1] - Y[0]) - (Y[2] - Y[0]) * (X[1] - X[0]);
	if (L <= 0.0f)
		return 0;

	gpu_context *g = &gpu_ctx;
	int32_t row = max_i32(0, trunc_i32(min3(Y)));
	int32_t row_end = range_end(trunc_i32(max3(Y)), g->height);
	if (row >= row_end)
		return 0;
	int32_t col_first = max_i32(0, trunc_i32(min3(X)));
	int32_t col_end = range_end(trunc_i32(max3(X)), g->width);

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
