// projection: the mvp rebuilt when dirty, the screen mapping, depth, and
// points at or behind the eye refused
#include "ossel_fixture.h"

// --- projection ---

using OsselProject = Ossel;

TEST_F(OsselProject, OriginRebuildsMvp)
{
	ossel_nesk_init();
	float x, y, d;
	ASSERT_EQ(ossel_project(0, 0, 0, &x, &y, &d), 1);
	expect_float(x, 200.0f, "x");
	expect_float(y, 200.0f, "y");
	expect_float(d, 0.97025549f, "depth");
	EXPECT_EQ(gpu_ctx.mvp_dirty, 0);
	const float rows[4][4] = {
		{ 1.9222709f, 0, 0, 0 },
		{ 0, 1.8893466f, -0.35425249f, 3.9807333e-8f },
		{ 0, -0.1846575f, -0.98483992f, 3.0620823f },
		{ 0, -0.18428855f, -0.98287219f, 3.2557642f },
	};
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			expect_float(gpu_ctx.mvp[4 * c + r], rows[r][c],
				     "mvp row " + std::to_string(r) + " col " + std::to_string(c));
}

TEST_F(OsselProject, ScreenMappingReadsWidthAndHeight)
{
	ossel_nesk_init();
	gpu_ctx.width = 300;
	gpu_ctx.height = 100;
	float x, y, d;
	ASSERT_EQ(ossel_project(0, 0, 0, &x, &y, &d), 1);
	expect_float(x, 150.0f, "x");
	expect_float(y, 50.0f, "y");
}

TEST_F(OsselProject, FrontCorners)
{
	ossel_nesk_init();
	const struct {
		float p[3], x, y, d;
	} cases[] = {
		{ { -0.8f, -0.8f, 0.8f }, 82.47023f, 337.17615f, 0.9627496f },
		{ { 0.8f, -0.8f, 0.8f }, 317.52979f, 337.17615f, 0.9627496f },
		{ { 0.8f, 0.8f, 0.8f }, 332.45419f, 94.224251f, 0.95789224f },
		{ { -0.8f, 0.8f, 0.8f }, 67.545822f, 94.224251f, 0.95789224f },
	};
	for (const auto &c : cases) {
		float x, y, d;
		ASSERT_EQ(ossel_project(c.p[0], c.p[1], c.p[2], &x, &y, &d), 1);
		expect_float(x, c.x, "x");
		expect_float(y, c.y, "y");
		expect_float(d, c.d, "depth");
	}
}

TEST_F(OsselProject, RejectsTheEyeAndPointsBehindItUntouched)
{
	ossel_nesk_init();
	const float pts[][3] = { { 0, 0.6f, 3.2f }, { 0, 0.6f, 5 }, { 3, -1, 40 } };
	for (const auto &p : pts) {
		float x = -7, y = -8, d = -9;
		EXPECT_EQ(ossel_project(p[0], p[1], p[2], &x, &y, &d), 0) << p[2];
		EXPECT_EQ(x, -7.0f);
		EXPECT_EQ(y, -8.0f);
		EXPECT_EQ(d, -9.0f);
	}
}

TEST_F(OsselProject, DepthIsZeroAtNearAndOneAtFar)
{
	ossel_nesk_init();
	const double len = std::sqrt(0.6 * 0.6 + 3.2 * 3.2);
	const struct {
		double dist, depth, tol;
	} cases[] = { { 0.1, 0.0, 1e-5 }, { 100.0, 1.0, 1e-5 }, { 0.05, -1.001, 1e-3 }, { 3.2557642, 0.97025549, 1e-6 } };
	for (const auto &c : cases) {
		float px = 0, py = (float)(0.6 - c.dist * 0.6 / len), pz = (float)(3.2 - c.dist * 3.2 / len);
		float x, y, d;
		ASSERT_EQ(ossel_project(px, py, pz, &x, &y, &d), 1) << c.dist;
		EXPECT_NEAR(d, c.depth, c.tol) << c.dist;
		EXPECT_NEAR(x, 200.0f, 1e-3f) << c.dist;
		EXPECT_NEAR(y, 200.0f, 1e-3f) << c.dist;
	}
}

TEST_F(OsselProject, NaNCoordinateGivesNaNResults)
{
	ossel_nesk_init();
	float x, y, d;
	EXPECT_EQ(ossel_project(NaN, 0, 0, &x, &y, &d), 1);
	EXPECT_TRUE(std::isnan(x));
	EXPECT_TRUE(std::isnan(y));
	EXPECT_TRUE(std::isnan(d));
}

TEST_F(OsselProject, TrustsTheDirtyFlag)
{
	ossel_nesk_init();
	float x0, y0, d0, x, y, d;
	ossel_project(0.8f, 0.8f, 0.8f, &x0, &y0, &d0);
	gpu_ctx.model[12] = 0.5f;   // moved, but not marked stale
	ossel_project(0.8f, 0.8f, 0.8f, &x, &y, &d);
	EXPECT_EQ(x, x0);
	EXPECT_EQ(y, y0);
	gpu_ctx.mvp_dirty = 1;
	ossel_project(0.8f, 0.8f, 0.8f, &x, &y, &d);
	EXPECT_GT(x, x0 + 10.0f);
	EXPECT_EQ(gpu_ctx.mvp_dirty, 0);
}
