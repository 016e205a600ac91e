// the depth buffer as a picture: the greys of known depths, and the
// buffer read as the target holds it and as a PFM
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/depth_image.h"

static const float NaN = std::numeric_limits<float>::quiet_NaN();
static const float INF = std::numeric_limits<float>::infinity();

TEST(DepthImage, GreysRunFromTheNearestToTheFarthestWrittenDepth)
{
	const struct {
		const char *what;
		std::vector<float> depth;
		std::vector<uint8_t> grey;
	} cases[] = {
		{ "nearest 255, farthest 48, between them linearly, the cleared 0",
		  { 0.25f, 0.75f, 0.375f, 1.0f },
		  { 255, 48, 203, 0 } },
		{ "the camera plane's 0 and a depth just short of the far plane",
		  { 0.0f, std::nextafter(1.0f, 0.0f), 0.25f },
		  { 255, 48, 203 } },
		{ "not finite or outside [0, 1]: black, and no part of the span",
		  { 0.25f, NaN, -0.5f, 1.5f, INF, -INF, 0.75f },
		  { 255, 0, 0, 0, 0, 0, 48 } },
		{ "a frame of one depth", { 0.5f, 1.0f, 0.5f }, { 255, 0, 255 } },
		{ "nothing written", { 1.0f, 1.0f }, { 0, 0 } },
	};
	for (const auto &k : cases)
		EXPECT_EQ(depth_image_grey(k.depth), k.grey) << k.what;
}

TEST(DepthImage, PpmHasAGreyTripleAPixel)
{
	depth_map m{ 2, 1, { 0.25f, 1.0f } };
	EXPECT_EQ(depth_image_ppm(m), std::string("P6\n2 1\n255\n\xff\xff\xff\0\0\0", 17));
}

static std::string float_bytes(float v, bool little_endian)
{
	char b[4];
	std::memcpy(b, &v, 4);
	std::string s(b, 4);
	return little_endian ? s : std::string(s.rbegin(), s.rend());
}

// 2x2, the rows bottom up: the bottom row 0.1 0.2, the top 0.3 0.4
static std::string pfm(const std::string &header, bool little_endian)
{
	std::string s = header;
	for (float v : { 0.1f, 0.2f, 0.3f, 0.4f })
		s += float_bytes(v, little_endian);
	return s;
}

TEST(DepthImage, PfmIsReadTopRowFirstInEitherByteOrder)
{
	for (bool le : { true, false }) {
		depth_map m;
		std::string error;
		ASSERT_TRUE(depth_pfm_read(pfm(le ? "Pf\n2 2\n-1.0\n" : "Pf\n2 2\n1.0\n", le), &m, &error)) << error;
		EXPECT_EQ(m.width, 2);
		EXPECT_EQ(m.height, 2);
		EXPECT_EQ(m.depth, (std::vector<float>{ 0.3f, 0.4f, 0.1f, 0.2f }))
			<< (le ? "little" : "big") << "-endian";
	}
}

TEST(DepthImage, PfmOfTheWrongShapeIsRefused)
{
	const struct {
		std::string bytes, why;
	} cases[] = {
		{ pfm("PF\n2 2\n-1.0\n", true), "a colour PFM (PF)" },
		{ "P6\n2 2\n255\n", "does not begin with Pf" },
		{ "Pf\n2 2", "ends before its width, height and scale" },
		{ pfm("Pf\n0 2\n-1.0\n", true), "width, height or scale is out of range (0 2 -1.0)" },
		{ pfm("Pf\n2 2\n0\n", true), "width, height or scale is out of range" },
		{ pfm("Pf\n2 2\n-1.0\n", true).substr(0, 27), "holds 15 bytes of depths, not 2x2x4" },
		{ pfm("Pf\n2 1\n-1.0\n", true), "holds 16 bytes of depths, not 2x1x4" },
	};
	for (const auto &k : cases) {
		depth_map m;
		std::string error;
		EXPECT_FALSE(depth_pfm_read(k.bytes, &m, &error)) << k.why;
		EXPECT_NE(error.find(k.why), std::string::npos) << error;
	}
}

TEST(DepthImage, TargetBytesAreReadTopRowFirstWhenTheyFitTheFrame)
{
	depth_map m;
	std::string why;
	ASSERT_TRUE(depth_map_from_target(float_bytes(0.5f, true) + float_bytes(1.0f, true), 1, 2, &m, &why)) << why;
	EXPECT_EQ(m.depth, (std::vector<float>{ 0.5f, 1.0f }));
	EXPECT_FALSE(depth_map_from_target(std::string(12, '\0'), 2, 2, &m, &why));
	EXPECT_EQ(why, "gpu_depth holds 12 bytes, not 2x2x4");
}
