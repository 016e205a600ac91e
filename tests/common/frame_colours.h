// the colours of the cube's frame, wherever a test holds one: the clear
// colour, the faces', and the rule the rasteriser's truncated weights
// keep to
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "ossel_demo/ossel_demo.h"

struct rgb {
	uint8_t r, g, b;
	bool operator==(const rgb &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, const rgb &c)
{
	return o << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")";
}

inline constexpr rgb CLEAR = { 8, 6, 10 };
// the cube's faces; the bottom is the left's colour
inline constexpr rgb FRONT = { 255, 45, 85 }, BACK = { 217, 64, 20 }, RIGHT = { 212, 175, 55 }, LEFT = { 40, 12, 18 },
		     TOP = { 200, 50, 60 };

// the pixel at x, y of a frame's raster (rows top down, R, G, B)
inline rgb pixel_of(const uint8_t *raster, int32_t x, int32_t y)
{
	const uint8_t *p = raster + (y * OSSEL_FRAME_W + x) * 3;
	return { p[0], p[1], p[2] };
}

// a face's colour, each channel as stored or one lower: truncation may take
// one off, never more, never add
inline bool within_rule(rgb px, rgb face)
{
	auto ok = [](uint8_t v, uint8_t c) { return v == c || v + 1 == c; };
	return ok(px.r, face.r) && ok(px.g, face.g) && ok(px.b, face.b);
}

// the number of the raster's pixels that are neither the clear colour nor
// within the rule of one of the given faces
inline int32_t pixels_outside_rule(const uint8_t *raster, const std::vector<rgb> &faces)
{
	int32_t bad = 0;
	for (int32_t i = 0; i < OSSEL_FRAME_W * OSSEL_FRAME_H; i++) {
		rgb px = pixel_of(raster, i % OSSEL_FRAME_W, i / OSSEL_FRAME_W);
		bool ok = px == CLEAR;
		for (const rgb &f : faces)
			ok = ok || within_rule(px, f);
		bad += !ok;
	}
	return bad;
}
