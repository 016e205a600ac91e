// sin and cos of any angle: the reduction by whole turns, exact for every
// float, and the polynomials inside a quarter turn, seen in the frames
#include "ossel_fixture.h"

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
