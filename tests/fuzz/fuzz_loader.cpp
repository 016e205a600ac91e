// the serial loader's side of its protocol against any bytes on the line,
// on the in-memory PL011 and a clock the target plays, a millisecond a
// look: it stores only inside the RAM it
// announces, one byte after the other from where the request said; it
// answers in whole lines of the protocol; it enters an image only after
// "GO", at an entry inside what it stored; and its CRC is zlib's
#include <cstdint>
#include <cstdlib>
#include <string>
#include <zlib.h>

#include "fake_pl011.h"
#include "loader/protocol.h"

static const loader_limits LIMITS = { "raspi3b", 0x80000, 0x90000 };

static uint64_t now_ms;
static std::string said;
static uint64_t next_store, stored;

static void check(bool holds)
{
	if (!holds)
		abort();
}

extern "C" void loader_line_put(uint8_t c)
{
	said += (char)c;
}

extern "C" uint64_t loader_counter(void)
{
	return now_ms++;
}

extern "C" uint64_t loader_counter_hz(void)
{
	return 1000;
}

extern "C" void loader_store(uint64_t at, uint8_t)
{
	check(at >= LIMITS.ram_start && at < LIMITS.ram_end);
	check(stored == 0 || at == next_store);
	next_store = at + 1;
	stored++;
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
	// a CRC bit by bit costs: a prefix says as much about it
	size_t prefix = size < 64 ? size : 64;
	check(loader_crc32(0, data, prefix) == (uint32_t)crc32(0, data, (uInt)prefix));
	fake_pl011_reset();
	fake_pl011_feed(std::string((const char *)data, size));
	now_ms = 0;
	said.clear();
	// turns until the line has said all and gone quiet, or an image is in
	for (int quiet = 0; quiet < 2;) {
		stored = 0;
		uint64_t entry = 0;
		loader_outcome o = loader_turn(&LIMITS, &entry);
		if (o == LOADER_LOADED) {
			check(said.size() >= 4 && said.compare(said.size() - 4, 4, "GO\r\n") == 0);
			check(stored > 0 && entry >= next_store - stored && entry < next_store);
			break;
		}
		quiet += fake_pl011_pending() == 0;
	}
	check_lines(said);
	return 0;
}
