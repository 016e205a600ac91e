// the serial ports present, as sysfs tells them, for vtcon --list
#pragma once
#include <string>
#include <vector>

struct serial_device {
	std::string path;                 // /dev/ttyUSB0
	std::vector<std::string> by_id;   // its /dev/serial/by-id names
	std::string usb;                  // "1a86:7523 QinHeng USB Serial" for a USB one, else ""
};

// the ttyUSB, ttyACM, ttyAMA and ttyS devices with a driver behind them
// (a ttyS an 8250 port of a known type), by name; sys and dev are where
// sysfs and /dev are, for a test's own trees
std::vector<serial_device> serial_devices(const std::string &sys = "/sys", const std::string &dev = "/dev");
