// the serial loader's side of its protocol (docs/loader.md): it announces
// itself, takes a request for an image (where, how long, the entry, the
// bytes' CRC-32), checks it, takes the bytes and checks them. the host's
// side (host/loader_link.h) speaks it from the same facts
#pragma once
#include <stdint.h>

// an announcement's first word
static const char LOADER_ANNOUNCEMENT[] = "VTLOAD ";
// a request's first four bytes, its magic
static constexpr char LOADER_REQUEST_WORD[] = "VTLH";

enum : uint32_t {
	LOADER_VERSION = 1,
	LOADER_ASK = '?',   // the host asks for an announcement
	// the magic as the loader reads it, a little-endian word
	LOADER_REQUEST_MAGIC = (uint32_t)LOADER_REQUEST_WORD[0] | (uint32_t)LOADER_REQUEST_WORD[1] << 8 |
			       (uint32_t)LOADER_REQUEST_WORD[2] << 16 | (uint32_t)LOADER_REQUEST_WORD[3] << 24,
	LOADER_REQUEST_BYTES = 32,
	LOADER_TURN_MS = 1000,   // between announcements while nothing comes
	LOADER_BYTE_MS = 1000,   // the longest gap between a request's bytes
};

// where an image may go: [ram_start, ram_end), below the loader itself
struct loader_limits {
	const char *board;
	uint64_t ram_start, ram_end;
};

enum loader_outcome { LOADER_QUIET, LOADER_REFUSED, LOADER_LOADED };

extern "C" {
// one turn: an announcement, then the request that comes within
// LOADER_TURN_MS, if any, answered; LOADER_LOADED with *entry once an
// image is in place
loader_outcome loader_turn(const loader_limits *limits, uint64_t *entry);

// CRC-32 (IEEE 802.3, as zlib's crc32) of n bytes, continuing from crc
uint32_t loader_crc32(uint32_t crc, const uint8_t *p, uint64_t n);
// its table, a byte a step
struct loader_crc32_steps {
	uint32_t entry[256];
};
extern const loader_crc32_steps loader_crc32_table;

// a byte out on the line: the board's (line.cpp), or a host test's
void loader_line_put(uint8_t c);
}

// one byte's step of the CRC, on its inverted form (~crc before the first
// byte and after the last)
static inline uint32_t loader_crc32_step(uint32_t inverted, uint8_t byte)
{
	return loader_crc32_table.entry[(inverted ^ byte) & 0xff] ^ inverted >> 8;
}
