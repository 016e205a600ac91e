// renders FRAMES frames at the default angle with the renderer or, given
// "full_scan", with the full-scan renderer: the program that
// instructions_per_frame counts under callgrind
#include <cstring>

#include "ossel_demo/ossel_demo.h"
#include "tests/reference/full_scan.h"

static const int FRAMES = 10;

int main(int argc, char **argv)
{
	bool full_scan = argc > 1 && std::strcmp(argv[1], "full_scan") == 0;
	int32_t (*render)(float) = full_scan ? full_scan_render : ossel_nesk_render;
	int32_t drawn = 0;
	for (int i = 0; i < FRAMES; i++)
		drawn += render(0.7854f);
	return drawn == 4 * FRAMES ? 0 : 1;
}
