// frames as files: PNG written and read back with libpng, the palette a
// GIF frame gets, and the animated GIF read back with giflib
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "tests/common/files.h"
#include "tools/vtcon/vtcon_image.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

struct VtconImage : testing::Test {
	temp_dir tmp{ "vtcon-image" };
	fs::path dir = tmp.path;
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
			img.rgb.insert(img.rgb.end(), { (uint8_t)(in ? 50 * band : 8),
							(uint8_t)(in ? 255 - 40 * band : 6), (uint8_t)(in ? 85 : 10) });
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

// uniform noise, over nearly every cell of giflib's 15-bit colour cube
static vtcon_image noise(int w, int h)
{
	vtcon_image img{ w, h, {} };
	std::mt19937 gen(7);
	for (int i = 0; i < w * h * 3; i++)
		img.rgb.push_back((uint8_t)(gen() >> 24));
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
	std::optional<vtcon_indexed> ix = vtcon_palette_build(img);
	ASSERT_TRUE(ix);
	EXPECT_EQ(ix->palette.size(), distinct_colours(img));
	EXPECT_EQ(expand(*ix, 64, 48).rgb, img.rgb);
}

// giflib quantises on a cube of 5 bits a channel: colours that fall in 256
// or fewer of its cells keep a cell each, off by less than 8 a channel;
// past that, a box of a 256-way cut of the whole cube spans about 40
TEST(VtconPalette, ManyColoursAreCutTo256NearOnes)
{
	const struct {
		const char *name;
		vtcon_image frame;
		int worst;
		double mean;
	} cases[] = {
		{ "every byte, in few cells", every_byte(200, 200), 7, 4.0 },
		{ "smooth gradient", gradient(), 40, 8.0 },
		{ "uniform noise", noise(300, 300), 48, 12.0 },
	};
	for (const auto &k : cases) {
		ASSERT_GT(distinct_colours(k.frame), 256u) << k.name;
		std::optional<vtcon_indexed> ix = vtcon_palette_build(k.frame);
		ASSERT_TRUE(ix) << k.name;
		EXPECT_LE(ix->palette.size(), 256u) << k.name;
		ASSERT_EQ(ix->index.size(), k.frame.rgb.size() / 3) << k.name;
		EXPECT_LT(*std::max_element(ix->index.begin(), ix->index.end()), ix->palette.size()) << k.name;
		int worst;
		double mean;
		difference(expand(*ix, k.frame.width, k.frame.height), k.frame, &worst, &mean);
		EXPECT_LE(worst, k.worst) << k.name;
		EXPECT_LE(mean, k.mean) << k.name;
	}
}

// the frames, one after another, as a run writes them
static bool write_gif(const std::string &path, const std::vector<vtcon_image> &frames, int delay_cs, std::string *error)
{
	vtcon_gif gif;
	if (!vtcon_gif_open(gif, path, delay_cs, error))
		return false;
	bool ok = true;
	for (const vtcon_image &f : frames)
		ok = ok && vtcon_gif_add(gif, f, error);
	std::string close_error;
	bool closed = vtcon_gif_close(gif, &close_error);
	if (ok && !closed)
		*error = close_error;
	return ok && closed;
}

TEST_F(VtconImage, GifHasEveryFrameLoopsForEverAndKeepsFewColoursExact)
{
	std::vector<vtcon_image> frames;
	for (int i = 0; i < 5; i++)
		frames.push_back(few_colours(40, 30, 3 * i));
	std::string path = (dir / "t.gif").string(), error;
	ASSERT_TRUE(write_gif(path, frames, 10, &error)) << error;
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

// exactly the quantised frame, which the palette test above keeps near
TEST_F(VtconImage, GifOfManyColoursHoldsItsPaletteFrame)
{
	std::vector<vtcon_image> frames = { gradient() };
	std::string path = (dir / "m.gif").string(), error;
	ASSERT_TRUE(write_gif(path, frames, 4, &error)) << error;
	vtcon_test_gif gif;
	ASSERT_TRUE(vtcon_test_read_gif(path, &gif));
	ASSERT_EQ(gif.frames.size(), 1u);
	std::optional<vtcon_indexed> ix = vtcon_palette_build(frames[0]);
	ASSERT_TRUE(ix);
	EXPECT_EQ(gif.frames[0].rgb, expand(*ix, 256, 256).rgb);
}

// a frame of another size is refused; what came before it is kept
TEST_F(VtconImage, GifRefusesAFrameOfAnotherSizeAndKeepsTheFramesBefore)
{
	std::string path = (dir / "bad.gif").string(), error;
	vtcon_gif gif;
	ASSERT_TRUE(vtcon_gif_open(gif, path, 10, &error)) << error;
	EXPECT_TRUE(vtcon_gif_add(gif, few_colours(40, 30, 0), &error)) << error;
	EXPECT_FALSE(vtcon_gif_add(gif, few_colours(30, 40, 0), &error));
	EXPECT_NE(error.find("30x40"), std::string::npos) << error;
	EXPECT_TRUE(vtcon_gif_close(gif, &error)) << error;
	vtcon_test_gif back;
	ASSERT_TRUE(vtcon_test_read_gif(path, &back));
	EXPECT_EQ(back.frames.size(), 1u);
}

TEST_F(VtconImage, GifWithoutAFrameOrAPlaceIsRefusedAndLeavesNoFile)
{
	std::string path = (dir / "empty.gif").string(), error;
	vtcon_gif gif;
	ASSERT_TRUE(vtcon_gif_open(gif, path, 10, &error)) << error;
	EXPECT_FALSE(vtcon_gif_close(gif, &error));
	EXPECT_FALSE(fs::exists(path));
	EXPECT_FALSE(vtcon_gif_open(gif, (dir / "no" / "such.gif").string(), 10, &error));
	EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}
