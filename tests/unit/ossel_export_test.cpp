// the renderer's printer, its frame stream and its status lines
#include "host/console.h"
#include "ossel_fixture.h"

// --- the renderer's printer ---

using OsselPutDec = Ossel;

TEST_F(OsselPutDec, SendsAllDigitsAndNothingAfter)
{
	const struct {
		int32_t v;
		std::string sent;
	} cases[] = {
		{ 0, "0" }, { 7, "7" }, { 10, "10" }, { 400, "400" }, { 2147483647, "2147483647" },
	};
	for (const auto &c : cases) {
		uart_put_dec(c.v);
		EXPECT_EQ(fake_pl011_take_output(), c.sent) << c.v;
	}
}

// --- frame export and status ---

namespace {
const std::string PPM_HEADER = std::string(CONSOLE_FRAME_HEADER);
}

using OsselDump = Ossel;

TEST_F(OsselDump, BeforeAnyRenderSendsBlackAndInitialises)
{
	ossel_nesk_dump_ppm();
	std::string out = fake_pl011_take_output();
	ASSERT_EQ(out.size(), CONSOLE_FRAME_BYTES);
	EXPECT_EQ(out.substr(0, PPM_HEADER.size()), PPM_HEADER);
	EXPECT_EQ(out.substr(PPM_HEADER.size(), CONSOLE_FRAME_RASTER), std::string(CONSOLE_FRAME_RASTER, '\0'));
	EXPECT_EQ(out.back(), '\n');
	EXPECT_EQ(gpu_ready, 1);
	EXPECT_EQ(cube_n, 36);
}

TEST_F(OsselDump, SendsTheColourBufferAsItIs)
{
	ossel_nesk_render(0.0f);
	fake_pl011_take_output();
	ossel_nesk_dump_ppm();
	std::string out = fake_pl011_take_output();
	ASSERT_EQ(out.size(), CONSOLE_FRAME_BYTES);
	const uint8_t header[16] = { 0x50, 0x36, 0x0d, 0x0a, 0x34, 0x30, 0x30, 0x20,
				     0x34, 0x30, 0x30, 0x0a, 0x32, 0x35, 0x35, 0x0a };
	EXPECT_EQ(std::memcmp(out.data(), header, sizeof header), 0);
	EXPECT_EQ(out.substr(sizeof header, 3), "\x08\x06\x0a");
	EXPECT_EQ(out.substr(sizeof header + 240600, 3), "\xff\x2d\x55");
	EXPECT_EQ(std::memcmp(out.data() + sizeof header, gpu_color, sizeof gpu_color), 0);
	EXPECT_EQ(out.back(), '\x0a');

	ossel_nesk_dump_ppm();
	EXPECT_EQ(fake_pl011_take_output(), out);
}

using OsselInfo = Ossel;

TEST_F(OsselInfo, SendsTheFourLinesAndReadsNothing)
{
	const std::string text =
		"Ossel GPU v0.1 on NESK bare metal\r\n"
		"  framebuffer: 400x400  (468 KB color + 625 KB depth)\r\n"
		"  pipeline: vertex xform -> barycentric raster -> depth test\r\n"
		"  shading: flat + Gouraud, backface cull\r\n";
	ossel_nesk_info();
	EXPECT_EQ(fake_pl011_take_output(), text);
	EXPECT_EQ(gpu_ready, 0);
	ossel_nesk_render(0.3f);
	fake_pl011_take_output();
	ossel_nesk_info();
	EXPECT_EQ(fake_pl011_take_output(), text);
}
