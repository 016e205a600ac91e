// the host's side of the serial loader's protocol (docs/loader.md): the
// loader's announcement and answers read, a request written, the image to
// send taken from an ELF or a raw image
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "loader/protocol.h"

struct loader_announcement {
	int version = 0;
	std::string board;
	uint64_t ram_start = 0, ram_end = 0;   // where it takes images
};

// "VTLOAD 1 raspi3b 80000-2000000", its line end taken off; false for any
// other line
bool loader_parse_announcement(std::string_view line, loader_announcement *a);

// the request for bytes at an address, entered at entry: 32 bytes
std::string loader_request(uint64_t at, std::string_view bytes, uint64_t entry);

// what goes over the line: the bytes, where they go, where they are entered
struct loader_image {
	std::string bytes;
	uint64_t at = 0, entry = 0;
};

// an AArch64 ELF executable (its loadable segment's file bytes at their
// address, its entry) or, named *.img, a raw image, which goes to and is
// entered at raw_at, or with the arm64 header where that places its code
// in the RAM at raw_at; false with the reason
bool loader_image_read(const std::string &path, uint64_t raw_at, loader_image *img, std::string *error);
