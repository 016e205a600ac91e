// frames as images: PNG files, and looping animated GIFs
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// a greyscale PNG when every pixel is a grey, else RGB
bool vtcon_png_write(const std::string &path, const vtcon_image &img, std::string *error);
// bytes that begin with PNG's signature
bool vtcon_png_is(std::string_view bytes);
// a PNG file's bytes as RGB (alpha and palettes resolved by libpng); false
// with libpng's reason
bool vtcon_png_read(std::string_view bytes, vtcon_image *img, std::string *error);

// the frame's own colours when there are 256 or fewer; otherwise giflib's
// quantiser (GifQuantizeBuffer) picks at most 256 near ones. nullopt when
// that runs out of memory
std::optional<vtcon_indexed> vtcon_palette_build(const vtcon_image &img);

// a looping animated GIF written a frame at a time, so that a long run
// holds one frame in memory and a bad path fails before the first one.
// every frame has the first one's size and its own palette, delay_cs
// hundredths of a second on screen
struct vtcon_gif {
	struct GifFileType *g = nullptr;
	std::string path;
	int delay_cs = 10;
	int width = 0, height = 0;   // of the first frame
	int frames = 0;
};

// creates the file; false with the reason
bool vtcon_gif_open(vtcon_gif &gif, const std::string &path, int delay_cs, std::string *error);
bool vtcon_gif_add(vtcon_gif &gif, const vtcon_image &frame, std::string *error);
// finishes the file with the frames added so far; one without a frame,
// or that cannot be finished, is removed
bool vtcon_gif_close(vtcon_gif &gif, std::string *error);
