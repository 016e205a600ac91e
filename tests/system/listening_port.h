// TCP ports on loopback for tests that start gdb stubs: one held open for
// as long as the object lives, or a free one the system picked
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct listening_port {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	int port = 0;
	listening_port()
	{
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t n = sizeof a;
		if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && listen(fd, 1) == 0 &&
		    getsockname(fd, (sockaddr *)&a, &n) == 0)
			port = ntohs(a.sin_port);
	}
	~listening_port() { close(fd); }
};

// a port the system handed out and took back: free, and far from the
// ports people's own debug sessions scan from 1234
inline int free_port()
{
	return listening_port().port;
}
