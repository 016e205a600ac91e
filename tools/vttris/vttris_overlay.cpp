// the triangles over the frame: each edge a line of single pixels, a step
// along its longer axis at a time, and the index in a font of 3 x 5 cells
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "tools/vttris/vttris.h"

// a dashed edge: DASH_ON steps drawn of every DASH_STEPS
static const double DASH_STEPS = 12, DASH_ON = 6;

// each digit's five rows, three cells a row, the left one the high bit
static const uint8_t DIGITS[10][5] = {
	{ 7, 5, 5, 5, 7 }, { 2, 6, 2, 2, 7 }, { 7, 1, 7, 4, 7 }, { 7, 1, 7, 1, 7 }, { 5, 5, 7, 1, 1 },
	{ 7, 4, 7, 1, 7 }, { 7, 4, 7, 5, 7 }, { 7, 1, 1, 1, 1 }, { 7, 5, 7, 5, 7 }, { 7, 5, 7, 1, 7 },
};
// a cell is CELL pixels square; digits stand a cell apart
enum : int32_t { CELL = 2, DIGIT_W = 3 * CELL, DIGIT_H = 5 * CELL, DIGIT_ADVANCE = DIGIT_W + CELL };

static void ink(uint8_t *rgb, int32_t x, int32_t y)
{
	if (x >= 0 && x < FRAME_W && y >= 0 && y < FRAME_H)
		memcpy(rgb + 3 * (y * FRAME_W + x), VTTRIS_INK, 3);
}

// the part of the line a + t d, t in [*t0, *t1], on one side of a border
// of the frame (Liang and Barsky): p t <= q
static bool clip_side(float p, float q, float *t0, float *t1)
{
	if (p == 0.0f)
		return q >= 0.0f;
	float t = q / p;
	if (p < 0.0f)
		*t0 = std::max(*t0, t);
	else
		*t1 = std::min(*t1, t);
	return *t0 <= *t1;
}

// from a to b, in the same direction whichever triangle of two sharing the
// edge draws it, so that both put the same pixels (and a dashed one the
// same dashes); only the steps inside the frame are taken
static void draw_edge(uint8_t *rgb, const vttris_corner &p, const vttris_corner &q, bool dashed)
{
	const vttris_corner &a = std::tie(p.x, p.y) < std::tie(q.x, q.y) ? p : q, &b = &a == &p ? q : p;
	float dx = b.x - a.x, dy = b.y - a.y;
	float t0 = 0.0f, t1 = 1.0f;
	if (!std::isfinite(dx) || !std::isfinite(dy) || !clip_side(-dx, a.x, &t0, &t1) ||
	    !clip_side(dx, (float)FRAME_W - a.x, &t0, &t1) || !clip_side(-dy, a.y, &t0, &t1) ||
	    !clip_side(dy, (float)FRAME_H - a.y, &t0, &t1))
		return;
	// from where the frame begins: a corner far out on the plane of the
	// camera must not cost a step for each pixel outside
	double steps = std::max(std::fabs(dx), std::fabs(dy)), phase = std::fmod(t0 * steps, DASH_STEPS);
	int64_t n = steps > 0 ? (int64_t)((t1 - t0) * steps) : 0;
	for (int64_t i = 0; i <= n; i++) {
		if (dashed && std::fmod(phase + (double)i, DASH_STEPS) >= DASH_ON)
			continue;
		double t = t0 + (steps > 0 ? (double)i / steps : 0);
		ink(rgb, (int32_t)std::floor(a.x + dx * t), (int32_t)std::floor(a.y + dy * t));
	}
}

// the index centred on the triangle's centroid
static void draw_index(uint8_t *rgb, const vttris_row &r)
{
	std::string digits = std::to_string(r.index);
	float cx = (r.corner[0].x + r.corner[1].x + r.corner[2].x) / 3.0f;
	float cy = (r.corner[0].y + r.corner[1].y + r.corner[2].y) / 3.0f;
	if (!std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx) > 1e6f || std::fabs(cy) > 1e6f)
		return;
	int32_t left = (int32_t)std::lround(cx) - ((int32_t)digits.size() * DIGIT_ADVANCE - CELL) / 2;
	int32_t top = (int32_t)std::lround(cy) - DIGIT_H / 2;
	for (size_t n = 0; n < digits.size(); n++)
		for (int32_t y = 0; y < DIGIT_H; y++)
			for (int32_t x = 0; x < DIGIT_W; x++)
				if (DIGITS[digits[n] - '0'][y / CELL] >> (2 - x / CELL) & 1)
					ink(rgb, left + (int32_t)n * DIGIT_ADVANCE + x, top + y);
}

std::string vttris_overlay(const vttris_table &table, const uint8_t *frame)
{
	std::string header =
		OSSEL_PPM_MAGIC + std::to_string(FRAME_W) + " " + std::to_string(FRAME_H) + "\n" + OSSEL_PPM_MAXVAL "\n";
	std::string ppm = header + std::string((const char *)frame, FRAME_PIXELS * 3);
	uint8_t *rgb = (uint8_t *)ppm.data() + header.size();
	for (const vttris_row &r : table.rows) {
		if (r.cull != VTTRIS_SHOWN && r.cull != VTTRIS_BACK_FACE)
			continue;
		for (int32_t k = 0; k < 3; k++)
			draw_edge(rgb, r.corner[k], r.corner[(k + 1) % 3], r.cull == VTTRIS_BACK_FACE);
		draw_index(rgb, r);
	}
	return ppm;
}
