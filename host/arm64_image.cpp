#include "host/arm64_image.h"

static void put_le(std::string &s, size_t at, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		s[at + (size_t)i] = (char)(v >> 8 * i);
}

bool arm64_image_header(uint64_t at, uint64_t end, std::string *header, std::string *error)
{
	if (at < ARM64_IMAGE_HEADER_SIZE || end <= at) {
		*error = "no room below the code for the header, or no image";
		return false;
	}
	const uint64_t start = at - ARM64_IMAGE_HEADER_SIZE;
	std::string h(ARM64_IMAGE_HEADER_SIZE, '\0');
	// b . + 64: the branch's offset in words
	put_le(h, 0, 0x14000000u | ARM64_IMAGE_HEADER_SIZE / 4, 4);
	put_le(h, 8, start % ARM64_IMAGE_ALIGN, 8);   // text_offset
	put_le(h, 16, end - start, 8);                // image_size
	put_le(h, 24, ARM64_IMAGE_FLAGS, 8);
	put_le(h, 56, ARM64_IMAGE_MAGIC, 4);
	*header = h;
	return true;
}
