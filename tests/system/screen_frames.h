// the kernel's screen as QEMU shows it (QMP screendump), checked against
// the colour buffer the kernel rendered into, on any board
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/qemu.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"

// the screen's PPM: its size line ("400 400") and its raster
inline bool screen_dump(qemu_machine &m, std::string *size, std::string *raster)
{
	std::string path = qemu_file(m, "screen.ppm");
	if (!qmp_execute(m.qmp, "screendump", "{\"filename\": \"" + path + "\"}").ok)
		return false;
	std::string ppm = read_file(path);
	// "P6\n400 400\n255\n": three lines of header
	size_t at = 0;
	for (int line = 0; line < 3 && at != std::string::npos; line++)
		at = ppm.find('\n', at) + 1;
	*size = ppm.substr(3, ppm.find('\n', 3) - 3);
	*raster = ppm.substr(at);
	return true;
}

// no 400x400 screen before the first frame; after each render at these
// angles, the screen holds exactly what gpu_color (at color) holds
inline void expect_screen_shows_every_frame(qemu_machine &m, uint64_t color)
{
	const size_t raster_bytes = 400 * 400 * 3;
	std::string size, raster;
	ASSERT_TRUE(screen_dump(m, &size, &raster));
	EXPECT_NE(size, "400 400") << "a screen before the first frame";
	for (int angle : { 30, 0, 200, 45 }) {
		ASSERT_TRUE(serial_send(m.serial, "gpu cube " + std::to_string(angle) + "\r"));
		ASSERT_TRUE(serial_read_until_quiet(m.serial, "tris\r\nvantrope> ", QUIET_MS, ANSWER_MAX).ok()) << angle;
		ASSERT_TRUE(screen_dump(m, &size, &raster)) << angle;
		EXPECT_EQ(size, "400 400") << angle;
		auto buffer = qmp_read_phys(m.qmp, color, raster_bytes);
		ASSERT_TRUE(buffer);
		EXPECT_TRUE(raster == *buffer) << "the screen is not gpu_color at " << angle << " degrees";
	}
}
