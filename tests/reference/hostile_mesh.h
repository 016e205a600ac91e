// hostile triangles for comparing renderers: coordinates mostly on the
// pixel grid's eighths, sometimes a hostile value, and often a degenerate
// triangle. for any vertex record with x, y, z and r, g, b bytes
#pragma once
#include <cstdint>
#include <limits>
#include <random>

// a coordinate for the flat camera, where x and y reach the screen as
// 200 x + 200 and 200 - 200 y: mostly on the pixel grid's eighths, so that
// edges run through pixel centres, sometimes a hostile value
inline float hostile_coordinate(std::mt19937 &rng)
{
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	const float special[] = { nan, inf, -inf, 1e30f, -1e30f, 3e9f, -3e9f, 0.0f, -0.0f, 1e-40f, 0x1p24f, 2e-45f };
	uint32_t pick = rng() % 64;
	if (pick < 3)
		return special[rng() % (sizeof special / sizeof *special)];
	if (pick < 5)
		return __builtin_bit_cast(float, (uint32_t)rng());
	int32_t eighths = (int32_t)(rng() % 3840) - 320;   // -40 to 440 pixels
	return ((float)eighths / 8.0f - 200.0f) / 200.0f;
}

template <typename vertex>
vertex hostile_vertex(std::mt19937 &rng)
{
	vertex v = {};
	v.x = hostile_coordinate(rng);
	v.y = hostile_coordinate(rng);
	v.z = hostile_coordinate(rng);
	v.r = (uint8_t)rng();
	v.g = (uint8_t)rng();
	v.b = (uint8_t)rng();
	return v;
}

// a triangle, often a degenerate one: a corner repeated, or a corner
// halfway between the other two
template <typename vertex>
void hostile_triangle(std::mt19937 &rng, vertex *t)
{
	for (int k = 0; k < 3; k++)
		t[k] = hostile_vertex<vertex>(rng);
	switch (rng() % 8) {
	case 0: t[2] = t[0]; break;
	case 1:
		t[2].x = (t[0].x + t[1].x) * 0.5f;
		t[2].y = (t[0].y + t[1].y) * 0.5f;
		break;
	case 2:
		t[1].y = t[0].y;   // a horizontal edge
		break;
	case 3:
		t[2].x = t[1].x;   // a vertical one
		break;
	}
}
