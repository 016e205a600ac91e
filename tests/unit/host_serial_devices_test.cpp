// the serial ports vtcon --list finds, in a sysfs and /dev of the test's
// own: a USB adapter, an 8250 UART, and the ttys that are no port to use
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/serial_devices.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;

static void put(const fs::path &file, const std::string &text)
{
	fs::create_directories(file.parent_path());
	std::ofstream(file) << text << "\n";
}

// a tty of sysfs's class, its device (with a driver, if driven) at where
static void tty(const fs::path &sys, const std::string &name, const std::string &where, bool driven)
{
	fs::create_directories(sys / "class" / "tty" / name);
	if (where.empty())
		return;
	fs::create_directories(sys / where / (driven ? "driver" : ""));
	fs::create_directory_symlink(sys / where, sys / "class" / "tty" / name / "device");
}

TEST(SerialDevices, ThePortsWithADriverAreListedWithTheirNames)
{
	temp_dir tmp("serial-devices");
	fs::path sys = tmp.path / "sys", dev = tmp.path / "dev";
	put(sys / "devices/usb1/1-1/idVendor", "1a86");
	put(sys / "devices/usb1/1-1/idProduct", "7523");
	put(sys / "devices/usb1/1-1/product", "USB Serial");
	tty(sys, "ttyUSB0", "devices/usb1/1-1/1-1:1.0", true);
	tty(sys, "ttyS0", "devices/platform/serial8250.0", true);
	put(sys / "class/tty/ttyS0/type", "4");
	tty(sys, "ttyS1", "devices/platform/serial8250.1", true);
	put(sys / "class/tty/ttyS1/type", "0");   // no UART behind the port
	tty(sys, "ttyAMA0", "devices/platform/fe201000.serial", false);
	tty(sys, "ttyACM0", "devices/usb1/1-2/1-2:1.0", true);   // gone from /dev
	tty(sys, "tty1", "devices/virtual/tty1", true);
	for (const char *name : { "ttyUSB0", "ttyS0", "ttyS1", "ttyAMA0", "tty1" })
		put(dev / name, "");
	fs::create_directories(dev / "serial/by-id");
	fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-1a86_USB_Serial-if00-port0");

	std::vector<serial_device> found = serial_devices(sys.string(), dev.string());
	ASSERT_EQ(found.size(), 2u);
	EXPECT_EQ(found[0].path, (dev / "ttyS0").string());
	EXPECT_TRUE(found[0].by_id.empty());
	EXPECT_EQ(found[0].usb, "");
	EXPECT_EQ(found[1].path, (dev / "ttyUSB0").string());
	EXPECT_EQ(found[1].by_id,
		  std::vector<std::string>{ (dev / "serial/by-id/usb-1a86_USB_Serial-if00-port0").string() });
	EXPECT_EQ(found[1].usb, "1a86:7523 USB Serial");
}
