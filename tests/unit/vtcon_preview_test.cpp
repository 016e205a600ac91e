// the half-block preview: its size on a terminal, and the cells it draws
#include <gtest/gtest.h>

#include "tools/vtcon/vtcon_preview.h"

static const std::string HALF = "\u2580";

static vtcon_image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
	vtcon_image img{ w, h, {} };
	for (int i = 0; i < w * h; i++)
		img.rgb.insert(img.rgb.end(), { r, g, b });
	return img;
}

static void paint(vtcon_image &img, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
	for (int y = y0; y < y0 + h; y++)
		for (int x = x0; x < x0 + w; x++) {
			uint8_t *p = &img.rgb[((size_t)y * img.width + x) * 3];
			p[0] = r, p[1] = g, p[2] = b;
		}
}

static size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
		n++;
	return n;
}

TEST(VtconPreview, FitsTheTerminal)
{
	struct fit_case {
		int width, height, term_cols, term_rows;
		int cols, pixel_rows, text_rows;
	};
	const fit_case cases[] = {
		{ 400, 400, 120, 50, 64, 64, 32 },   // wide terminal: the small size
		{ 400, 400, 40, 50, 40, 40, 20 },    // narrow: the terminal's width
		{ 400, 400, 0, 0, 64, 64, 32 },      // size unknown
		{ 400, 400, 120, 10, 16, 16, 8 },    // short: two lines stay free
		{ 400, 200, 30, 50, 30, 15, 8 },     // odd pixel rows: the last half empty
		{ 10, 10, 120, 50, 10, 10, 5 },      // never wider than the image
		{ 400, 400, 1, 1, 1, 1, 1 },         // a terminal barely there
	};
	for (const fit_case &c : cases) {
		vtcon_preview_size s = vtcon_preview_fit(c.width, c.height, c.term_cols, c.term_rows);
		EXPECT_EQ(s.cols, c.cols) << c.width << "x" << c.height << " on " << c.term_cols << "x" << c.term_rows;
		EXPECT_EQ(s.pixel_rows, c.pixel_rows) << c.width << "x" << c.height << " on " << c.term_cols << "x" << c.term_rows;
		EXPECT_EQ(s.text_rows, c.text_rows) << c.width << "x" << c.height << " on " << c.term_cols << "x" << c.term_rows;
	}
}

TEST(VtconPreview, UpperPixelIsForegroundLowerIsBackground)
{
	// four 2x2 quadrants, drawn as two cells on one line
	vtcon_image img = solid(4, 4, 200, 0, 0);
	paint(img, 2, 0, 2, 2, 0, 200, 0);
	paint(img, 0, 2, 2, 2, 0, 0, 200);
	paint(img, 2, 2, 2, 2, 255, 255, 255);
	std::string got = vtcon_preview_render(img, vtcon_preview_fit(4, 4, 2, 0));
	EXPECT_EQ(got, "\033[38;2;200;0;0m\033[48;2;0;0;200m" + HALF + "\033[38;2;0;200;0m\033[48;2;255;255;255m" +
			       HALF + "\033[0m\r\n");
}

TEST(VtconPreview, CellsAverageWhatTheyCoverAndAnOddLastRowHasNoBackground)
{
	vtcon_image img = solid(2, 1, 0, 10, 255);
	paint(img, 1, 0, 1, 1, 255, 20, 0);
	vtcon_preview_size s = vtcon_preview_fit(2, 1, 1, 0);
	ASSERT_EQ(s.cols, 1);
	ASSERT_EQ(s.pixel_rows, 1);
	EXPECT_EQ(vtcon_preview_render(img, s), "\033[38;2;128;15;128m\033[49m" + HALF + "\033[0m\r\n");
}

TEST(VtconPreview, ColoursAreSentOnlyWhenTheyChange)
{
	vtcon_image img = solid(400, 400, 8, 6, 10);
	paint(img, 150, 150, 100, 100, 255, 45, 85);
	vtcon_preview_size s = vtcon_preview_fit(400, 400, 120, 50);
	std::string got = vtcon_preview_render(img, s);
	EXPECT_EQ(count(got, HALF), (size_t)(s.cols * s.text_rows));
	EXPECT_EQ(count(got, "\033[0m\r\n"), (size_t)s.text_rows);
	std::vector<std::string> lines;
	for (size_t at = 0, end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2)
		lines.push_back(got.substr(at, end - at));
	ASSERT_EQ(lines.size(), (size_t)s.text_rows);
	// a line of background alone sets each colour once
	EXPECT_EQ(count(lines[0], "\033[38;2;8;6;10m"), 1u);
	EXPECT_EQ(count(lines[0], "\033[48;2;8;6;10m"), 1u);
	// the square shows in the middle line, framed by background
	const std::string &middle = lines[s.text_rows / 2];
	EXPECT_NE(middle.find("\033[38;2;255;45;85m\033[48;2;255;45;85m"), std::string::npos);
	EXPECT_EQ(middle.rfind("\033[38;2;8;6;10m", 0), 0u);
}
