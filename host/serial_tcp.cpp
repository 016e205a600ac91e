// a serial line carried over TCP: QEMU's -serial tcp:, a ser2net
#include "host/serial.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool serial_tcp_address(const std::string &host_port, std::string *host, std::string *port)
{
	// an IPv6 address goes in brackets, its colons being its own
	size_t colon = host_port.rfind(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 == host_port.size())
		return false;
	std::string h = host_port.substr(0, colon);
	if (h.size() > 2 && h.front() == '[' && h.back() == ']')
		h = h.substr(1, h.size() - 2);
	else if (h.find(':') != std::string::npos)
		return false;
	std::string p = host_port.substr(colon + 1);
	if (p.find_first_not_of("0123456789") != std::string::npos || p.size() > 5 || std::stoi(p) < 1 ||
	    std::stoi(p) > 65535)
		return false;
	*host = h;
	*port = p;
	return true;
}

// one address tried, connected within timeout_ms; the errno otherwise
static int connect_one(const addrinfo *a, int timeout_ms, int *err)
{
	int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
	if (fd < 0) {
		*err = errno;
		return -1;
	}
	if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
		*err = errno;
		close(fd);
		return -1;
	}
	pollfd p = { fd, POLLOUT, 0 };
	socklen_t n = sizeof *err;
	*err = ETIMEDOUT;
	if (poll(&p, 1, timeout_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &n) != 0 || *err != 0) {
		close(fd);
		return -1;
	}
	// a typed key goes at once, not gathered with the next
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	return fd;
}

bool serial_connect_tcp(serial_session &s, const std::string &host_port, int timeout_ms, std::string *error)
{
	std::string host, port;
	if (!serial_tcp_address(host_port, &host, &port)) {
		*error = "tcp:" + host_port + ": wants " + SERIAL_TCP_FORM;
		return false;
	}
	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *found = nullptr;
	int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
	if (gai != 0) {
		*error = "tcp:" + host_port + ": host " + host + " unknown (" + gai_strerror(gai) + ")";
		return false;
	}
	int err = 0;
	int fd = -1;
	for (addrinfo *a = found; a && fd < 0; a = a->ai_next)
		fd = connect_one(a, timeout_ms, &err);
	freeaddrinfo(found);
	if (fd < 0) {
		*error = "tcp:" + host_port + ": " + strerror(err) +
			 (err == ECONNREFUSED ? " (nothing listens there: is the server up?)" : "");
		return false;
	}
	serial_adopt_fd(s, fd, true);
	return true;
}
