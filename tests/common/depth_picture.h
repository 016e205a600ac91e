// the depth picture, wherever a test holds one: the host build's depths of
// the shell's gpu cube DEG as greys by the one rule (host/depth_image.h),
// and a PNG of vt-depth's or vtcon's checked against them pixel for pixel
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/depth_image.h"
#include "tests/common/files.h"
#include "tests/unit/ossel_fixture.h"
#include "vtcon_readback.h"

// after gpu cube DEG with its first tries triangles drawn (all of them by
// default): the depths so far at a breakpoint before the next one
inline std::vector<uint8_t> host_depth_greys(int deg, int tries = CUBE_SLOTS / 3)
{
	render_first(shell_angle(deg), tries);
	return depth_image_grey(depth_copy());
}

// a greyscale PNG of those greys
inline void expect_depth_image(const std::filesystem::path &png, const std::vector<uint8_t> &greys)
{
	vtcon_image img;
	ASSERT_TRUE(vtcon_test_read_png(png.string(), &img)) << png;
	EXPECT_EQ(read_file(png).substr(25, 1), std::string(1, '\0')) << png << ": PNG colour type, 0 for grey";
	ASSERT_EQ(img.width * img.height, (int)greys.size()) << png;
	int wrong = 0;
	for (size_t i = 0; i < greys.size(); i++)
		for (int c = 0; c < 3; c++)
			wrong += img.rgb[3 * i + c] != greys[i];
	EXPECT_EQ(wrong, 0) << png << " is not the depths the host build renders";
}
