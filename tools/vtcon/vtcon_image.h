// frames as images: PNG files, and looping animated GIFs
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGB, top row first, three bytes a pixel
struct vtcon_image {
	int width = 0, height = 0;
	std::vector<uint8_t> rgb;
};

// a frame reduced to at most 256 colours: a palette and one index a pixel
struct vtcon_indexed {
	std::vector<uint32_t> palette;   // 0xRRGGBB
	std::vector<uint8_t> index;
};

bool vtcon_png_write(const std::string &path, const vtcon_image &img, std::string *error);

// the frame's own colours when there are 256 or fewer; otherwise a median
// cut of its colours, weighted by how many pixels have each
vtcon_indexed vtcon_palette_build(const vtcon_image &img);

// all frames the same size; each gets its own palette, delay_cs hundredths
// of a second on screen, and the animation loops for ever
bool vtcon_gif_write(const std::string &path, const std::vector<vtcon_image> &frames, int delay_cs,
		     std::string *error);
