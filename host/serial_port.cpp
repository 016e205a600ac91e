// serial devices opened as a line, and a probe of whether a unix socket's
// server has taken the connection
#include "host/serial.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// the speeds termios names, slowest first
static const struct {
	int baud;
	speed_t code;
} BAUDS[] = {
	{ 1200, B1200 },       { 2400, B2400 },       { 4800, B4800 },       { 9600, B9600 },
	{ 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },     { 115200, B115200 },
	{ 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },   { 576000, B576000 },
	{ 921600, B921600 },   { 1000000, B1000000 }, { 1500000, B1500000 }, { 2000000, B2000000 },
	{ 3000000, B3000000 }, { 4000000, B4000000 },
};

static bool baud_constant(int baud, speed_t *out)
{
	for (auto &e : BAUDS)
		if (e.baud == baud) {
			*out = e.code;
			return true;
		}
	return false;
}

bool serial_baud_supported(int baud)
{
	speed_t unused;
	return baud_constant(baud, &unused);
}

std::vector<int> serial_bauds()
{
	std::vector<int> bauds;
	for (auto &e : BAUDS)
		bauds.push_back(e.baud);
	return bauds;
}

int serial_port_open(const std::string &path, int baud, std::string *error)
{
	speed_t speed;
	if (!baud_constant(baud, &speed)) {
		*error = "unsupported baud rate " + std::to_string(baud);
		return -1;
	}
	int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	termios t;
	if (fd < 0 || tcgetattr(fd, &t) != 0) {
		*error = path + ": " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	// raw bytes, 8N1, no modem lines and no flow control of either kind
	cfmakeraw(&t);
	t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
	t.c_cflag |= CS8 | CREAD | CLOCAL;
	t.c_iflag &= ~(IXON | IXOFF | IXANY);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	cfsetispeed(&t, speed);
	cfsetospeed(&t, speed);
	if (tcsetattr(fd, TCSANOW, &t) != 0) {
		*error = path + ": " + strerror(errno);
		close(fd);
		return -1;
	}
	tcflush(fd, TCIOFLUSH);
	return fd;
}

// the socket diagnostics report the inode of a unix socket's peer; a
// connection still waiting in the server's backlog has a peer without a
// socket of its own yet, inode 0, until accept gives it one
static int peer_inode(ino_t self)
{
	int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
	if (nl < 0)
		return -1;
	struct {
		nlmsghdr nlh;
		unix_diag_req req;
	} ask = {};
	ask.nlh.nlmsg_len = sizeof ask;
	ask.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
	ask.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	ask.req.sdiag_family = AF_UNIX;
	ask.req.udiag_states = ~0u;
	ask.req.udiag_show = UDIAG_SHOW_PEER;
	int found = -1;
	if (send(nl, &ask, sizeof ask, 0) == (ssize_t)sizeof ask) {
		alignas(nlmsghdr) char buf[32768];
		for (bool done = false; !done;) {
			ssize_t n = recv(nl, buf, sizeof buf, 0);
			if (n <= 0)
				break;
			for (nlmsghdr *h = (nlmsghdr *)buf; NLMSG_OK(h, (size_t)n); h = NLMSG_NEXT(h, n)) {
				done = h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR;
				if (done)
					break;
				unix_diag_msg *m = (unix_diag_msg *)NLMSG_DATA(h);
				if (m->udiag_ino != self)
					continue;
				int len = (int)(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
				for (rtattr *a = (rtattr *)(m + 1); RTA_OK(a, len); a = RTA_NEXT(a, len))
					if (a->rta_type == UNIX_DIAG_PEER)
						found = (int)*(uint32_t *)RTA_DATA(a);
			}
		}
	}
	close(nl);
	return found;
}

int serial_unix_accepted(int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	int peer = peer_inode(st.st_ino);
	return peer < 0 ? -1 : peer != 0;
}
