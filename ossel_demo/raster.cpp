// the rasteriser: a triangle's pixels, exactly those a test of every
// pixel of its bounding box would write, found row by row. the triangle
// set-up takes the triangle to the screen and goes over its bounding box
// in strips of columns; in each strip the span step finds a row's columns
// inside all three edges, and the pixel step weighs, depth tests and
// colours them, four at a time
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"

// a triangle ready for its rows. lanes 0..2 of x, y, dx, dy are its edges:
// edge 0 runs from corner 1 to 2, edge 1 from 2 to 0, edge 2 from 0 to 1
// (lane 3 is zero, and unused). each corner's red, green, blue and depth
// are the lanes of one vector, so that one interpolation gives the colour
// and the depth in the same order of steps
struct raster_tri {
	f32x4 x, y, dx, dy;
	f32x4 corner[3];
	f32x4 area;   // twice the signed area, in every lane
};

// the columns of a triangle go in strips of STRIP_COLS, each from a
// multiple of 4. what a column fixes of each edge, (px - x) dy, is formed
// once for the strip and serves all its rows: a pixel's edge value is then
// that term minus the row's, (px - x) dy - (py - y) dx, each product
// rounded by itself as the full scan rounds it. one strip's terms are
// small enough for the stack
enum : int32_t { STRIP_COLS = 64 };

struct strip_terms {
	int32_t first;                   // the strip's first column
	f32x4 edge[3][STRIP_COLS / 4];   // edge k at the columns first + 4j ..
};

static raster_tri setup_tri(const gpu_vertex *v, const float *X, const float *Y, const float *D, float L);
static int32_t draw_strip(const raster_tri *t, int32_t first, int32_t lo, int32_t hi, int32_t row, int32_t row_end);
static void setup_strip(strip_terms *s, const raster_tri *t, int32_t first, int32_t lo, int32_t hi);
static f32x4 edge_row_terms(const raster_tri *t, int32_t row);
static void row_span(const strip_terms *s, const raster_tri *t, f32x4 row_terms, int32_t *turns, int32_t *lo,
		     int32_t *hi);
static int32_t shade_quad(const raster_tri *t, const strip_terms *s, f32x4 row_terms, int32_t col, int32_t lo,
			  int32_t hi, bool whole, float *depth, uint8_t *rgb);

// --- the triangle set-up ---

// the triangle on the screen, then its bounding box in strips of columns.
// a NaN area goes on, and writes nothing: its weights are NaN
int32_t ossel_draw_tri(const gpu_vertex *v)
{
	screen_tri s;
	if (!ossel_project_tri(v, &s))
		return 0;
	raster_tri t = setup_tri(v, s.X, s.Y, s.D, s.L);
	// the frame's stores may alias s, whose address went out: its bounds in locals
	const int32_t col_first = s.col_first, col_end = s.col_end, row = s.row, row_end = s.row_end;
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

// --- the span step ---

// four columns from col, a lane each. unsigned: lanes past the last
// column may wrap, and are never written
static i32x4 quad_columns(int32_t col)
{
	return (i32x4)((u32x4){ 0, 1, 2, 3 } + (uint32_t)col);
}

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

// what a row fixes of each edge: (py - y) dx
static f32x4 edge_row_terms(const raster_tri *t, int32_t row)
{
	float py = (float)row + 0.5f;
	return (py - t->y) * t->dx;
}

static float strip_term(const strip_terms *s, int32_t k, int32_t col)
{
	uint32_t j = (uint32_t)(col - s->first);
	// only the strip's columns are read, all of them set up
	return s->edge[k][j / 4][j % 4];   // NOLINT(clang-analyzer-core.uninitialized.UndefReturn)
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
static void row_span(const strip_terms *s, const raster_tri *t, f32x4 row_terms, int32_t *turns, int32_t *lo, int32_t *hi)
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

// --- the pixel step ---

// one of the values the corners carry (red, green, blue or depth, k = 0..3)
// at four pixels from their weights, in the full scan's order of steps
static f32x4 interpolate(const f32x4 *corner, int32_t k, const f32x4 *l)
{
	return (corner[1][k] * l[1] + corner[0][k] * l[0]) + corner[2][k] * l[2];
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
