#include "host/arm64_image.h"

static uint64_t get_le(const std::string &s, size_t at, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | (uint8_t)s[at + (size_t)i];
	return v;
}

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

bool arm64_image_is(const std::string &file)
{
	return file.size() > ARM64_IMAGE_HEADER_SIZE && get_le(file, 56, 4) == ARM64_IMAGE_MAGIC;
}

bool arm64_image_code_at(const std::string &file, uint64_t ram, uint64_t *code_at)
{
	if (!arm64_image_is(file))
		return false;
	*code_at = ram / ARM64_IMAGE_ALIGN * ARM64_IMAGE_ALIGN + get_le(file, 8, 8) + ARM64_IMAGE_HEADER_SIZE;
	return true;
}

uint64_t arm64_image_size(const std::string &file)
{
	uint64_t size = get_le(file, 16, 8);
	return size ? size : file.size();
}
