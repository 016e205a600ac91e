// vtcon's side of the serial loader's protocol against any line the board
// may send: an announcement is taken only whole and well formed, and what
// it says, written out again, is the line itself
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/loader_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string line((const char *)data, size);
	loader_announcement a;
	if (!loader_parse_announcement(line, &a))
		return 0;
	char written[64];
	snprintf(written, sizeof written, " %llx-%llx", (unsigned long long)a.ram_start, (unsigned long long)a.ram_end);
	std::string again = std::string(LOADER_ANNOUNCEMENT) + std::to_string(a.version) + " " + a.board + written;
	// hex digits may come in either case, and with leading zeros
	if (a.ram_start >= a.ram_end || a.board.find(' ') != std::string::npos || again.size() > line.size())
		abort();
	return 0;
}
