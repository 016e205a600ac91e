// CRC-32, the reflected IEEE polynomial, a byte a step from a table the
// compiler makes
#include "loader/protocol.h"

static constexpr loader_crc32_steps make_table()
{
	loader_crc32_steps t = {};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t crc = i;
		for (int bit = 0; bit < 8; bit++)
			crc = crc >> 1 ^ (0xedb88320u & -(crc & 1));
		t.entry[i] = crc;
	}
	return t;
}

extern "C" const loader_crc32_steps loader_crc32_table = make_table();

extern "C" uint32_t loader_crc32(uint32_t crc, const uint8_t *p, uint64_t n)
{
	crc = ~crc;
	for (uint64_t i = 0; i < n; i++)
		crc = loader_crc32_step(crc, p[i]);
	return ~crc;
}
