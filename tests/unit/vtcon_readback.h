// reads vtcon's PNG and GIF files back with libpng and giflib, for tests
#pragma once
#include <string>
#include <vector>

#include "tools/vtcon/vtcon_image.h"

// false when libpng cannot read it as an image
bool vtcon_test_read_png(const std::string &path, vtcon_image *img);

struct vtcon_test_gif {
	std::vector<vtcon_image> frames;   // each as its own colour map shows it
	std::vector<int> delays_cs;
	bool netscape_loop = false;   // a NETSCAPE2.0 block before the first frame
	int loop_count = -1;          // its count; 0 loops for ever
};

// false when giflib cannot read it
bool vtcon_test_read_gif(const std::string &path, vtcon_test_gif *gif);
