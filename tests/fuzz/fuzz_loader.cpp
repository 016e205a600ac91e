// the serial loader's side of its protocol against any bytes on the line,
// on the in-memory PL011 and the fake board's clock: it stores only inside
// the RAM it announces, one byte after the other from where the request
// said; it answers in whole lines of the protocol; it enters an image
// only after "GO", at an entry inside what it stored; and its CRC is zlib's
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <zlib.h>

#include "fake_loader_board.h"
#include "fake_pl011.h"
#include "loader/protocol.h"

static const loader_limits LIMITS = { "raspi3b", 0x80000, 0x90000 };

static void check(bool holds)
{
	if (!holds)
		abort();
}

// the turn's stores, from the first of them on: inside the RAM, one byte
// after the other
static void check_stores(size_t first)
{
	const std::vector<fake_loader_store> &s = fake_loader_stores();
	for (size_t i = first; i < s.size(); i++) {
		check(s[i].at >= LIMITS.ram_start && s[i].at < LIMITS.ram_end);
		check(i == first || s[i].at == s[i - 1].at + 1);
	}
}

// every line said is one of the protocol's
static void check_lines(const std::string &s)
{
	for (size_t at = 0; at < s.size();) {
		size_t end = s.find("\r\n", at);
		check(end != std::string::npos);
		std::string line = s.substr(at, end - at);
		check(line == "VTLOAD 1 raspi3b 80000-90000" || line == "OK" || line == "GO" ||
		      line.rfind("NO ", 0) == 0);
		at = end + 2;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	check(loader_crc32(0, data, size) == (uint32_t)crc32(0, data, (uInt)size));
	fake_pl011_reset();
	fake_pl011_feed(std::string((const char *)data, size));
	fake_loader_reset();
	const std::string &said = fake_loader_said();
	// turns until the line has said all and gone quiet, or an image is in
	for (int quiet = 0; quiet < 2;) {
		size_t first = fake_loader_stores().size();
		uint64_t entry = 0;
		loader_outcome o = loader_turn(&LIMITS, &entry);
		check_stores(first);
		if (o == LOADER_LOADED) {
			const std::vector<fake_loader_store> &s = fake_loader_stores();
			check(said.size() >= 4 && said.compare(said.size() - 4, 4, "GO\r\n") == 0);
			check(s.size() > first && entry >= s[first].at && entry <= s.back().at);
			break;
		}
		quiet += fake_pl011_pending() == 0;
	}
	check_lines(said);
	return 0;
}
