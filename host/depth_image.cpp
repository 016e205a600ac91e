#include "host/depth_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/ppm_stream.h"

// the far plane: frame.cpp clears the depth buffer to it
static const float DEPTH_FAR = 1.0f;
static const int GREY_NEAREST = 255, GREY_FARTHEST = 48;
// a side longer than this is no frame's (and keeps width x height x 4 small)
static const long SIDE_MAX = 1 << 14;

static bool written(float d)
{
	// false for NaN too
	return d >= 0.0f && d < DEPTH_FAR;
}

std::vector<uint8_t> depth_image_grey(const std::vector<float> &depth)
{
	float nearest = DEPTH_FAR, farthest = 0.0f;
	for (float d : depth)
		if (written(d)) {
			nearest = std::min(nearest, d);
			farthest = std::max(farthest, d);
		}
	double span = (double)farthest - nearest;
	std::vector<uint8_t> grey(depth.size(), 0);
	for (size_t i = 0; i < depth.size(); i++)
		if (written(depth[i]))
			grey[i] = (uint8_t)(span > 0 ? GREY_NEAREST - std::lround(((double)depth[i] - nearest) / span *
										  (GREY_NEAREST - GREY_FARTHEST))
						     : GREY_NEAREST);
	return grey;
}

std::string depth_image_ppm(const depth_map &m)
{
	std::string ppm = ppm_header(m.width, m.height);
	for (uint8_t g : depth_image_grey(m.depth))
		ppm.append(3, (char)g);
	return ppm;
}

// width x height floats from bytes, the first row the top one or, for a
// PFM, the bottom one
static void take_floats(std::string_view bytes, bool little_endian, bool bottom_up, depth_map *m)
{
	m->depth.assign((size_t)m->width * m->height, 0.0f);
	for (size_t i = 0; i < m->depth.size(); i++) {
		uint8_t b[4];
		std::memcpy(b, bytes.data() + 4 * i, 4);
		uint32_t bits = little_endian ? (uint32_t)b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]
					      : (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
		size_t row = i / m->width, col = i % m->width;
		size_t to = (bottom_up ? m->height - 1 - row : row) * m->width + col;
		m->depth[to] = __builtin_bit_cast(float, bits);
	}
}

bool depth_buffer_fits(uint64_t bytes, int width, int height, std::string *why)
{
	if (bytes == (uint64_t)width * height * 4)
		return true;
	*why = "gpu_depth holds " + std::to_string(bytes) + " bytes, not " + std::to_string(width) + "x" +
	       std::to_string(height) + "x4";
	return false;
}

bool depth_map_from_target(std::string_view raw, int width, int height, depth_map *m, std::string *why)
{
	if (!depth_buffer_fits(raw.size(), width, height, why))
		return false;
	m->width = width;
	m->height = height;
	take_floats(raw, true, false, m);
	return true;
}

bool depth_pfm_is(std::string_view bytes)
{
	return bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == 'f' || bytes[1] == 'F') &&
	       isspace((unsigned char)bytes[2]);
}

// the next header field after white space, and the one white space after it
static bool pfm_field(std::string_view bytes, size_t *at, std::string *field)
{
	size_t from = *at;
	while (from < bytes.size() && isspace((unsigned char)bytes[from]))
		from++;
	size_t end = from;
	while (end < bytes.size() && !isspace((unsigned char)bytes[end]))
		end++;
	if (end == from || end == bytes.size())
		return false;
	*field = std::string(bytes.substr(from, end - from));
	*at = end + 1;
	return true;
}

static bool pfm_side(const std::string &field, int *side)
{
	char *end = nullptr;
	long v = strtol(field.c_str(), &end, 10);
	if (*end || v < 1 || v > SIDE_MAX)
		return false;
	*side = (int)v;
	return true;
}

bool depth_pfm_read(std::string_view bytes, depth_map *m, std::string *error)
{
	if (!depth_pfm_is(bytes) || bytes[1] != 'f') {
		*error = depth_pfm_is(bytes) ? "a colour PFM (PF), not a greyscale one (Pf)"
					     : "not a greyscale PFM: it does not begin with Pf";
		return false;
	}
	size_t at = 2;
	std::string w, h, scale;
	char *end = nullptr;
	if (!pfm_field(bytes, &at, &w) || !pfm_field(bytes, &at, &h) || !pfm_field(bytes, &at, &scale)) {
		*error = "the PFM header ends before its width, height and scale";
		return false;
	}
	double s = strtod(scale.c_str(), &end);
	if (!pfm_side(w, &m->width) || !pfm_side(h, &m->height) || *end || !std::isfinite(s) || s == 0) {
		*error = "the PFM header's width, height or scale is out of range (" + w + " " + h + " " + scale + ")";
		return false;
	}
	size_t want = (size_t)m->width * m->height * 4;
	if (bytes.size() - at != want) {
		*error = "the PFM holds " + std::to_string(bytes.size() - at) + " bytes of depths, not " + w + "x" + h +
			 "x4";
		return false;
	}
	take_floats(bytes.substr(at), s < 0, true, m);
	return true;
}
