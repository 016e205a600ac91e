// a serial port's speed in baud, any rate Linux's termios2 can ask of the
// driver; the driver answers with the rate it made, which may differ
#pragma once

// asks the port for baud; false when the driver refuses the call
bool serial_speed_set(int fd, int baud);
// the rate the port now runs at, as its driver reports it; -1 on error
int serial_speed_get(int fd);
