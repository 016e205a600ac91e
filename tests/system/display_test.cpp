// the screen: with QEMU's ramfb the kernel shows each rendered frame, the
// screen holding exactly what gpu_color holds, at every entry level and on
// four cores; and the serial line carries the same bytes with a screen and
// without one
#include <gtest/gtest.h>

#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "screen_frames.h"
#include "tests/common/line_waits.h"

static const std::string PROMPT(CONSOLE_PROMPT);
static const size_t RASTER = CONSOLE_FRAME_RASTER;

static std::unique_ptr<qemu_machine> boot(int el, int smp, bool screen, std::string *error)
{
	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	c.el = el;
	c.smp = smp;
	c.qmp = true;
	if (screen)
		c.extra = { "-device", "ramfb" };
	return boot_to_prompt(c, error);
}

struct entry {
	const char *name;
	int el, smp;
};

void PrintTo(const entry &e, std::ostream *os)
{
	*os << e.name;
}

class display : public testing::TestWithParam<entry> {};

TEST_P(display, shows_every_rendered_frame_as_the_colour_buffer_holds_it)
{
	elf_image img;
	ASSERT_TRUE(elf_load(img, VT_KERNEL_ELF));
	uint64_t color = *elf_symbol_address(img, "gpu_color");
	std::string error;
	auto m = boot(GetParam().el, GetParam().smp, true, &error);
	ASSERT_TRUE(m) << error;

	expect_screen_shows_every_frame(*m, color);
}

INSTANTIATE_TEST_SUITE_P(entry_levels, display,
			 testing::Values(entry{ "el1", 1, 1 }, entry{ "el2", 2, 1 }, entry{ "el3", 3, 1 },
					 entry{ "el1_four_cores", 1, 4 }),
			 [](const testing::TestParamInfo<entry> &i) { return std::string(i.param.name); });

// every command, a render and a whole dump: byte for byte the same
TEST(display_serial, carries_the_same_bytes_with_a_screen_and_without)
{
	const char *const lines[] = { "help",        "about",        "agents",     "gpu",     "gpu info",
				      "gpu cube 30", "gpu cube 200", "frobnicate", "gpu ppm", "clear" };
	std::string seen[2];
	for (int with_screen = 0; with_screen < 2; with_screen++) {
		std::string error;
		auto m = boot(1, 1, with_screen, &error);
		ASSERT_TRUE(m) << error;
		for (const char *line : lines) {
			ASSERT_TRUE(serial_send(m->serial, std::string(line) + "\r"));
			serial_read r = read_to_prompt(m->serial);
			ASSERT_TRUE(r.ok()) << line;
			seen[with_screen] += r.bytes;
		}
	}
	EXPECT_GT(seen[0].size(), RASTER);
	EXPECT_TRUE(seen[0] == seen[1]) << "the line differs with a screen";
}
