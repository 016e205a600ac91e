// the renderer against the full-scan renderer it replaced (kept under
// tests/reference): colour, depth and count bit for bit at the shell's
// angles and at hostile ones, on the cube and on meshes of hostile
// triangles; the span step against a test of every column
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ossel_demo/raster.cpp"
#include "ossel_fixture.h"
#include "tests/reference/full_scan.h"
#include "tests/reference/hostile_mesh.h"

namespace {

// the records back to their start-up state, the cube in place
class Frames : public Ossel {
protected:
	void SetUp() override
	{
		Ossel::SetUp();
		ossel_nesk_init();
	}
};

// renders one frame with the full scan and one with the renderer, from the
// same records; the first pixel that differs, if any
::testing::AssertionResult same_frame(float angle)
{
	int32_t expected = full_scan_render(angle);
	std::vector<uint8_t> full_scan_color(gpu_color, gpu_color + sizeof gpu_color);
	std::vector<float> full_scan_depth(gpu_depth, gpu_depth + FRAME_PIXELS);
	int32_t n = ossel_nesk_render(angle);
	if (n != expected)
		return ::testing::AssertionFailure() << "count " << n << ", full scan " << expected;
	for (int32_t i = 0; i < FRAME_PIXELS; i++) {
		if (std::memcmp(gpu_color + 3 * i, &full_scan_color[3 * i], 3) != 0)
			return ::testing::AssertionFailure() << "colour at " << i % FRAME_W << ", " << i / FRAME_W;
		if (std::memcmp(gpu_depth + i, &full_scan_depth[i], 4) != 0)
			return ::testing::AssertionFailure() << "depth at " << i % FRAME_W << ", " << i / FRAME_W;
	}
	return ::testing::AssertionSuccess() << n << " triangles";
}

}   // namespace

TEST_F(Frames, TheCubeMatchesTheFullScanAtEveryAngle)
{
	std::vector<float> angles;
	for (int32_t d = 0; d < 360; d++)
		angles.push_back(shell_angle(d));
	for (int32_t d : { -1, -45, -90, -179, -180, 405, 3690, 1000000, INT32_MAX, INT32_MIN })
		angles.push_back(shell_angle(d));
	for (float a : { 0.7854f, -0.0f, 1e-30f, 1e-3f, std::nextafter(QUARTER_TURN, 2.0f), 1e10f, -3e20f, FLT_MAX,
			 -FLT_MAX, NaN, INF, -INF })
		angles.push_back(a);
	std::mt19937 rng(13);
	std::uniform_real_distribution<float> turn(-7.0f, 7.0f);
	for (int i = 0; i < 100; i++)
		angles.push_back(turn(rng));
	int32_t drawn = 0;
	for (float a : angles) {
		ASSERT_TRUE(same_frame(a)) << "angle " << a;
		drawn += cube_n > 0 && gpu_depth[200 * FRAME_W + 200] < 1.0f;
	}
	EXPECT_EQ(drawn, (int32_t)angles.size()) << "every angle shows the cube in the centre";
}

TEST_F(Frames, HostileMeshesMatchTheFullScan)
{
	const struct {
		int32_t width, height;
		bool flat;
	} frames[] = { { 400, 400, true }, { 401, 399, true }, { 7, 3, true }, { 1, 1, true }, { 400, 400, false } };
	std::mt19937 rng(1313);
	int32_t drawn = 0, meshes = 0;
	for (const auto &f : frames) {
		for (int m = 0; m < 120; m++) {
			SetUp();
			gpu_ctx.width = f.width;
			gpu_ctx.height = f.height;
			if (f.flat) {
				mat_fill(gpu_ctx.view, 1.0f);
				mat_fill(gpu_ctx.proj, 1.0f);
			}
			for (int t = 0; t < 12; t++)
				hostile_triangle(rng, &cube[3 * t]);
			cube_n = CUBE_SLOTS;
			float angle = f.flat ? 0.0f : shell_angle((int32_t)(rng() % 360));
			ASSERT_TRUE(same_frame(angle)) << f.width << "x" << f.height << " mesh " << m;
			drawn += ossel_nesk_render(angle);
			meshes++;
		}
	}
	// the meshes draw: the comparison is not one of empty frames
	EXPECT_GT(drawn, meshes * 2);
}

// --- the span step ---

namespace {

// edge k at pixel centre (px, py), spelled as the full scan spells it
bool full_scan_edge_holds(const float *X, const float *Y, int k, float px, float py)
{
	int a = (k + 1) % 3, b = (k + 2) % 3;
	float e = (px - X[a]) * (Y[b] - Y[a]) - (py - Y[a]) * (X[b] - X[a]);
	return e >= 0.0f;
}

struct span_case {
	const char *name;
	float X[3], Y[3];
};

const span_case SPAN_CASES[] = {
	{ "the front face", { 82.47023f, 317.52979f, 332.45419f }, { 337.17615f, 337.17615f, 94.224251f } },
	{ "clockwise", { 82.47023f, 332.45419f, 317.52979f }, { 337.17615f, 94.224251f, 337.17615f } },
	{ "edge through column centres", { 200.5f, 300.0f, 200.5f }, { 0.5f, 200.0f, 399.5f } },
	{ "horizontal edge on a row centre", { 10.0f, 390.0f, 200.0f }, { 100.5f, 100.5f, 300.0f } },
	{ "a point", { 100.5f, 100.5f, 100.5f }, { 100.5f, 100.5f, 100.5f } },
	{ "collinear", { 0.0f, 200.0f, 400.0f }, { 0.0f, 200.0f, 400.0f } },
	{ "NaN corner", { NaN, 300.0f, 100.0f }, { 50.0f, 300.0f, 200.0f } },
	{ "infinite corner", { INF, 300.0f, 100.0f }, { 50.0f, -INF, 200.0f } },
	{ "products overflow", { -3e38f, 3e38f, 0.0f }, { 3e38f, 3e38f, -3e38f } },
	{ "huge against tiny", { 1e30f, 1e-30f, -1e30f }, { 1e-40f, 1e30f, -1e-30f } },
	{ "signed zeros", { -0.0f, 0.0f, 400.0f }, { 0.0f, 400.0f, -0.0f } },
	{ "beyond float's integers", { 0x1p24f, 0x1p24f + 300.0f, 0x1p24f }, { 0.0f, 200.0f, 400.0f } },
};

// the span of one row in each strip of [lo, hi) against a test of every
// column: in a strip the columns that pass are one interval (the claim the
// span step rests on), and it is the span
void expect_exact_span(const float *X, const float *Y, int32_t row, int32_t lo, int32_t hi, const std::string &what)
{
	const float D[3] = { 0.5f, 0.5f, 0.5f };
	const gpu_vertex v[3] = {};
	raster_tri t = setup_tri(v, X, Y, D, 1.0f);
	float py = (float)row + 0.5f;
	for (int32_t first = lo & ~3; first < hi; first += STRIP_COLS) {
		int32_t strip_lo = std::max(first, lo), strip_hi = std::min(first + STRIP_COLS, hi);
		strip_terms s;
		setup_strip(&s, &t, first, strip_lo, strip_hi);
		// the turns of the row before, wherever they were: its first
		// column, its end, the middle
		const int32_t starts[3] = { strip_lo, strip_hi, strip_lo + (strip_hi - strip_lo) / 2 };
		int32_t turns[3] = { starts[row % 3], starts[(row + 1) % 3], starts[(row + 2) % 3] };
		int32_t span_lo = strip_lo, span_hi = strip_hi;
		row_span(&s, &t, edge_row_terms(&t, row), turns, &span_lo, &span_hi);
		int32_t passed_first = strip_hi, passed_last = strip_lo - 1, passed = 0;
		for (int32_t col = strip_lo; col < strip_hi; col++) {
			float px = (float)col + 0.5f;
			bool holds = full_scan_edge_holds(X, Y, 0, px, py) && full_scan_edge_holds(X, Y, 1, px, py) &&
				     full_scan_edge_holds(X, Y, 2, px, py);
			if (holds) {
				passed_first = std::min(passed_first, col);
				passed_last = col;
				passed++;
			}
		}
		std::string where = what + ", strip from " + std::to_string(first);
		if (passed == 0) {
			EXPECT_GE(span_lo, span_hi) << where << ": nothing passes";
			continue;
		}
		ASSERT_EQ(passed, passed_last - passed_first + 1)
			<< where << ": the passing columns are not one interval";
		EXPECT_EQ(span_lo, passed_first) << where;
		EXPECT_EQ(span_hi, passed_last + 1) << where;
	}
}

}   // namespace

TEST(RowSpan, IsExactlyTheColumnsWhereEveryEdgeHolds)
{
	const struct {
		int32_t lo, hi;
	} ranges[] = { { 0, 400 }, { 0, 1 }, { 150, 151 }, { 37, 333 }, { 0, 4096 }, { 16777000, 16777600 } };
	for (const span_case &c : SPAN_CASES)
		for (const auto &r : ranges)
			for (int32_t row : { 0, 94, 100, 199, 200, 337, 399, 16777300 })
				expect_exact_span(c.X, c.Y, row, r.lo, r.hi,
						  std::string(c.name) + ", row " + std::to_string(row) + ", columns " +
							  std::to_string(r.lo) + ".." + std::to_string(r.hi));
}

TEST(RowSpan, RandomTrianglesAndRawFloatBitsToo)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> screen(-50.0f, 450.0f);
	for (int i = 0; i < 4000; i++) {
		float X[3], Y[3];
		for (int k = 0; k < 3; k++) {
			bool raw = i % 4 == 3;
			X[k] = raw ? __builtin_bit_cast(float, (uint32_t)rng()) : screen(rng);
			Y[k] = raw ? __builtin_bit_cast(float, (uint32_t)rng()) : screen(rng);
		}
		int32_t row = (int32_t)(rng() % 400);
		expect_exact_span(X, Y, row, 0, 400, "triangle " + std::to_string(i));
		if (testing::Test::HasFailure())
			return;
	}
}

// --- the colour conversion ---

namespace {

// fcvtzu's low byte, by way of a 64-bit truncation that is defined here
uint8_t fcvtzu_low_byte(float v)
{
	if (!(v > 0.0f))
		return 0;
	if (v >= 4294967296.0f)
		return 0xff;
	return (uint8_t)(uint64_t)v;
}

}   // namespace

TEST(TruncateU32, EveryLaneGivesFcvtzusLowByteOverTheFloats)
{
	// every 4093rd bit pattern: each sign, exponent and many mantissas
	for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4093) {
		float a = __builtin_bit_cast(float, (uint32_t)bits);
		float b = __builtin_bit_cast(float, (uint32_t)bits ^ 0x80000000u);
		f32x4 v = { a, b, std::nextafter(a, INF), std::nextafter(a, -INF) };
		u32x4 c = truncate_u32(v);
		for (int k = 0; k < 4; k++)
			ASSERT_EQ((uint8_t)c[k], fcvtzu_low_byte(v[k])) << v[k] << " in lane " << k;
	}
}
