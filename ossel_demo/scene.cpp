// the scene: the records the renderer draws from and into, the cube's
// mesh and the fixed camera; ossel_nesk_init sets them up.
//
// the records keep external C linkage so that they carry plain symbol
// names in the kernel image (tests read them by name); they are defined
// in the order they must take in .bss, gpu_color last, right below the
// stack. with the MMU off every access is a Device access: it must be
// naturally aligned and every store goes out uncached, so the clear uses
// aligned 64-bit stores.
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"
#include "ossel_demo/ossel_demo.h"

extern "C" {
int32_t cube_n;
gpu_vertex cube[CUBE_SLOTS];
gpu_context gpu_ctx;
int32_t gpu_ready;
alignas(16) float gpu_depth[FRAME_PIXELS];
alignas(16) uint8_t gpu_color[FRAME_PIXELS * 3];
}

// --- the mesh ---

static const float S = 0.8f;

struct cube_tri {
	float a[3], b[3], c[3];
	uint32_t colour;   // red in the low byte
};

// two counter-clockwise triangles per face, seen from outside
static const cube_tri CUBE_TRIS[12] = {
	{ { -S, -S, S }, { S, -S, S }, { S, S, S }, 0x552dff },   // +z front
	{ { -S, -S, S }, { S, S, S }, { -S, S, S }, 0x552dff },
	{ { S, -S, -S }, { -S, -S, -S }, { -S, S, -S }, 0x1440d9 },   // -z back
	{ { S, -S, -S }, { -S, S, -S }, { S, S, -S }, 0x1440d9 },
	{ { S, -S, S }, { S, -S, -S }, { S, S, -S }, 0x37afd4 },   // +x right
	{ { S, -S, S }, { S, S, -S }, { S, S, S }, 0x37afd4 },
	{ { -S, -S, -S }, { -S, -S, S }, { -S, S, S }, 0x120c28 },   // -x left
	{ { -S, -S, -S }, { -S, S, S }, { -S, S, -S }, 0x120c28 },
	{ { -S, S, S }, { S, S, S }, { S, S, -S }, 0x3c32c8 },   // +y top
	{ { -S, S, S }, { S, S, -S }, { -S, S, -S }, 0x3c32c8 },
	{ { -S, -S, -S }, { S, -S, -S }, { S, -S, S }, 0x120c28 },   // -y bottom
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
void push_tri(const float *a, const float *b, const float *c, uint32_t colour)
{
	if (cube_n > CUBE_SLOTS - 3)
		return;
	put_vertex(&cube[cube_n], a, colour);
	put_vertex(&cube[cube_n + 1], b, colour);
	put_vertex(&cube[cube_n + 2], c, colour);
	cube_n += 3;
}

// --- the fixed camera ---

struct vec3 {
	float x, y, z;
};

// (a.x b.x + a.y b.y) + a.z b.z
static float vec_dot(vec3 a, vec3 b)
{
	return mul_add(a.z, b.z, mul_add(a.x, b.x, a.y * b.y));
}

// each component p q - r s, the first product fused
static vec3 vec_cross(vec3 a, vec3 b)
{
	return { mul_add(a.y, b.z, -(a.z * b.y)), mul_add(a.z, b.x, -(a.x * b.z)), mul_add(a.x, b.y, -(a.y * b.x)) };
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

// --- start-up ---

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
