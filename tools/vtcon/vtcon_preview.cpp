#include "tools/vtcon/vtcon_preview.h"

#include <algorithm>
#include <cstdint>

static const int DEFAULT_TERM_COLS = 80;

vtcon_preview_size vtcon_preview_fit(int width, int height, int term_cols, int term_rows)
{
	vtcon_preview_size s;
	if (width < 1 || height < 1)
		return s;
	int avail = term_cols > 0 ? term_cols : DEFAULT_TERM_COLS;
	s.cols = std::min({ width, avail, (int)VTCON_PREVIEW_MAX_COLS });
	s.pixel_rows = std::max(1, (height * s.cols + width / 2) / width);
	int max_pixel_rows = term_rows > 0 ? 2 * std::max(1, term_rows - 2) : s.pixel_rows;
	if (s.pixel_rows > max_pixel_rows) {
		s.cols = std::max(1, width * max_pixel_rows / height);
		s.pixel_rows = std::clamp((height * s.cols + width / 2) / width, 1, max_pixel_rows);
	}
	s.text_rows = (s.pixel_rows + 1) / 2;
	return s;
}

// the mean colour of the source pixels under preview pixel (x, y)
static uint32_t cell_colour(const vtcon_image &img, vtcon_preview_size s, int x, int y)
{
	int x0 = x * img.width / s.cols, x1 = std::max(x0 + 1, (x + 1) * img.width / s.cols);
	int y0 = y * img.height / s.pixel_rows, y1 = std::max(y0 + 1, (y + 1) * img.height / s.pixel_rows);
	uint64_t sum[3] = {};
	for (int sy = y0; sy < y1; sy++)
		for (int sx = x0; sx < x1; sx++)
			for (int ch = 0; ch < 3; ch++)
				sum[ch] += img.rgb[((size_t)sy * img.width + sx) * 3 + ch];
	uint64_t n = (uint64_t)(x1 - x0) * (y1 - y0);
	uint32_t c = 0;
	for (int ch = 0; ch < 3; ch++)
		c = c << 8 | (uint32_t)((sum[ch] + n / 2) / n);
	return c;
}

static std::string sgr_colour(int layer, uint32_t c)
{
	return "\033[" + std::to_string(layer) + ";2;" + std::to_string(c >> 16) + ";" +
	       std::to_string(c >> 8 & 0xFF) + ";" + std::to_string(c & 0xFF) + "m";
}

std::string vtcon_preview_render(const vtcon_image &img, vtcon_preview_size s)
{
	std::string out;
	for (int row = 0; row < s.text_rows; row++) {
		// a colour is sent only when it changes along the line
		std::string fg, bg;
		for (int x = 0; x < s.cols; x++) {
			std::string f = sgr_colour(38, cell_colour(img, s, x, 2 * row));
			std::string b = 2 * row + 1 < s.pixel_rows ? sgr_colour(48, cell_colour(img, s, x, 2 * row + 1))
								   : "\033[49m";
			if (f != fg)
				out += f;
			if (b != bg)
				out += b;
			fg = f;
			bg = b;
			out += "\u2580";
		}
		out += "\033[0m\r\n";
	}
	return out;
}
