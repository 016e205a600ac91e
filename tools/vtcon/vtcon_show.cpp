// --show: a frame from a file, a PPM or a PNG (as vtcon saves them), or
// the depth buffer as a PFM (as vt-depth writes it) by its greys, saved
// and previewed as one from the line
#include <cstdio>
#include <fstream>

#include "host/depth_image.h"
#include "host/ppm_stream.h"

#include "tools/vtcon/vtcon_image.h"
#include "tools/vtcon/vtcon_modes.h"
#include "tools/vtcon/vtcon_term.h"

int vtcon_show_file(const vtcon_options &o)
{
	std::ifstream in(o.show, std::ios::binary);
	std::string bytes{ std::istreambuf_iterator<char>(in), {} };
	if (!in.good() && !in.eof()) {
		fprintf(stderr, "vtcon: cannot read %s\n", o.show.c_str());
		return 1;
	}
	if (vtcon_png_is(bytes)) {
		vtcon_image img;
		std::string error;
		if (!vtcon_png_read(bytes, &img, &error)) {
			fprintf(stderr, "vtcon: %s: PNG not read: %s\n", o.show.c_str(), error.c_str());
			return 1;
		}
		// as a PPM, the one image the console takes
		bytes = ppm_header(img.width, img.height) + std::string(img.rgb.begin(), img.rgb.end());
	} else if (depth_pfm_is(bytes)) {
		depth_map depths;
		std::string error;
		if (!depth_pfm_read(bytes, &depths, &error)) {
			fprintf(stderr, "vtcon: %s: %s\n", o.show.c_str(), error.c_str());
			return 1;
		}
		bytes = depth_image_ppm(depths);
	}
	vtcon_console c = vtcon_console_for(o);
	c.frame_file = o.out;
	std::string shown;
	if (!vtcon_console_image(c, bytes, &shown)) {
		fprintf(stderr, "vtcon: %s is neither a PNG, a PPM nor a PFM image\n", o.show.c_str());
		return 1;
	}
	vtcon_emit(1, shown);
	return c.failed ? 1 : 0;
}
