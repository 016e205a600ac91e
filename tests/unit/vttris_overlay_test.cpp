// the overlay: each shown triangle's edges solid and the back faces'
// dashed over the frame, its index at its centre, nothing of a triangle
// behind the camera, and every other pixel the frame's
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/vttris/vttris.h"

static vttris_row row_of(int32_t index, vttris_cull cull, std::vector<std::pair<float, float>> xy)
{
	vttris_row r = {};
	r.index = index;
	r.cull = cull;
	for (int32_t k = 0; k < 3; k++)
		r.corner[k] = { true, xy[k].first, xy[k].second, 0.5f };
	return r;
}

struct VtTrisOverlay : testing::Test {
	std::vector<uint8_t> frame = std::vector<uint8_t>(FRAME_PIXELS * 3, 100);
	vttris_table table;
	std::string raster;

	void draw()
	{
		std::string ppm = vttris_overlay(table, frame.data());
		std::string header = "P6\n400 400\n255\n";
		ASSERT_EQ(ppm.substr(0, header.size()), header);
		ASSERT_EQ(ppm.size(), header.size() + frame.size());
		raster = ppm.substr(header.size());
	}

	bool inked(int32_t x, int32_t y) const
	{
		return x >= 0 && x < FRAME_W && y >= 0 && y < FRAME_H &&
		       memcmp(raster.data() + 3 * (y * FRAME_W + x), VTTRIS_INK, 3) == 0;
	}

	// ink at the pixel of a point or beside it
	bool inked_near(float x, float y) const
	{
		for (int32_t dy = -1; dy <= 1; dy++)
			for (int32_t dx = -1; dx <= 1; dx++)
				if (inked((int32_t)std::floor(x) + dx, (int32_t)std::floor(y) + dy))
					return true;
		return false;
	}

	// of n points evenly along the inner 90% of an edge, those with ink near them
	int32_t inked_along(const vttris_corner &a, const vttris_corner &b, int32_t n) const
	{
		int32_t inked = 0;
		for (int32_t i = 0; i < n; i++) {
			float t = 0.05f + 0.9f * (float)i / (float)(n - 1);
			inked += inked_near(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
		}
		return inked;
	}
};

static double distance_to_edge(double px, double py, const vttris_corner &a, const vttris_corner &b)
{
	// in double: a corner far out leaves a float no bits for the pixel
	double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
	double t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
	return std::hypot(px - (a.x + dx * t), py - (a.y + dy * t));
}

TEST_F(VtTrisOverlay, DrawsShownEdgesSolidBackFacesDashedAndNothingElse)
{
	table.rows = {
		row_of(0, VTTRIS_SHOWN, { { 50, 50 }, { 150, 60 }, { 100, 150 } }),
		// two back faces on one edge, which each runs the other way
		row_of(1, VTTRIS_BACK_FACE, { { 250, 50 }, { 350, 50 }, { 300, 150 } }),
		row_of(2, VTTRIS_BACK_FACE, { { 300, 150 }, { 200, 150 }, { 250, 50 } }),
		// a corner far out on the camera plane: the edges to it run off the frame
		row_of(11, VTTRIS_SHOWN, { { 50, 350 }, { 1e9f, 350 }, { 60, 250 } }),
	};
	vttris_row behind = row_of(3, VTTRIS_BEHIND_CAMERA, { { 50, 200 }, { 150, 200 }, { 100, 220 } });
	behind.corner[2].in_front = false;
	table.rows.push_back(behind);
	table.rows.push_back(row_of(4, VTTRIS_OFF_SCREEN, { { 200, 280 }, { 300, 280 }, { 250, 330 } }));
	ASSERT_NO_FATAL_FAILURE(draw());

	for (const vttris_row &r : table.rows)
		for (int32_t k = 0; k < 3; k++) {
			const vttris_corner &a = r.corner[k], &b = r.corner[(k + 1) % 3];
			std::string what = "triangle " + std::to_string(r.index) + " edge " + std::to_string(k);
			bool far_out = std::max(a.x, b.x) > (float)FRAME_W;
			int32_t n = 60, inked = far_out ? 0 : inked_along(a, b, n);
			if (far_out) {   // the part in the frame, from the corner inside
				const vttris_corner &in = a.x < b.x ? a : b, &out = a.x < b.x ? b : a;
				for (int32_t x = 70; x < FRAME_W; x += 5)
					inked += inked_near((float)x,
							    in.y + (out.y - in.y) * ((float)x - in.x) / (out.x - in.x));
			}
			if (r.cull == VTTRIS_SHOWN)
				EXPECT_EQ(inked, far_out ? 66 : n) << what;
			else if (r.cull == VTTRIS_BACK_FACE) {
				EXPECT_GT(inked, n / 4) << what << ": no dashes";
				EXPECT_LT(inked, n * 7 / 8) << what << ": no gaps";
			} else
				EXPECT_EQ(inked_along(a, b, n), 0) << what;
		}

	// ink only on the edges of those drawn and at their centres; elsewhere the frame
	for (int32_t y = 0; y < FRAME_H; y++)
		for (int32_t x = 0; x < FRAME_W; x++) {
			const uint8_t *p = (const uint8_t *)raster.data() + 3 * (y * FRAME_W + x);
			if (!inked(x, y)) {
				ASSERT_EQ(memcmp(p, frame.data() + 3 * (y * FRAME_W + x), 3), 0) << x << ", " << y;
				continue;
			}
			bool explained = false;
			for (const vttris_row &r : table.rows) {
				if (r.cull != VTTRIS_SHOWN && r.cull != VTTRIS_BACK_FACE)
					continue;
				float cx = (r.corner[0].x + r.corner[1].x + r.corner[2].x) / 3;
				float cy = (r.corner[0].y + r.corner[1].y + r.corner[2].y) / 3;
				explained |= std::fabs(x + 0.5f - cx) < 12 && std::fabs(y + 0.5f - cy) < 8;
				for (int32_t k = 0; k < 3; k++)
					explained |= distance_to_edge(x + 0.5f, y + 0.5f, r.corner[k],
								      r.corner[(k + 1) % 3]) < 1.5f;
			}
			ASSERT_TRUE(explained) << "ink at " << x << ", " << y;
		}

	// the index at the centre of each, in digits as wide as it has
	auto ink_in = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
		int32_t n = 0;
		for (int32_t y = y0; y < y1; y++)
			for (int32_t x = x0; x < x1; x++)
				n += inked(x, y);
		return n;
	};
	EXPECT_GT(ink_in(97, 103, 82, 92), 10) << "index 0 at (100, 87)";
	EXPECT_EQ(ink_in(90, 95, 82, 92) + ink_in(105, 110, 82, 92), 0) << "index 0 is one digit";
	EXPECT_GT(ink_in(290, 310, 78, 90), 10) << "index 1 at (300, 83)";
	EXPECT_GT(ink_in(246, 254, 112, 123), 10) << "index 2 at (250, 117)";
}
