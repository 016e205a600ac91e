// the renderer built for the host against the fake PL011: printer, mesh
// and camera, projection, rasteriser, angle reduction, PPM stream, status.
// the renderer spells out its fused steps, so the host computes the
// target's bits; values given as decimals are compared within a few ulps,
// values given as bits exactly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_pl011.h"
#include "host/console.h"
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"
#include "ossel_demo/ossel_demo.h"

namespace {

const float DEG = 0.0174533f;   // the shell's degree factor
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

float shell_angle(int32_t deg)
{
	return (float)deg * DEG;
}

uint32_t bits_of(float v)
{
	return __builtin_bit_cast(uint32_t, v);
}

// distance in units in the last place; NaN is far from everything
int64_t ulps(float a, float b)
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
void expect_float(float actual, float expected, const std::string &what)
{
	if (std::fabs(expected) < 1e-6f)
		EXPECT_NEAR(actual, expected, 1e-6f) << what;
	else
		EXPECT_LE(ulps(actual, expected), 4) << what << ": " << actual << " vs " << expected;
}

struct rgb {
	uint8_t r, g, b;
	bool operator==(const rgb &) const = default;
};

std::ostream &operator<<(std::ostream &o, const rgb &c)
{
	return o << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")";
}

const rgb CLEAR = { 8, 6, 10 };

// colours of triangles 1..12 of the mesh, by index 0..11
const rgb TRI_RGB[12] = {
	{ 255, 45, 85 }, { 255, 45, 85 }, { 217, 64, 20 }, { 217, 64, 20 }, { 212, 175, 55 }, { 212, 175, 55 },
	{ 40, 12, 18 },  { 40, 12, 18 },  { 200, 50, 60 }, { 200, 50, 60 }, { 40, 12, 18 },   { 40, 12, 18 },
};

rgb pixel(int32_t x, int32_t y)
{
	const uint8_t *p = gpu_color + (y * FRAME_W + x) * 3;
	return { p[0], p[1], p[2] };
}

// truncation may take one off any channel, never more, never add
bool within_rule(rgb px, rgb face)
{
	auto ok = [](uint8_t v, uint8_t c) { return v == c || v + 1 == c; };
	return ok(px.r, face.r) && ok(px.g, face.g) && ok(px.b, face.b);
}

// the number of pixels that are neither the clear colour nor within the
// rule of one of the given colours
int32_t pixels_outside_rule(const std::vector<rgb> &faces)
{
	int32_t bad = 0;
	for (int32_t i = 0; i < FRAME_PIXELS; i++) {
		rgb px = pixel(i % FRAME_W, i / FRAME_W);
		bool ok = px == CLEAR;
		for (const rgb &f : faces)
			ok = ok || within_rule(px, f);
		bad += !ok;
	}
	return bad;
}

std::vector<uint8_t> color_copy()
{
	return { gpu_color, gpu_color + sizeof gpu_color };
}
std::vector<float> depth_copy()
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

drawn render_marked(float angle)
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

void set_mesh(const std::vector<gpu_vertex> &v)
{
	std::memset(cube, 0, sizeof cube);
	for (size_t i = 0; i < v.size(); i++)
		cube[i] = v[i];
	cube_n = (int32_t)v.size();
}

}   // namespace

// --- the renderer's printer ---

using OsselPutDec = Ossel;

TEST_F(OsselPutDec, SendsAllDigitsAndNothingAfter)
{
	const struct {
		int32_t v;
		std::string sent;
	} cases[] = {
		{ 0, "0" }, { 7, "7" }, { 10, "10" }, { 400, "400" }, { 2147483647, "2147483647" },
	};
	for (const auto &c : cases) {
		uart_put_dec(c.v);
		EXPECT_EQ(fake_pl011_take_output(), c.sent) << c.v;
	}
}

// --- mesh, context and camera ---

using OsselInit = Ossel;

TEST_F(OsselInit, BuildsTheCubeCounterClockwiseFromOutside)
{
	ossel_nesk_init();
	ASSERT_EQ(cube_n, 36);
	EXPECT_EQ(cube[0].x, -0.8f);
	EXPECT_EQ(cube[0].y, -0.8f);
	EXPECT_EQ(cube[0].z, 0.8f);
	EXPECT_EQ(cube[35].x, -0.8f);
	EXPECT_EQ(cube[35].y, -0.8f);
	EXPECT_EQ(cube[35].z, 0.8f);
	EXPECT_EQ(bits_of(cube[0].x), 0xbf4ccccdu);
	for (int t = 0; t < 12; t++) {
		const gpu_vertex *v = &cube[3 * t];
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ((rgb{ v[k].r, v[k].g, v[k].b }), TRI_RGB[t]) << "triangle " << t + 1;
			EXPECT_EQ(std::fabs(v[k].x), 0.8f);
			EXPECT_EQ(std::fabs(v[k].y), 0.8f);
			EXPECT_EQ(std::fabs(v[k].z), 0.8f);
		}
		// (b - a) x (c - a) points away from the centre
		float ux = v[1].x - v[0].x, uy = v[1].y - v[0].y, uz = v[1].z - v[0].z;
		float wx = v[2].x - v[0].x, wy = v[2].y - v[0].y, wz = v[2].z - v[0].z;
		float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
		float cx = v[0].x + v[1].x + v[2].x, cy = v[0].y + v[1].y + v[2].y, cz = v[0].z + v[1].z + v[2].z;
		EXPECT_GT(nx * cx + ny * cy + nz * cz, 0.0f) << "triangle " << t + 1;
	}
}

TEST_F(OsselInit, SetsTheContextAndLeavesTheBuffers)
{
	std::memset(gpu_color, 0x5a, sizeof gpu_color);
	gpu_depth[123] = 7.0f;
	ossel_nesk_init();
	EXPECT_EQ(gpu_ready, 1);
	EXPECT_EQ(gpu_ctx.width, 400);
	EXPECT_EQ(gpu_ctx.height, 400);
	EXPECT_EQ(gpu_ctx.color, gpu_color);
	EXPECT_EQ(gpu_ctx.depth, gpu_depth);
	EXPECT_EQ(gpu_ctx.mvp_dirty, 1);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(gpu_ctx.model[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
	EXPECT_EQ(gpu_color[479999], 0x5a);
	EXPECT_EQ(gpu_depth[123], 7.0f);
}

TEST_F(OsselInit, ViewIsTheLookAtCameraAndProjIsFixed)
{
	ossel_nesk_init();
	// storage order; the entry at 13 is the rounding residue of -(u . E)
	const uint32_t view[16] = {
		0x3f7fffff, 0,          0,          0, 0, 0x3f7b9d82, 0x3e3cb623, 0,
		0,          0xbe3cb622, 0x3f7b9d83, 0, 0, 0x32b1e274, 0xc0505e71, 0x3f800000,
	};
	for (int i = 0; i < 16; i++) {
		if (view[i] == 0)
			EXPECT_EQ(gpu_ctx.view[i], 0.0f) << "view[" << i << "]";
		else
			EXPECT_EQ(bits_of(gpu_ctx.view[i]), view[i]) << "view[" << i << "]";
	}
	const uint32_t proj[16] = {
		0x3ff60cfa, 0, 0, 0, 0, 0x3ff60cfa, 0, 0, 0, 0, 0xbf80419a, 0xbf800000, 0, 0, 0xbe4d0148, 0,
	};
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(bits_of(gpu_ctx.proj[i]), proj[i]) << "proj[" << i << "]";
}

TEST_F(OsselInit, SecondCallKeepsMeshMvpAndBuffersResetsModel)
{
	ossel_nesk_init();
	ossel_nesk_render(0.7854f);
	gpu_vertex mesh[36];
	std::memcpy(mesh, cube, sizeof mesh);
	float mvp[16];
	std::memcpy(mvp, gpu_ctx.mvp, sizeof mvp);
	auto color = color_copy();
	auto depth = depth_copy();
	ASSERT_EQ(gpu_ctx.mvp_dirty, 0);

	ossel_nesk_init();
	EXPECT_EQ(cube_n, 36);
	for (int i = 0; i < 36; i++) {
		const gpu_vertex &a = mesh[i], &b = cube[i];
		EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.r == b.r && a.g == b.g && a.b == b.b) << i;
	}
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(gpu_ctx.model[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
	EXPECT_EQ(gpu_ctx.mvp_dirty, 1);
	EXPECT_EQ(std::memcmp(mvp, gpu_ctx.mvp, sizeof mvp), 0);
	EXPECT_EQ(color, color_copy());
	EXPECT_EQ(depth, depth_copy());
	EXPECT_EQ(gpu_ready, 1);
}

TEST_F(OsselInit, KeepsAMeshThatIsNotEmpty)
{
	const float p[3] = { 1, 2, 3 };
	push_tri(p, p, p, 0x010203);
	ossel_nesk_init();
	EXPECT_EQ(cube_n, 3);
	EXPECT_EQ(cube[0].x, 1.0f);
	EXPECT_EQ(cube[3].x, 0.0f);
}

using OsselPushTri = Ossel;

TEST_F(OsselPushTri, FillsThreeSlotsOrRefusesWhenFewerAreFree)
{
	const float a[3] = { 1, 2, 3 }, b[3] = { 4, 5, 6 }, c[3] = { 7, 8, 9 };
	const struct {
		int32_t n_before, n_after;
	} cases[] = { { 0, 3 }, { 33, 36 }, { 34, 34 }, { 35, 35 }, { 36, 36 } };
	for (const auto &k : cases) {
		std::memset(cube, 0, sizeof cube);
		cube_n = k.n_before;
		push_tri(a, b, c, 0xaabbccdd);
		EXPECT_EQ(cube_n, k.n_after) << k.n_before;
		if (k.n_after == k.n_before) {
			for (const gpu_vertex &v : cube)
				EXPECT_EQ(v.x, 0.0f) << k.n_before;
			continue;
		}
		const gpu_vertex *v = &cube[k.n_before];
		const float *pts[3] = { a, b, c };
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(v[i].x, pts[i][0]);
			EXPECT_EQ(v[i].y, pts[i][1]);
			EXPECT_EQ(v[i].z, pts[i][2]);
			EXPECT_EQ((rgb{ v[i].r, v[i].g, v[i].b }), (rgb{ 0xdd, 0xcc, 0xbb }));
		}
	}
}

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

// --- angles beyond a quarter turn ---

using OsselAngles = Ossel;

TEST_F(OsselAngles, QuarterTurnBoundIsTheShells90Degrees)
{
	EXPECT_EQ(QUARTER_TURN, shell_angle(90));
	EXPECT_EQ(bits_of(QUARTER_TURN), bits_of(1.570797f));
	EXPECT_GT((double)QUARTER_TURN, 1.5707963267948966);
}

TEST_F(OsselAngles, InsideTheBoundThePolynomialsRunUnchanged)
{
	const float angles[] = { 0.0f,    -0.0f,           shell_angle(30),  shell_angle(45),
				 0.7854f, shell_angle(90), -shell_angle(90), 1.2f,
				 -0.3f };
	for (float a : angles) {
		float s, c, ps, pc;
		ossel_sin_cos(a, &s, &c);
		taylor_sin_cos(a, &ps, &pc);
		EXPECT_EQ(bits_of(s), bits_of(ps)) << a;
		EXPECT_EQ(bits_of(c), bits_of(pc)) << a;
	}
	// one ulp past the bound the fold takes over: cos just below 0
	float s, c;
	ossel_sin_cos(std::nextafter(QUARTER_TURN, 2.0f), &s, &c);
	EXPECT_LT(c, 0.0f);
	EXPECT_NEAR(s, 1.0045f, 1e-3f);
}

TEST_F(OsselAngles, FacesBeyondAQuarterTurn)
{
	const struct {
		int32_t deg;
		int32_t count;
		std::set<int> tris;
	} cases[] = {
		{ 180, 2, { 3, 4 } },       { -180, 2, { 3, 4 } },      { 270, 2, { 5, 6 } },
		{ -90, 2, { 5, 6 } },       { 360, 2, { 1, 2 } },       { -360, 2, { 1, 2 } },
		{ 720, 2, { 1, 2 } },       { 405, 4, { 1, 2, 7, 8 } }, { 135, 4, { 3, 4, 7, 8 } },
		{ 225, 4, { 3, 4, 5, 6 } }, { 3600 + 90, 2, { 7, 8 } },
	};
	for (const auto &c : cases) {
		SetUp();
		drawn d = render_marked(shell_angle(c.deg));
		EXPECT_EQ(d.count, c.count) << c.deg;
		EXPECT_EQ(d.tris, c.tris) << c.deg;
	}
}

// a whole turn more gives the same coverage; the turn's residue (the
// shell's 360 degrees are 2.6e-6 rad past 2 pi) moves only the truncated
// last unit of some channels
TEST_F(OsselAngles, WholeTurnsGiveTheSameFrameUpToTheLastUnit)
{
	const struct {
		int32_t deg, turned;
	} cases[] = { { 0, 360 }, { 0, 720 }, { 0, -360 }, { 45, 405 }, { 180, -180 } };
	for (const auto &c : cases) {
		int32_t n0 = ossel_nesk_render(shell_angle(c.deg));
		auto f0 = color_copy();
		int32_t n1 = ossel_nesk_render(shell_angle(c.turned));
		auto f1 = color_copy();
		EXPECT_EQ(n0, n1) << c.deg << " vs " << c.turned;
		int32_t worse = 0;
		for (size_t i = 0; i < f0.size(); i++)
			worse += std::abs(f0[i] - f1[i]) > 1;
		EXPECT_EQ(worse, 0) << c.deg << " vs " << c.turned;
	}
}

TEST_F(OsselAngles, NonFiniteAnglesRenderTheFrameOfZero)
{
	ossel_nesk_render(0.0f);
	auto f0 = color_copy();
	for (float a : { NaN, INF, -INF }) {
		EXPECT_EQ(ossel_nesk_render(a), 2) << a;
		EXPECT_EQ(f0, color_copy()) << a;
		for (int i = 0; i < 16; i++)
			EXPECT_EQ(gpu_ctx.model[i], i % 5 == 0 ? 1.0f : 0.0f) << a;
	}
}

TEST(OsselReduce, WholeTurnsComeOffExactlyOverTheShellsRange)
{
	// long double's 2 pi carries 64 bits: good to about 1e-12 here, while a
	// reduction by a double 2 pi would be off by up to 1e-9
	const long double turn = 6.283185307179586476925286766559L;
	const int32_t degs[] = { 91,        180,      359,       360,       405,          1000000,
				 123456789, -7777777, INT32_MAX, INT32_MIN, INT32_MIN + 1 };
	for (int32_t d : degs) {
		float x = shell_angle(d);
		EXPECT_NEAR((long double)reduce_turns(x), remainderl(x, turn), 1e-11L) << d;
	}
	const float small[] = { 1.6f, 2.5f, 3.14159f, -3.0f };
	for (float x : small)
		EXPECT_NEAR(reduce_turns(x), (double)x, 1e-15) << x;
}

TEST(OsselReduce, HugeFloatsReduceExactly)
{
	// x - nint(x / 2pi) * 2pi, worked out to 600 bits
	const struct {
		float x;
		double r;
	} cases[] = {
		{ FLT_MAX, -0x1.191cfe681daf7p-1 },
		{ 0x1.93e594p+99f, -0x1.1d4c0fc9c4aa8p+1 },
		{ 0x1p100f, -0x1.0f45204cd2192p+0 },
		{ 0x1p24f, -0x1.c9b6498c1137fp-1 },
	};
	for (const auto &c : cases) {
		EXPECT_NEAR(reduce_turns(c.x), c.r, 1e-15) << c.x;
		EXPECT_NEAR(reduce_turns(-c.x), -c.r, 1e-15) << c.x;
	}
}

// no angle scales or skews the cube beyond what the polynomials do at the
// bound, and every angle turns the right way
TEST(OsselReduce, AnyAngleIsARotationWithinThePolynomialError)
{
	float sb, cb;
	taylor_sin_cos(QUARTER_TURN, &sb, &cb);
	const float max_scale = sb * sb + cb * cb;
	std::vector<float> angles;
	for (int32_t d = -1080; d <= 1080; d++)
		angles.push_back(shell_angle(d));
	for (int32_t d : { 1000000, 123456789, INT32_MAX, INT32_MIN, -987654321 })
		angles.push_back(shell_angle(d));
	for (float x : { 1e10f, -3e20f, FLT_MAX, 0x1.8p-3f, 4.0f, -5.5f, 1e-30f })
		angles.push_back(x);
	for (float x : angles) {
		float s, c;
		ossel_sin_cos(x, &s, &c);
		float scale = s * s + c * c;
		EXPECT_GE(scale, 1.0f - 1e-6f) << x;
		EXPECT_LE(scale, max_scale + 1e-6f) << x;
		EXPECT_NEAR(s, std::sin((double)x), 0.0046) << x;
		EXPECT_NEAR(c, std::cos((double)x), 0.0201) << x;
	}
}

// --- frame export and status ---

namespace {
const std::string PPM_HEADER = std::string(CONSOLE_FRAME_HEADER);
}

using OsselDump = Ossel;

TEST_F(OsselDump, BeforeAnyRenderSendsBlackAndInitialises)
{
	ossel_nesk_dump_ppm();
	std::string out = fake_pl011_take_output();
	ASSERT_EQ(out.size(), 480017u);
	EXPECT_EQ(out.substr(0, 16), PPM_HEADER);
	EXPECT_EQ(out.substr(16, 480000), std::string(480000, '\0'));
	EXPECT_EQ(out.back(), '\n');
	EXPECT_EQ(gpu_ready, 1);
	EXPECT_EQ(cube_n, 36);
}

TEST_F(OsselDump, SendsTheColourBufferAsItIs)
{
	ossel_nesk_render(0.0f);
	fake_pl011_take_output();
	ossel_nesk_dump_ppm();
	std::string out = fake_pl011_take_output();
	ASSERT_EQ(out.size(), 480017u);
	const uint8_t header[16] = { 0x50, 0x36, 0x0d, 0x0a, 0x34, 0x30, 0x30, 0x20,
				     0x34, 0x30, 0x30, 0x0a, 0x32, 0x35, 0x35, 0x0a };
	EXPECT_EQ(std::memcmp(out.data(), header, 16), 0);
	EXPECT_EQ(out.substr(16, 3), "\x08\x06\x0a");
	EXPECT_EQ(out.substr(16 + 240600, 3), "\xff\x2d\x55");
	EXPECT_EQ(std::memcmp(out.data() + 16, gpu_color, sizeof gpu_color), 0);
	EXPECT_EQ(out[480016], '\x0a');

	ossel_nesk_dump_ppm();
	EXPECT_EQ(fake_pl011_take_output(), out);
}

using OsselInfo = Ossel;

TEST_F(OsselInfo, SendsTheFourLinesAndReadsNothing)
{
	const std::string text =
		"Ossel GPU v0.1 on NESK bare metal\r\n"
		"  framebuffer: 400x400  (468 KB color + 625 KB depth)\r\n"
		"  pipeline: vertex xform -> barycentric raster -> depth test\r\n"
		"  shading: flat + Gouraud, backface cull\r\n";
	ossel_nesk_info();
	EXPECT_EQ(fake_pl011_take_output(), text);
	EXPECT_EQ(gpu_ready, 0);
	ossel_nesk_render(0.3f);
	fake_pl011_take_output();
	ossel_nesk_info();
	EXPECT_EQ(fake_pl011_take_output(), text);
}
