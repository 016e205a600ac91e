// the renderer's depth buffer as a picture, for vt-depth and vtcon
// --grab-depth: the buffer's floats as the target holds them or as a PFM,
// and the one rule that turns them into greys
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// depths, top row first, one float a pixel
struct depth_map {
	int width = 0, height = 0;
	std::vector<float> depth;
};

// the greys of the depths, one a pixel. near light, far dark: the written
// pixels (a depth in [0, 1), the far plane 1.0 being what the frame is
// cleared to and what the depth test never writes) linearly from the
// frame's nearest, 255, to its farthest written, 48, a visible dark grey,
// since the cube spans a narrow band of depths; a frame of one depth all
// 255. the cleared pixels, and any depth not finite or outside [0, 1),
// black
std::vector<uint8_t> depth_image_grey(const std::vector<float> &depth);

// the picture as a P6 PPM of greys, as vtcon shows and saves a frame
std::string depth_image_ppm(const depth_map &m);

// a buffer of that many bytes is width x height floats; if not, the reason
bool depth_buffer_fits(uint64_t bytes, int width, int height, std::string *why);

// the buffer's bytes as the target holds them: little-endian floats, rows
// top down. false, with the reason, for a buffer that does not fit
bool depth_map_from_target(std::string_view raw, int width, int height, depth_map *m, std::string *why);

// bytes that begin as a PFM, greyscale ("Pf") or colour ("PF")
bool depth_pfm_is(std::string_view bytes);
// a greyscale PFM: "Pf", width, height and scale, each ended by one white
// space, then the floats, rows bottom up, little-endian for a negative
// scale; false with the reason
bool depth_pfm_read(std::string_view bytes, depth_map *m, std::string *error);
