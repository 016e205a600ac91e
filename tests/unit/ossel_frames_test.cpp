// the renderer against the full-scan renderer it replaced (kept under
// tests/reference): colour, depth and count bit for bit at the shell's
// angles and at hostile ones, on the cube and on meshes of hostile
// triangles
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_pl011.h"
#include "ossel_demo/ossel_demo.cpp"
#include "tests/reference/full_scan.h"

extern "C" gpu_vertex full_scan_cube[CUBE_SLOTS];
extern "C" gpu_context full_scan_gpu_ctx;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

float shell_angle(int32_t deg) { return (float)deg * 0.0174533f; }

// both renderers' records back to their start-up state
class Frames : public testing::Test {
protected:
	void SetUp() override
	{
		cube_n = full_scan_cube_n = 0;
		gpu_ready = full_scan_gpu_ready = 0;
		std::memset(cube, 0, sizeof cube);
		std::memset(full_scan_cube, 0, sizeof full_scan_cube);
		std::memset(&gpu_ctx, 0, sizeof gpu_ctx);
		std::memset(&full_scan_gpu_ctx, 0, sizeof full_scan_gpu_ctx);
		ossel_nesk_init();
		full_scan_ossel_nesk_init();
		fake_pl011_reset();
	}
};

// renders one frame with each; the first pixel that differs, if any
::testing::AssertionResult same_frame(float angle)
{
	int32_t n = ossel_nesk_render(angle);
	int32_t expected = full_scan_ossel_nesk_render(angle);
	if (n != expected)
		return ::testing::AssertionFailure() << "count " << n << ", full scan " << expected;
	for (int32_t i = 0; i < FRAME_PIXELS; i++) {
		if (std::memcmp(gpu_color + 3 * i, full_scan_gpu_color + 3 * i, 3) != 0)
			return ::testing::AssertionFailure() << "colour at " << i % FRAME_W << ", " << i / FRAME_W;
		if (std::memcmp(gpu_depth + i, full_scan_gpu_depth + i, 4) != 0)
			return ::testing::AssertionFailure() << "depth at " << i % FRAME_W << ", " << i / FRAME_W;
	}
	return ::testing::AssertionSuccess() << n << " triangles";
}

} // namespace

TEST_F(Frames, TheCubeMatchesTheFullScanAtEveryAngle)
{
	std::vector<float> angles;
	for (int32_t d = 0; d < 360; d++)
		angles.push_back(shell_angle(d));
	for (int32_t d : { -1, -45, -90, -179, -180, 405, 3690, 1000000, INT32_MAX, INT32_MIN })
		angles.push_back(shell_angle(d));
	for (float a : { 0.7854f, -0.0f, 1e-30f, 1e-3f, std::nextafter(QUARTER_TURN, 2.0f), 1e10f, -3e20f,
	                 FLT_MAX, -FLT_MAX, NaN, INF, -INF })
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

namespace {

// a coordinate for the flat camera, where x and y reach the screen as
// 200 x + 200 and 200 - 200 y: mostly on the pixel grid's eighths, so that
// edges run through pixel centres, sometimes a hostile value
float hostile_coordinate(std::mt19937 &rng)
{
	static const float special[] = { NaN, INF, -INF, 1e30f, -1e30f, 3e9f, -3e9f, 0.0f, -0.0f,
	                                 1e-40f, 0x1p24f, 2e-45f };
	uint32_t pick = rng() % 64;
	if (pick < 3)
		return special[rng() % (sizeof special / sizeof *special)];
	if (pick < 5)
		return __builtin_bit_cast(float, (uint32_t)rng());
	int32_t eighths = (int32_t)(rng() % 3840) - 320;     // -40 to 440 pixels
	return ((float)eighths / 8.0f - 200.0f) / 200.0f;
}

gpu_vertex hostile_vertex(std::mt19937 &rng)
{
	gpu_vertex v = { hostile_coordinate(rng), hostile_coordinate(rng), hostile_coordinate(rng),
	                 (uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng() };
	return v;
}

// a triangle, often a degenerate one: a corner repeated, or a corner
// halfway between the other two
void hostile_triangle(std::mt19937 &rng, gpu_vertex *t)
{
	for (int k = 0; k < 3; k++)
		t[k] = hostile_vertex(rng);
	switch (rng() % 8) {
	case 0:
		t[2] = t[0];
		break;
	case 1:
		t[2].x = (t[0].x + t[1].x) * 0.5f;
		t[2].y = (t[0].y + t[1].y) * 0.5f;
		break;
	case 2:
		t[1].y = t[0].y;     // a horizontal edge
		break;
	case 3:
		t[2].x = t[1].x;     // a vertical one
		break;
	}
}

} // namespace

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
			for (gpu_context *g : { &gpu_ctx, &full_scan_gpu_ctx }) {
				g->width = f.width;
				g->height = f.height;
				if (f.flat) {
					mat_fill(g->view, 1.0f);
					mat_fill(g->proj, 1.0f);
				}
			}
			for (int t = 0; t < 12; t++)
				hostile_triangle(rng, &cube[3 * t]);
			std::memcpy(full_scan_cube, cube, sizeof cube);
			cube_n = full_scan_cube_n = CUBE_SLOTS;
			float angle = f.flat ? 0.0f : shell_angle((int32_t)(rng() % 360));
			ASSERT_TRUE(same_frame(angle)) << f.width << "x" << f.height << " mesh " << m;
			drawn += ossel_nesk_render(angle);
			meshes++;
		}
	}
	// the meshes draw: the comparison is not one of empty frames
	EXPECT_GT(drawn, meshes * 2);
}
