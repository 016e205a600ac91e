// frames as files: PNG written and read back with libpng, the palette a
// GIF frame gets, and the animated GIF read back with giflib
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "tools/vtcon/vtcon_image.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

struct VtconImage : testing::Test {
	fs::path dir;
	void SetUp() override
	{
		std::string t = (fs::temp_directory_path() / "vtcon-image-XXXXXX").string();
		ASSERT_NE(mkdtemp(t.data()), nullptr);
		dir = t;
	}
	void TearDown() override { fs::remove_all(dir); }
};

// every byte value in every channel, line feeds (0x0A) and CRs included
static vtcon_image every_byte(int w, int h)
{
	vtcon_image img{ w, h, {} };
	for (int i = 0; i < w * h * 3; i++)
		img.rgb.push_back((uint8_t)(i * 7 + i / 251));
	return img;
}

// a frame of the kind the kernel renders: background, a few flat colours
static vtcon_image few_colours(int w, int h, int shift)
{
	vtcon_image img{ w, h, {} };
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			int band = ((x + shift) / 8) % 5;
			bool in = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
			img.rgb.insert(img.rgb.end(), { (uint8_t)(in ? 50 * band : 8), (uint8_t)(in ? 255 - 40 * band : 6),
							(uint8_t)(in ? 85 : 10) });
		}
	return img;
}

// a smooth gradient of 65,536 colours
static vtcon_image gradient()
{
	vtcon_image img{ 256, 256, {} };
	for (int y = 0; y < 256; y++)
		for (int x = 0; x < 256; x++)
			img.rgb.insert(img.rgb.end(), { (uint8_t)x, (uint8_t)y, (uint8_t)(255 - x) });
	return img;
}

// worst and mean difference of one channel sample
static void difference(const vtcon_image &a, const vtcon_image &b, int *worst, double *mean)
{
	long total = 0;
	*worst = 0;
	for (size_t i = 0; i < a.rgb.size(); i++) {
		int d = std::abs(a.rgb[i] - b.rgb[i]);
		total += d;
		*worst = std::max(*worst, d);
	}
	*mean = (double)total / a.rgb.size();
}

static size_t distinct_colours(const vtcon_image &img)
{
	std::set<uint32_t> s;
	for (size_t i = 0; i < img.rgb.size(); i += 3)
		s.insert((uint32_t)img.rgb[i] << 16 | img.rgb[i + 1] << 8 | img.rgb[i + 2]);
	return s.size();
}

TEST_F(VtconImage, PngReadsBackPixelForPixel)
{
	for (auto [w, h] : { std::pair{ 400, 400 }, std::pair{ 1, 1 }, std::pair{ 3, 7 } }) {
		vtcon_image img = every_byte(w, h);
		std::string path = (dir / "f.png").string(), error;
		ASSERT_TRUE(vtcon_png_write(path, img, &error)) << error;
		vtcon_image back;
		ASSERT_TRUE(vtcon_test_read_png(path, &back));
		EXPECT_EQ(back.width, w);
		EXPECT_EQ(back.height, h);
		EXPECT_EQ(back.rgb, img.rgb) << w << "x" << h;
	}
}

TEST_F(VtconImage, PngThatCannotBeWrittenSaysWhereAndLeavesNothing)
{
	std::string path = (dir / "missing" / "f.png").string(), error;
	EXPECT_FALSE(vtcon_png_write(path, every_byte(4, 4), &error));
	EXPECT_NE(error.find(path), std::string::npos);
	EXPECT_FALSE(fs::exists(path));
}

static vtcon_image expand(const vtcon_indexed &ix, int w, int h)
{
	vtcon_image img{ w, h, {} };
	for (uint8_t i : ix.index) {
		uint32_t c = ix.palette.at(i);
		img.rgb.insert(img.rgb.end(), { (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c });
	}
	return img;
}

TEST(VtconPalette, AFewColoursAreKeptExactly)
{
	vtcon_image img = few_colours(64, 48, 0);
	vtcon_indexed ix = vtcon_palette_build(img);
	EXPECT_EQ(ix.palette.size(), distinct_colours(img));
	EXPECT_EQ(expand(ix, 64, 48).rgb, img.rgb);
}

TEST(VtconPalette, ManyColoursAreCutTo256CloseOnes)
{
	vtcon_image noise = every_byte(200, 200);
	ASSERT_GT(distinct_colours(noise), 256u);
	vtcon_indexed ix = vtcon_palette_build(noise);
	EXPECT_LE(ix.palette.size(), 256u);
	EXPECT_GT(ix.palette.size(), 200u);

	// 256 boxes over a smooth gradient leave each channel within a small step
	vtcon_image grad = gradient();
	int worst;
	double mean;
	difference(expand(vtcon_palette_build(grad), 256, 256), grad, &worst, &mean);
	EXPECT_LE(worst, 24);
	EXPECT_LT(mean, 6.0);
}

TEST_F(VtconImage, GifHasEveryFrameLoopsForEverAndKeepsFewColoursExact)
{
	std::vector<vtcon_image> frames;
	for (int i = 0; i < 5; i++)
		frames.push_back(few_colours(40, 30, 3 * i));
	std::string path = (dir / "t.gif").string(), error;
	ASSERT_TRUE(vtcon_gif_write(path, frames, 10, &error)) << error;
	vtcon_test_gif gif;
	ASSERT_TRUE(vtcon_test_read_gif(path, &gif));
	ASSERT_EQ(gif.frames.size(), 5u);
	EXPECT_TRUE(gif.netscape_loop);
	EXPECT_EQ(gif.loop_count, 0);
	for (size_t i = 0; i < frames.size(); i++) {
		EXPECT_EQ(gif.frames[i].width, 40);
		EXPECT_EQ(gif.frames[i].height, 30);
		EXPECT_EQ(gif.frames[i].rgb, frames[i].rgb) << "frame " << i;
		EXPECT_EQ(gif.delays_cs[i], 10);
	}
}

TEST_F(VtconImage, GifOfManyColoursStaysClose)
{
	std::vector<vtcon_image> frames = { gradient() };
	std::string path = (dir / "m.gif").string(), error;
	ASSERT_TRUE(vtcon_gif_write(path, frames, 4, &error)) << error;
	vtcon_test_gif gif;
	ASSERT_TRUE(vtcon_test_read_gif(path, &gif));
	ASSERT_EQ(gif.frames.size(), 1u);
	ASSERT_EQ(gif.frames[0].rgb.size(), frames[0].rgb.size());
	int worst;
	double mean;
	difference(gif.frames[0], frames[0], &worst, &mean);
	EXPECT_LE(worst, 24);
	EXPECT_LT(mean, 6.0);
}

TEST_F(VtconImage, GifRefusesFramesOfDifferentSizes)
{
	std::vector<vtcon_image> frames = { few_colours(40, 30, 0), few_colours(30, 40, 0) };
	std::string path = (dir / "bad.gif").string(), error;
	EXPECT_FALSE(vtcon_gif_write(path, frames, 10, &error));
	EXPECT_FALSE(error.empty());
	EXPECT_FALSE(fs::exists(path));
}
