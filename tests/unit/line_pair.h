// the two ends of a line on the host, a socket pair: the code under test on
// one, the test on the other
#pragma once
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "host/serial.h"

inline void connect_pair(serial_session &a, serial_session &b)
{
	int sv[2];
	EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
	serial_adopt_fd(a, sv[0], true);
	serial_adopt_fd(b, sv[1], true);
}

struct line_pair {
	serial_session near, far;
	line_pair() { connect_pair(near, far); }
};
