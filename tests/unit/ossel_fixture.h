// what the renderer's host tests share: its records back to their start-up
// state, float comparisons, the mesh's colours and frames read back. the
// renderer spells out its fused steps, so the host computes the target's
// bits; values given as decimals are compared within a few ulps, values
// given as bits exactly
#pragma once
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fake_pl011.h"
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"
#include "ossel_demo/ossel_demo.h"
#include "tests/common/frame_colours.h"

inline const float NaN = std::numeric_limits<float>::quiet_NaN();
inline const float INF = std::numeric_limits<float>::infinity();

inline float shell_angle(int32_t deg)
{
	return (float)deg * K_DEG_TO_RAD;
}

// a frame at angle with only its first tries triangles drawn: the buffers
// as a breakpoint before the next one finds them
inline int32_t render_first_left = 0;
inline int32_t render_first_draw(const gpu_vertex *v)
{
	return render_first_left-- > 0 ? ossel_draw_tri(v) : 0;
}
inline void render_first(float angle, int32_t tries)
{
	render_first_left = tries;
	ossel_render_frame(angle, render_first_draw);
}

inline uint32_t bits_of(float v)
{
	return __builtin_bit_cast(uint32_t, v);
}

// distance in units in the last place; NaN is far from everything
inline int64_t ulps(float a, float b)
{
	if (std::isnan(a) || std::isnan(b))
		return INT64_MAX;
	auto key = [](float v) {
		int32_t i = (int32_t)bits_of(v);
		return i < 0 ? (int64_t)INT32_MIN - i : (int64_t)i;
	};
	return std::llabs(key(a) - key(b));
}

// "a few ulps"; entries that are rounding residues of 0 get an absolute bound
inline void expect_float(float actual, float expected, const std::string &what)
{
	if (std::fabs(expected) < 1e-6f)
		EXPECT_NEAR(actual, expected, 1e-6f) << what;
	else
		EXPECT_LE(ulps(actual, expected), 4) << what << ": " << actual << " vs " << expected;
}

// colours of triangles 1..12 of the mesh, by index 0..11: two a face
inline const rgb TRI_RGB[12] = {
	FRONT, FRONT, BACK, BACK, RIGHT, RIGHT, LEFT, LEFT, TOP, TOP, LEFT, LEFT,
};

inline rgb pixel(int32_t x, int32_t y)
{
	return pixel_of(gpu_color, x, y);
}

inline int32_t pixels_outside_rule(const std::vector<rgb> &faces)
{
	return pixels_outside_rule(gpu_color, faces);
}

inline std::vector<uint8_t> color_copy()
{
	return { gpu_color, gpu_color + sizeof gpu_color };
}
inline std::vector<float> depth_copy()
{
	return { gpu_depth, gpu_depth + FRAME_PIXELS };
}

// every record back to its start-up state
class Ossel : public testing::Test {
protected:
	void SetUp() override
	{
		cube_n = 0;
		gpu_ready = 0;
		std::memset(cube, 0, sizeof cube);
		std::memset(&gpu_ctx, 0, sizeof gpu_ctx);
		std::memset(gpu_depth, 0, sizeof gpu_depth);
		std::memset(gpu_color, 0, sizeof gpu_color);
		fake_pl011_reset();
	}
};

// which triangles (1..12) show in the frame: each gets a colour of its own,
// which changes nothing but the colour bytes
struct drawn {
	int32_t count;
	std::set<int> tris;
};

inline drawn render_marked(float angle)
{
	ossel_nesk_init();
	std::vector<rgb> marks;
	for (int t = 0; t < 12; t++) {
		rgb m = { (uint8_t)(20 + 18 * t), (uint8_t)(230 - 18 * t), (uint8_t)(40 + 15 * t) };
		marks.push_back(m);
		for (int k = 0; k < 3; k++) {
			cube[3 * t + k].r = m.r;
			cube[3 * t + k].g = m.g;
			cube[3 * t + k].b = m.b;
		}
	}
	drawn d = { ossel_nesk_render(angle), {} };
	for (int32_t i = 0; i < FRAME_PIXELS; i++) {
		rgb px = pixel(i % FRAME_W, i / FRAME_W);
		for (int t = 0; t < 12; t++)
			if (within_rule(px, marks[t]))
				d.tris.insert(t + 1);
	}
	return d;
}

inline void set_mesh(const std::vector<gpu_vertex> &v)
{
	std::memset(cube, 0, sizeof cube);
	for (size_t i = 0; i < v.size(); i++)
		cube[i] = v[i];
	cube_n = (int32_t)v.size();
}
