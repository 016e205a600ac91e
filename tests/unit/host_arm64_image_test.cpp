// the header of a Linux arm64 Image
#include <gtest/gtest.h>

#include <fstream>

#include "host/arm64_image.h"
#include "host/loader_link.h"
#include "host/qemu.h"
#include "tests/common/files.h"

static uint64_t le_at(const std::string &s, size_t at, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | (uint8_t)s[at + (size_t)i];
	return v;
}

// a Pi's raw image: where its firmware puts one (the board table's,
// from platform.mk), the image's header there and its code just above
static uint64_t pi_place()
{
	return qemu_board_named("raspi3b")->raw_at;
}

static uint64_t pi_code()
{
	return pi_place() + ARM64_IMAGE_HEADER_SIZE;
}

// the header just below the code, text_offset from the 2 MiB boundary
// below it, the size from the header to the end of the stack
TEST(Arm64ImageHeader, PutsTheCodeWhereItIsLinked)
{
	const struct {
		const char *what;
		uint64_t at, end;
		uint64_t text_offset, image_size;
	} cases[] = {
		{ "virt, the header below its RAM's image", 0x40080000, 0x401994b0, 0x7ffc0, 0x1194f0 },
		{ "a Pi, the header where the firmware puts the image", pi_code(), pi_place() + 0x11a680,
		  pi_place() % ARM64_IMAGE_ALIGN, 0x11a680 },
		{ "code on a 2 MiB boundary", 0x200000, 0x201000, 0x1fffc0, 0x1040 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		std::string h, error;
		ASSERT_TRUE(arm64_image_header(k.at, k.end, &h, &error)) << error;
		ASSERT_EQ(h.size(), 64u);
		EXPECT_EQ(le_at(h, 0, 4), 0x14000010u) << "b . + 64";
		EXPECT_EQ(le_at(h, 4, 4), 0u);
		EXPECT_EQ(le_at(h, 8, 8), k.text_offset);
		EXPECT_EQ(le_at(h, 16, 8), k.image_size);
		EXPECT_EQ(le_at(h, 24, 8), 2u) << "little-endian, 4 KiB pages";
		EXPECT_EQ(h.substr(32, 24), std::string(24, '\0'));
		EXPECT_EQ(h.substr(56, 4), "ARM\x64");
		EXPECT_EQ(le_at(h, 60, 4), 0u);
	}
	std::string h, error;
	EXPECT_FALSE(arm64_image_header(32, 0x1000, &h, &error)) << "no room for the header below the code";
	EXPECT_FALSE(arm64_image_header(0x80000, 0x80000, &h, &error)) << "no image";
}

// read back: the header's placement of the code in RAM at or above the 2
// MiB boundary, and the serial loader's read of a raw image, which sends
// the code alone to that place, past the header's bytes, and one without
// a header to the place itself
TEST(Arm64ImageHeader, ReadBackPlacesTheCodeAndTheLoaderSendsItWithoutTheHeader)
{
	const std::string code = "\x01\x02\x03\x04\x05\x06\x07\x08";
	for (uint64_t at : { pi_code(), uint64_t{ 0x80000 }, uint64_t{ 0x40080000 } }) {
		std::string h, error;
		ASSERT_TRUE(arm64_image_header(at, at + 0x1000, &h, &error)) << error;
		uint64_t placed = 0;
		EXPECT_TRUE(arm64_image_code_at(h + code, at, &placed));
		EXPECT_EQ(placed, at);
		EXPECT_FALSE(arm64_image_code_at(h, at, &placed)) << "a header and nothing behind it";
		EXPECT_FALSE(arm64_image_code_at(std::string(64, '\0') + code, at, &placed)) << "no magic";
	}
	const temp_dir dir("vt-arm64");
	std::string h, error;
	ASSERT_TRUE(arm64_image_header(pi_code(), pi_code() + 0x1000, &h, &error));
	const struct {
		const char *name;
		std::string file;
		uint64_t at;
	} images[] = { { "with.img", h + code, pi_code() }, { "without.img", code, pi_place() } };
	for (const auto &i : images) {
		SCOPED_TRACE(i.name);
		std::ofstream(dir.path / i.name, std::ios::binary) << i.file;
		loader_image img;
		ASSERT_TRUE(loader_image_read(dir.path / i.name, pi_place(), &img, &error)) << error;
		EXPECT_EQ(img.bytes, code);
		EXPECT_EQ(img.at, i.at);
		EXPECT_EQ(img.entry, i.at);
	}
}
