// renders FRAMES frames at the default angle with the renderer or, given
// "full_scan", with the full-scan triangle routine, both through the
// renderer's frame loop: the program that instructions_per_frame counts
// under callgrind
#include <cstring>

#include "ossel_demo/ossel.h"
#include "tests/reference/full_scan.h"

static const int FRAMES = 10;

int main(int argc, char **argv)
{
	bool full_scan = argc > 1 && std::strcmp(argv[1], "full_scan") == 0;
	ossel_draw_fn draw = full_scan ? full_scan_draw_tri : ossel_draw_tri;
	int32_t drawn = 0;
	for (int i = 0; i < FRAMES; i++)
		drawn += ossel_render_frame(0.7854f, draw);
	return drawn == 4 * FRAMES ? 0 : 1;
}
