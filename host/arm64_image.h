// the Linux arm64 Image header (Documentation/arch/arm64/booting.rst in
// Linux), which every arm64 boot loader knows (U-Boot's booti, QEMU's
// -kernel, the Pi's firmware): 64 bytes in front of an image's loadable
// bytes that say where they go and how much memory they take
#pragma once
#include <cstdint>
#include <string>

inline constexpr size_t ARM64_IMAGE_HEADER_SIZE = 64;
inline constexpr uint32_t ARM64_IMAGE_MAGIC = 0x644d5241;   // "ARM\x64", little-endian, at byte 56
inline constexpr uint64_t ARM64_IMAGE_ALIGN = 2 << 20;      // text_offset counts from a 2 MiB boundary
// little-endian, 4 KiB pages, the base as near the start of RAM as may be
inline constexpr uint64_t ARM64_IMAGE_FLAGS = 2;

// the header for an image whose code is linked at `at` and whose memory
// (.bss and the stack included) ends at `end`: its first word branches
// past it, and text_offset puts it just below the code. false, with the
// reason, where the header cannot lie there
bool arm64_image_header(uint64_t at, uint64_t end, std::string *header, std::string *error);

// whether the file is an arm64 Image: the header and something behind it
bool arm64_image_is(const std::string &file);

// the header's placement of an image file that begins with one: where its
// code goes in RAM that starts at or below `ram` (text_offset from the 2
// MiB boundary there, the header's 64 bytes before the code); false for a
// file without the header
bool arm64_image_code_at(const std::string &file, uint64_t ram, uint64_t *code_at);

// the memory its header says the image takes from the header on, .bss
// included: image_size, or for a header that leaves it 0 the file's size
uint64_t arm64_image_size(const std::string &file);
