// a unix socket a program under test (vtcon) attaches to, relaying to
// QEMU's serial line both ways, what passes changeable by the test: the
// host's bytes on their way to the board, the board's on their way back
#pragma once
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "host/serial.h"

// what the host sends, changed on its way to the board: the relay calls it
// with each chunk and the count of bytes before it
using tamper_fn = std::function<std::string(std::string chunk, size_t before)>;
// what the board says, changed or held back on its way to the host: the
// relay calls it with each chunk, and with none while the line is quiet,
// and passes on what it returns
using answer_fn = std::function<std::string(const std::string &chunk)>;

inline tamper_fn untouched = [](std::string chunk, size_t) { return chunk; };
inline answer_fn as_said = [](const std::string &chunk) { return chunk; };

// the relay: listens at dir/relay.sock, serves one connection
struct relay {
	std::string path;
	int listener = -1;
	std::thread worker;
	std::atomic<bool> stop{ false };

	relay(const std::filesystem::path &dir, serial_session &board, tamper_fn tamper, answer_fn answer = as_said)
	    : path((dir / "relay.sock").string())
	{
		sockaddr_un a = {};
		a.sun_family = AF_UNIX;
		snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
		unlink(path.c_str());   // the relay of a case before
		listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		EXPECT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0) << strerror(errno);
		EXPECT_EQ(listen(listener, 1), 0) << strerror(errno);
		worker = std::thread([this, &board, tamper = std::move(tamper), answer = std::move(answer)]() mutable {
			run(board, tamper, answer);
		});
	}
	~relay()
	{
		stop = true;
		worker.join();
		close(listener);
	}

	void run(serial_session &board, const tamper_fn &tamper, answer_fn &answer)
	{
		pollfd p = { listener, POLLIN, 0 };
		while (!stop && poll(&p, 1, 50) == 0)
			;
		if (stop)
			return;
		int host = accept(listener, nullptr, nullptr);
		size_t sent = 0;
		while (!stop) {
			pollfd fds[2] = { { host, POLLIN, 0 }, { board.fd, POLLIN, 0 } };
			if (!board.pending.empty()) {
				forward(host, board.pending);
				board.pending.clear();
			}
			if (poll(fds, 2, 50) <= 0) {
				forward(host, answer(""));
				continue;
			}
			char buf[4096];
			if (fds[0].revents & (POLLIN | POLLHUP)) {
				ssize_t n = read(host, buf, sizeof buf);
				if (n <= 0)
					break;
				std::string chunk = tamper(std::string(buf, (size_t)n), sent);
				sent += (size_t)n;
				forward(board.fd, chunk);
			}
			if (fds[1].revents & POLLIN) {
				ssize_t n = read(board.fd, buf, sizeof buf);
				if (n > 0)
					forward(host, answer(std::string(buf, (size_t)n)));
			}
		}
		close(host);
	}

	// both ends are sockets; one whose reader has gone must not end the
	// test with SIGPIPE
	static void forward(int fd, const std::string &bytes)
	{
		for (size_t done = 0; done < bytes.size();) {
			ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (n > 0)
				done += (size_t)n;
			else if (errno != EAGAIN && errno != EINTR)
				return;
		}
	}
};
