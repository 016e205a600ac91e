// transform and projection: the 4 x 4 matrices, and a point or a triangle
// of the model through model, view and projection to the screen
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"

// --- matrices: 16 floats, column-major, element (r, c) at 4c + r ---

// row r of m times (x, y, z, w): ((m[r] x + m[4+r] y) + m[8+r] z) + m[12+r] w
static float row_dot(const float *m, int32_t r, float x, float y, float z, float w)
{
	return mul_add(m[12 + r], w, mul_add(m[8 + r], z, mul_add(m[r], x, m[4 + r] * y)));
}

void mat_fill(float *m, float diag)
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

// --- projection ---

// model space to screen x, y and depth; 0 (nothing written) for a point
// on or behind the camera plane. rebuilds the stale mvp first
int32_t ossel_project(float x, float y, float z, float *sx, float *sy, float *sd)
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

bool ossel_project_tri(const gpu_vertex *v, screen_tri *s)
{
	int32_t in_front = 1;
	for (int32_t k = 0; k < 3; k++)
		in_front &= ossel_project(v[k].x, v[k].y, v[k].z, &s->X[k], &s->Y[k], &s->D[k]);
	if (!in_front)
		return false;
	const float *X = s->X, *Y = s->Y;
	s->L = (X[2] - X[0]) * (Y[1] - Y[0]) - (Y[2] - Y[0]) * (X[1] - X[0]);
	if (s->L <= 0.0f)
		return false;
	gpu_context *g = &gpu_ctx;
	s->row = max_i32(0, trunc_i32(min3(Y)));
	s->row_end = range_end(trunc_i32(max3(Y)), g->height);
	s->col_first = max_i32(0, trunc_i32(min3(X)));
	s->col_end = range_end(trunc_i32(max3(X)), g->width);
	return s->row < s->row_end && s->col_first < s->col_end;
}
