// a frame: initialised on the way, the rotation and its mvp, both buffers
// cleared to exactly their size, complete triangles drawn, nothing kept
// from the frame before
#include "ossel_fixture.h"

using OsselRender = Ossel;

TEST_F(OsselRender, CentreIsFrontColourAndCornerKeepsTheClear)
{
	EXPECT_EQ(ossel_nesk_render(0.0f), 2);   // initialises on the way
	EXPECT_EQ(gpu_ready, 1);
	EXPECT_EQ(pixel(200, 200), (rgb{ 255, 45, 85 }));
	EXPECT_EQ(pixel(0, 0), CLEAR);
	EXPECT_EQ(gpu_depth[0], 1.0f);
	EXPECT_EQ(pixel(399, 399), CLEAR);
	EXPECT_EQ(gpu_depth[FRAME_PIXELS - 1], 1.0f);
	EXPECT_LT(gpu_depth[200 * 400 + 200], 1.0f);
}

TEST_F(OsselRender, AFrameDoesNotDependOnTheOneBefore)
{
	EXPECT_EQ(ossel_nesk_render(0.0f), 2);
	auto color = color_copy();
	auto depth = depth_copy();
	SetUp();
	EXPECT_EQ(ossel_nesk_render(0.7854f), 4);
	EXPECT_EQ(ossel_nesk_render(0.0f), 2);
	EXPECT_EQ(color, color_copy());
	EXPECT_EQ(depth, depth_copy());
}

TEST_F(OsselRender, WritesTheRotationAndRebuildsMvpOnce)
{
	ossel_nesk_render(0.7854f);
	expect_float(gpu_ctx.model[0], 0.70742792f, "model[0]");
	expect_float(gpu_ctx.model[10], 0.70742792f, "model[10]");
	expect_float(gpu_ctx.model[8], 0.70714432f, "model[8]");
	expect_float(gpu_ctx.model[2], -0.70714432f, "model[2]");
	EXPECT_EQ(gpu_ctx.model[5], 1.0f);
	EXPECT_EQ(gpu_ctx.model[15], 1.0f);
	EXPECT_EQ(gpu_ctx.mvp_dirty, 0);
	// mvp is proj * view * model of the new model
	float t[16], mvp[16];
	const gpu_context &g = gpu_ctx;
	for (int c = 0; c < 4; c++)
		for (int r = 0; r < 4; r++) {
			t[4 * c + r] = 0;
			for (int k = 0; k < 4; k++)
				t[4 * c + r] += g.view[4 * k + r] * g.model[4 * c + k];
		}
	for (int c = 0; c < 4; c++)
		for (int r = 0; r < 4; r++) {
			mvp[4 * c + r] = 0;
			for (int k = 0; k < 4; k++)
				mvp[4 * c + r] += g.proj[4 * k + r] * t[4 * c + k];
		}
	for (int i = 0; i < 16; i++)
		expect_float(g.mvp[i], mvp[i], "mvp[" + std::to_string(i) + "]");
}

TEST_F(OsselRender, MeshesOfFewVerticesDrawOnlyCompleteTriangles)
{
	ossel_nesk_init();
	std::vector<gpu_vertex> front(cube, cube + 6);   // the +z face
	for (int32_t n = 0; n <= 6; n++) {
		set_mesh(std::vector<gpu_vertex>(front.begin(), front.begin() + n));
		std::memset(gpu_color, 0, sizeof gpu_color);
		gpu_ctx.mvp_dirty = 1;
		int32_t expected = n / 3;
		EXPECT_EQ(ossel_nesk_render(0.0f), expected) << n;
		EXPECT_EQ(pixel(3, 3), CLEAR) << n;
		EXPECT_EQ(gpu_ctx.model[0], 1.0f) << n;
		EXPECT_EQ(gpu_ctx.mvp_dirty, n < 3 ? 1 : 0) << n;
	}
}

TEST_F(OsselRender, ClearCoversExactlyWidthTimesHeight)
{
	// a frame size that is not a multiple of 8 ends pixel by pixel
	ossel_nesk_init();
	set_mesh({});
	gpu_ctx.width = 7;
	gpu_ctx.height = 3;
	std::memset(gpu_color, 0x77, sizeof gpu_color);
	for (float &d : gpu_depth)
		d = 5.0f;
	EXPECT_EQ(ossel_nesk_render(0.0f), 0);
	for (int32_t i = 0; i < 21; i++) {
		EXPECT_EQ((rgb{ gpu_color[3 * i], gpu_color[3 * i + 1], gpu_color[3 * i + 2] }), CLEAR) << i;
		EXPECT_EQ(gpu_depth[i], 1.0f) << i;
	}
	EXPECT_EQ(gpu_color[63], 0x77);
	EXPECT_EQ(gpu_depth[21], 5.0f);
}
