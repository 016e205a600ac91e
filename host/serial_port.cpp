// serial devices opened as a line, and a probe of whether a unix socket's
// server has taken the connection
#include "host/serial.h"
#include "host/serial_speed.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

// the speeds termios names, slowest first (B134 is 134.5 baud: left to BOTHER)
static const struct {
	int baud;
	speed_t code;
} BAUDS[] = {
	{ 50, B50 },           { 75, B75 },           { 110, B110 },         { 150, B150 },
	{ 200, B200 },         { 300, B300 },         { 600, B600 },         { 1200, B1200 },
	{ 1800, B1800 },       { 2400, B2400 },       { 4800, B4800 },       { 9600, B9600 },
	{ 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },     { 115200, B115200 },
	{ 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },   { 576000, B576000 },
	{ 921600, B921600 },   { 1000000, B1000000 }, { 1152000, B1152000 }, { 1500000, B1500000 },
	{ 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 }, { 3500000, B3500000 },
	{ 4000000, B4000000 },
};

// a rate the driver made this close to the one asked for still talks to
// the other end: a line allows 1%
static const double BAUD_TOLERANCE = 0.01;

static bool baud_constant(int baud, speed_t *out)
{
	for (auto &e : BAUDS)
		if (e.baud == baud) {
			*out = e.code;
			return true;
		}
	return false;
}

std::vector<int> serial_bauds()
{
	std::vector<int> bauds;
	for (auto &e : BAUDS)
		bauds.push_back(e.baud);
	return bauds;
}

// "name (pid N)" of a process that holds the device at node: the
// one whose flock /proc/locks lists on its node, else any other that has
// it open (TIOCEXCL takes no lock); empty when /proc tells neither
static std::string device_holder(const struct stat &node)
{
	long pid = 0;
	std::ifstream locks("/proc/locks");
	for (std::string line; pid == 0 && std::getline(locks, line);) {
		unsigned maj, min;
		unsigned long ino;
		long p;
		char kind[16];
		if (line.find("->") == std::string::npos &&
		    sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &p, &maj, &min, &ino) == 5 &&
		    std::string(kind) == "FLOCK" && maj == major(node.st_dev) && min == minor(node.st_dev) &&
		    ino == node.st_ino)
			pid = p;
	}
	std::error_code ec;
	for (auto it = std::filesystem::directory_iterator("/proc", ec); pid == 0 && it != end(it); it.increment(ec)) {
		long p = atol(it->path().filename().c_str());
		if (p <= 0 || p == (long)getpid())
			continue;
		for (auto fd = std::filesystem::directory_iterator(it->path() / "fd", ec); pid == 0 && fd != end(fd);
		     fd.increment(ec)) {
			struct stat st;
			if (stat(fd->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev)
				pid = p;
		}
	}
	if (pid == 0)
		return "";
	std::string name;
	std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
	return name + " (pid " + std::to_string(pid) + ")";
}

static std::string in_use(const std::string &path)
{
	struct stat node;
	std::string who = stat(path.c_str(), &node) == 0 ? device_holder(node) : "";
	return path + " is in use by " + (who.empty() ? "another program" : who) +
	       ": one program at a time on a serial port, close the other first";
}

// Debian gives its serial ports to the group dialout
static bool dialout_system(const std::string &path)
{
	struct stat node;
	const group *g = stat(path.c_str(), &node) == 0 ? getgrgid(node.st_gid) : nullptr;
	if (g && std::string(g->gr_name) == "dialout")
		return true;
	std::ifstream release("/etc/os-release");
	for (std::string line; std::getline(release, line);)
		if (line == "ID=debian" || (line.rfind("ID_LIKE=", 0) == 0 && line.find("debian") != std::string::npos))
			return true;
	return false;
}

// what the user can do about a device that would not open
static std::string open_refusal(const std::string &path, int err)
{
	if (err == ENOENT)
		return path + ": no such device; is the adapter plugged in? vtcon --list shows the serial ports here";
	if (err == EBUSY)
		return in_use(path);
	if (err == EACCES && dialout_system(path))
		return path +
		       ": permission denied; the serial ports belong to the group dialout: "
		       "sudo adduser $USER dialout, then log in again";
	return path + ": " + strerror(err);
}

// the speed asked of the open port (a standard one already set with the
// rest of its termios), and the driver's answer read back
static bool set_speed(int fd, const std::string &path, int baud, bool standard, std::string *error)
{
	if (!standard && !serial_speed_set(fd, baud)) {
		*error = path + ": the port refuses " + std::to_string(baud) + " baud: " + strerror(errno);
		return false;
	}
	int took = serial_speed_get(fd);
	if (took < 0 || std::abs(took - baud) > baud * BAUD_TOLERANCE) {
		*error = path + ": the port cannot make " + std::to_string(baud) + " baud: its driver set " +
			 std::to_string(took);
		return false;
	}
	return true;
}

int serial_port_open(const std::string &path, int baud, std::string *error)
{
	int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		*error = open_refusal(path, errno);
		return -1;
	}
	termios t;
	bool ok = false;
	if (tcgetattr(fd, &t) != 0)
		*error = errno == ENOTTY ? path + " is not a serial port" : path + ": " + strerror(errno);
	// the lock picocom, tio and minicom take too; TIOCEXCL keeps out
	// those that take none
	else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
		*error = errno == EWOULDBLOCK ? in_use(path) : path + ": " + strerror(errno);
	else if (ioctl(fd, TIOCEXCL) != 0)
		*error = path + ": " + strerror(errno);
	else {
		// raw bytes, 8N1, no modem lines and no flow control of either kind
		cfmakeraw(&t);
		t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
		t.c_cflag |= CS8 | CREAD | CLOCAL;
		t.c_iflag &= ~(IXON | IXOFF | IXANY);
		t.c_cc[VMIN] = 1;
		t.c_cc[VTIME] = 0;
		speed_t code;
		bool standard = baud_constant(baud, &code);
		if (standard) {
			cfsetispeed(&t, code);
			cfsetospeed(&t, code);
		}
		if (tcsetattr(fd, TCSANOW, &t) != 0)
			*error = path + ": " + strerror(errno);
		else
			ok = set_speed(fd, path, baud, standard, error);
	}
	if (!ok) {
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
