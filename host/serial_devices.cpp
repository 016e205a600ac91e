#include "host/serial_devices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

static std::string first_line(const fs::path &p)
{
	std::string line;
	std::ifstream f(p);
	std::getline(f, line);
	return line;
}

// the 8250 driver makes its ttyS ports whether or not a UART is there;
// one that is not has the type 0, PORT_UNKNOWN
static bool driven(const fs::path &tty)
{
	std::error_code ec;
	if (!fs::exists(tty / "device" / "driver", ec))
		return false;
	return !fs::exists(tty / "type", ec) || first_line(tty / "type") != "0";
}

// the USB device above the tty's interface: its ids, maker and product
static std::string usb_of(const fs::path &tty)
{
	std::error_code ec;
	for (fs::path d = fs::canonical(tty / "device", ec); !ec && d.has_relative_path(); d = d.parent_path())
		if (fs::exists(d / "idVendor", ec)) {
			std::string said = first_line(d / "idVendor") + ":" + first_line(d / "idProduct");
			for (const char *name : { "manufacturer", "product" })
				if (std::string s = first_line(d / name); !s.empty())
					said += " " + s;
			return said;
		}
	return "";
}

std::vector<serial_device> serial_devices(const std::string &sys, const std::string &dev)
{
	std::vector<serial_device> found;
	std::error_code ec;
	for (const fs::directory_entry &e : fs::directory_iterator(fs::path(sys) / "class" / "tty", ec)) {
		std::string name = e.path().filename();
		bool serial = false;
		for (const char *prefix : { "ttyUSB", "ttyACM", "ttyAMA", "ttyS" })
			serial = serial || name.rfind(prefix, 0) == 0;
		if (serial && fs::exists(fs::path(dev) / name, ec) && driven(e.path()))
			found.push_back({ (fs::path(dev) / name).string(), {}, usb_of(e.path()) });
	}
	for (const fs::directory_entry &link : fs::directory_iterator(fs::path(dev) / "serial" / "by-id", ec))
		for (serial_device &d : found)
			if (fs::read_symlink(link.path(), ec).filename() == fs::path(d.path).filename())
				d.by_id.push_back(link.path().string());
	std::sort(found.begin(), found.end(),
		  [](const serial_device &a, const serial_device &b) { return a.path < b.path; });
	for (serial_device &d : found)
		std::sort(d.by_id.begin(), d.by_id.end());
	return found;
}
