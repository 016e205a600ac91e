// make's helper that puts the arm64 Image header in front of a raw image:
// arm64_image CODE_ADDRESS END_ADDRESS RAW OUT, the addresses in hex (the
// image's entry and where its stack ends)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host/arm64_image.h"

static bool parse_hex(const char *s, uint64_t *out)
{
	char *end = nullptr;
	errno = 0;
	*out = strtoull(s, &end, 16);
	return *s && !*end && !errno;
}

int main(int argc, char **argv)
{
	uint64_t at = 0, end = 0;
	if (argc != 5 || !parse_hex(argv[1], &at) || !parse_hex(argv[2], &end)) {
		fprintf(stderr, "usage: arm64_image CODE_ADDRESS END_ADDRESS RAW OUT (addresses in hex)\n");
		return 2;
	}
	std::ifstream in(argv[3], std::ios::binary);
	if (!in) {
		fprintf(stderr, "arm64_image: cannot read %s: %s\n", argv[3], strerror(errno));
		return 1;
	}
	std::string raw{ std::istreambuf_iterator<char>(in), {} }, header, error;
	if (!arm64_image_header(at, end, &header, &error)) {
		fprintf(stderr, "arm64_image: %s\n", error.c_str());
		return 1;
	}
	std::ofstream out(argv[4], std::ios::binary);
	out << header << raw;
	if (!out.flush()) {
		fprintf(stderr, "arm64_image: cannot write %s\n", argv[4]);
		return 1;
	}
	return 0;
}
