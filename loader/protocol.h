// the serial loader's side of its protocol (docs/loader.md): it announces
// itself, takes a request for an image (where, how long, the entry, the
// bytes' CRC-32), checks it, takes the bytes and checks them
#pragma once
#include <stdint.h>

enum : uint32_t {
	LOADER_VERSION = 1,
	LOADER_ASK = '?',                    // the host asks for an announcement
	LOADER_REQUEST_MAGIC = 0x484c5456,   // "VTLH", little-endian on the line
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

// the line, the clock and the memory the protocol works with: the board's
// (line.cpp), or a host test's
bool loader_line_get(uint8_t *c);   // a byte, if one has come
void loader_line_put(uint8_t c);
uint64_t loader_clock_ms(void);
void loader_store(uint64_t at, uint8_t byte);
}
