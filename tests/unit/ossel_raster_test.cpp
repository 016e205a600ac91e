// the rasteriser: which triangles show, the colour rule, depth, edges,
// the corners' weights, hostile coordinates; and the conversions it
// rests on, defined for every float
#include "ossel_fixture.h"

// --- conversions defined for every float ---

TEST(OsselConvert, TruncationSaturatesAndSendsNaNToZero)
{
	const struct {
		float v;
		int32_t i;
	} cases[] = {
		{ 0.0f, 0 },
		{ 1.9f, 1 },
		{ -1.9f, -1 },
		{ 399.99f, 399 },
		{ 2147483520.0f, 2147483520 },
		{ 2147483648.0f, INT32_MAX },
		{ 3e9f, INT32_MAX },
		{ -2147483648.0f, INT32_MIN },
		{ -3e9f, INT32_MIN },
		{ INF, INT32_MAX },
		{ -INF, INT32_MIN },
		{ NaN, 0 },
		{ -NaN, 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(trunc_i32(c.v), c.i) << c.v;
	// a saturated maximum makes an empty range
	EXPECT_EQ(range_end(INT32_MAX, 400), INT32_MIN);
	EXPECT_EQ(range_end(398, 400), 399);
	EXPECT_EQ(range_end(399, 400), 400);
	EXPECT_EQ(range_end(1000, 400), 400);
}

TEST(OsselConvert, ChannelTruncatesToUnsignedLowByte)
{
	const struct {
		float v;
		uint8_t b;
	} cases[] = {
		{ 255.00002f, 255 }, { 254.99998f, 254 },  { 0.99f, 0 },  { -0.5f, 0 }, { -1e9f, 0 }, { 256.0f, 0 },
		{ 300.7f, 44 },      { 4294967040.0f, 0 }, { 5e9f, 255 }, { INF, 255 }, { -INF, 0 },  { NaN, 0 },
	};
	for (const auto &c : cases) {
		u32x4 lanes = truncate_u32((f32x4){ c.v, c.v, c.v, c.v });
		for (int k = 0; k < 4; k++)
			EXPECT_EQ((uint8_t)lanes[k], c.b) << c.v << " lane " << k;
	}
}

// --- the rasteriser ---

using OsselRender = Ossel;

TEST_F(OsselRender, DrawsTheFacesThatTurnToTheCamera)
{
	const struct {
		const char *name;
		float angle;
		int32_t count;
		std::set<int> tris;
	} cases[] = {
		{ "0", 0.0f, 2, { 1, 2 } },
		{ "default 0.7854", 0.7854f, 4, { 1, 2, 7, 8 } },
		{ "30 degrees", shell_angle(30), 4, { 1, 2, 7, 8 } },
		{ "45 degrees", shell_angle(45), 4, { 1, 2, 7, 8 } },
		{ "90 degrees", shell_angle(90), 2, { 7, 8 } },
		{ "-30 degrees", shell_angle(-30), 4, { 1, 2, 5, 6 } },
	};
	for (const auto &c : cases) {
		SetUp();
		drawn d = render_marked(c.angle);
		EXPECT_EQ(d.count, c.count) << c.name;
		EXPECT_EQ(d.tris, c.tris) << c.name;
	}
}

TEST_F(OsselRender, EveryPixelIsClearOrItsFaceColourLessAtMostOne)
{
	const std::vector<rgb> faces(std::begin(TRI_RGB), std::end(TRI_RGB));
	const float angles[] = { 0.0f,
				 0.7854f,
				 shell_angle(30),
				 shell_angle(90),
				 shell_angle(180),
				 shell_angle(250),
				 shell_angle(1000000) };
	for (float a : angles) {
		ossel_nesk_render(a);
		EXPECT_EQ(pixels_outside_rule(faces), 0) << a;
	}
	// and the clear writes exactly its pattern and depth 1 everywhere
	set_mesh({});
	ossel_nesk_render(0.0f);
	EXPECT_EQ(pixels_outside_rule({}), 0);
	for (int32_t i = 0; i < FRAME_PIXELS; i++)
		ASSERT_EQ(gpu_depth[i], 1.0f) << i;
}

TEST_F(OsselRender, EqualDepthKeepsTheFirstTriangle)
{
	ossel_nesk_init();
	std::vector<gpu_vertex> v(cube, cube + 3);
	for (gpu_vertex c : std::vector<gpu_vertex>(cube, cube + 3)) {
		c.r = 1, c.g = 2, c.b = 3;
		v.push_back(c);
	}
	set_mesh(v);
	EXPECT_EQ(ossel_nesk_render(0.0f), 1);
	EXPECT_EQ(pixels_outside_rule({ TRI_RGB[0] }), 0);
}

TEST_F(OsselRender, SkipsDegenerateBackAndBehindTheCameraTriangles)
{
	ossel_nesk_init();
	const struct {
		const char *name;
		gpu_vertex v[3];
	} cases[] = {
		{ "collinear, L = 0",
		  { { -0.5f, -0.5f, 0.8f, 9, 9, 9 }, { 0, 0, 0.8f, 9, 9, 9 }, { 0.5f, 0.5f, 0.8f, 9, 9, 9 } } },
		{ "clockwise",
		  { { -0.8f, -0.8f, 0.8f, 9, 9, 9 }, { 0.8f, 0.8f, 0.8f, 9, 9, 9 }, { 0.8f, -0.8f, 0.8f, 9, 9, 9 } } },
		{ "corner behind",
		  { { -0.8f, -0.8f, 0.8f, 9, 9, 9 }, { 0.8f, -0.8f, 0.8f, 9, 9, 9 }, { 0, 0.6f, 9, 9, 9, 9 } } },
		{ "left of the frame",
		  { { -9, -0.1f, 0, 9, 9, 9 }, { -8, -0.1f, 0, 9, 9, 9 }, { -8, 0.1f, 0, 9, 9, 9 } } },
	};
	for (const auto &c : cases) {
		set_mesh({ c.v[0], c.v[1], c.v[2] });
		EXPECT_EQ(ossel_nesk_render(0.0f), 0) << c.name;
		EXPECT_EQ(pixels_outside_rule({}), 0) << c.name;
	}
}

TEST_F(OsselRender, EdgeTestsAreInclusive)
{
	// an odd width puts x = 0 on the screen at 200.5, the centre of column
	// 200: the triangle's left edge runs exactly through those centres.
	// turning the corners round puts that edge under each of the three tests
	const gpu_vertex corners[3] = { { 0, -0.5f, 0, 50, 60, 70 },
					{ 0.5f, 0, 0, 50, 60, 70 },
					{ 0, 0.5f, 0, 50, 60, 70 } };
	for (int first = 0; first < 3; first++) {
		SetUp();
		ossel_nesk_init();
		gpu_ctx.width = 401;
		gpu_ctx.height = 399;
		set_mesh({ corners[first], corners[(first + 1) % 3], corners[(first + 2) % 3] });
		EXPECT_EQ(ossel_nesk_render(0.0f), 1);
		int32_t on_edge = 0, left_of_it = 0;
		for (int32_t y = 0; y < 399; y++) {
			on_edge += gpu_color[(y * 401 + 200) * 3] != 8;
			left_of_it += gpu_color[(y * 401 + 199) * 3] != 8;
		}
		EXPECT_GT(on_edge, 50) << first;
		EXPECT_EQ(left_of_it, 0) << first;
	}
}

TEST_F(OsselRender, ColourAndDepthFollowTheCornersWeights)
{
	// red, green and blue corners at three depths: where a channel peaks,
	// the depth is nearest its own corner's; the weights sum to 1
	ossel_nesk_init();
	const gpu_vertex v[3] = { { -0.8f, -0.8f, 0.8f, 255, 0, 0 },
				  { 0.8f, -0.8f, -0.8f, 0, 255, 0 },
				  { 0, 0.8f, 0, 0, 0, 255 } };
	float D[3], x, y;
	for (int k = 0; k < 3; k++)
		ASSERT_EQ(ossel_project(v[k].x, v[k].y, v[k].z, &x, &y, &D[k]), 1);
	set_mesh({ v[0], v[1], v[2] });
	ASSERT_EQ(ossel_nesk_render(0.0f), 1);
	int32_t peak[3] = { -1, -1, -1 };
	for (int32_t i = 0; i < FRAME_PIXELS; i++) {
		const uint8_t *p = gpu_color + 3 * i;
		if (gpu_depth[i] == 1.0f)
			continue;
		int sum = p[0] + p[1] + p[2];
		ASSERT_TRUE(sum >= 252 && sum <= 255) << i << ": " << sum;
		for (int k = 0; k < 3; k++)
			if (peak[k] < 0 || p[k] > gpu_color[3 * peak[k] + k])
				peak[k] = i;
	}
	for (int k = 0; k < 3; k++) {
		ASSERT_GE(peak[k], 0);
		EXPECT_GE(gpu_color[3 * peak[k] + k], 200) << k;
		float d = gpu_depth[peak[k]];
		for (int j = 0; j < 3; j++) {
			if (j == k)
				continue;
			EXPECT_LT(std::fabs(d - D[k]), std::fabs(d - D[j])) << k << " vs " << j;
		}
	}
}

// NaN, infinite and huge coordinates: nothing outside the buffers is
// touched (the sanitizer builds check), every pixel keeps the rule
TEST_F(OsselRender, HostileCoordinatesStayInsideTheFrame)
{
	ossel_nesk_init();
	const float big[] = { NaN, INF, -INF, 1e30f, -1e30f, 3e9f, 1e6f };
	const rgb mark = { 90, 91, 92 };
	for (float b : big) {
		const gpu_vertex tris[][3] = {
			{ { -b, -0.5f, 0, 90, 91, 92 }, { b, -0.5f, 0, 90, 91, 92 }, { 0, 0.5f, 0, 90, 91, 92 } },
			{ { -0.8f, -0.8f, 0.8f, 90, 91, 92 },
			  { b, -0.8f, 0.8f, 90, 91, 92 },
			  { 0.8f, b, 0.8f, 90, 91, 92 } },
			{ { b, b, b, 90, 91, 92 }, { b, -b, b, 90, 91, 92 }, { -b, b, -b, 90, 91, 92 } },
			{ { -0.8f, -0.8f, 3.1f, 90, 91, 92 },
			  { b, -0.8f, 3.1f, 90, 91, 92 },
			  { 0.8f, 0.8f, 3.1f, 90, 91, 92 } },
		};
		for (const auto &t : tris) {
			set_mesh({ t[0], t[1], t[2] });
			int32_t n = ossel_nesk_render(0.0f);
			EXPECT_TRUE(n == 0 || n == 1) << b;
			EXPECT_EQ(pixels_outside_rule({ mark }), 0) << b;
		}
	}
}
