// --show: a frame from a file, saved and previewed as one from the line
#include <cstdio>
#include <fstream>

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
	vtcon_console c = vtcon_console_for(o);
	c.frame_file = o.out;
	std::string shown;
	if (!vtcon_console_image(c, bytes, &shown)) {
		fprintf(stderr, "vtcon: %s holds no PPM image\n", o.show.c_str());
		return 1;
	}
	vtcon_emit(1, shown);
	return c.failed ? 1 : 0;
}
