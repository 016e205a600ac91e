// a serial port's speed through termios2, which takes any rate the driver
// can make (BOTHER), not only the Bnnn codes. <asm/termbits.h> defines its
// own struct termios, which clashes with <termios.h>: it lives here alone
#include "host/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool serial_speed_set(int fd, int baud)
{
	struct termios2 t;
	if (ioctl(fd, TCGETS2, &t) != 0)
		return false;
	// the input speed follows the output one (its CIBAUD bits left 0)
	t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
	t.c_cflag |= BOTHER;
	t.c_ispeed = t.c_ospeed = (speed_t)baud;
	return ioctl(fd, TCSETS2, &t) == 0;
}

int serial_speed_get(int fd)
{
	struct termios2 t;
	if (ioctl(fd, TCGETS2, &t) != 0)
		return -1;
	return (int)t.c_ospeed;
}
