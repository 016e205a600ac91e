// CRC-32 bit by bit, the reflected IEEE polynomial: small, and at the
// line's speed fast enough
#include "loader/protocol.h"

extern "C" uint32_t loader_crc32(uint32_t crc, const uint8_t *p, uint64_t n)
{
	crc = ~crc;
	for (uint64_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int bit = 0; bit < 8; bit++)
			crc = crc >> 1 ^ (0xedb88320u & -(crc & 1));
	}
	return ~crc;
}
