#include "host/serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using clock_type = std::chrono::steady_clock;

// the most one read takes
static const size_t READ_CHUNK = 1 << 16;

// QEMU sends the console one byte per write; a reader that wants much more
// lets a burst gather before each read instead of waking for every few bytes
static const size_t GATHER_FROM = 4096;
static const auto GATHER_TIME = std::chrono::microseconds(1000);

static clock_type::time_point deadline_after(int ms)
{
	return clock_type::now() + std::chrono::milliseconds(ms);
}

// rounded up, so that a time-out never ends early
static int ms_left(clock_type::time_point deadline)
{
	auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
	return left.count() > 0 ? (int)left.count() : 0;
}

serial_session::serial_session(serial_session &&other) noexcept
{
	*this = std::move(other);
}

serial_session &serial_session::operator=(serial_session &&other) noexcept
{
	if (this != &other) {
		if (owns_fd && fd >= 0)
			close(fd);
		fd = other.fd;
		owns_fd = other.owns_fd;
		closed = other.closed;
		pending = std::move(other.pending);
		other.fd = -1;
		other.owns_fd = false;
	}
	return *this;
}

serial_session::~serial_session()
{
	if (owns_fd && fd >= 0)
		close(fd);
}

void serial_adopt_fd(serial_session &s, int fd, bool own)
{
	s = serial_session();
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	s.fd = fd;
	s.owns_fd = own;
}

bool serial_connect_unix(serial_session &s, const std::string &path, int timeout_ms, std::string *error)
{
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	if (path.size() >= sizeof addr.sun_path) {
		if (error)
			*error = "socket path too long: " + path;
		return false;
	}
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	auto deadline = deadline_after(timeout_ms);
	for (;;) {
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			break;
		if (connect(fd, (sockaddr *)&addr, sizeof addr) == 0) {
			serial_adopt_fd(s, fd, true);
			return true;
		}
		int err = errno;
		close(fd);
		if ((err != ENOENT && err != ECONNREFUSED) || ms_left(deadline) == 0) {
			if (error)
				*error = "connect " + path + ": " + strerror(err);
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	if (error)
		*error = std::string("socket: ") + strerror(errno);
	return false;
}

// a socket must not raise SIGPIPE when QEMU has gone
static ssize_t send_some(int fd, std::string_view bytes)
{
	ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
	if (n < 0 && errno == ENOTSOCK)
		n = write(fd, bytes.data(), bytes.size());
	return n;
}

bool serial_send(serial_session &s, std::string_view bytes, int timeout_ms)
{
	auto deadline = deadline_after(timeout_ms);
	while (!bytes.empty()) {
		ssize_t n = send_some(s.fd, bytes);
		if (n > 0) {
			bytes.remove_prefix((size_t)n);
			continue;
		}
		if (n < 0 && errno != EAGAIN && errno != EINTR)
			return false;
		pollfd p = { s.fd, POLLOUT, 0 };
		if (poll(&p, 1, ms_left(deadline)) <= 0)
			return false;
	}
	return true;
}

// waits up to ms for input and appends one chunk to pending; false when
// nothing came (time-out) or the line is gone
static bool fill(serial_session &s, int ms, size_t wanted = 0)
{
	if (s.closed)
		return false;
	pollfd p = { s.fd, POLLIN, 0 };
	int r = poll(&p, 1, ms);
	if (r < 0 && errno == EINTR)
		return true;
	if (r <= 0)
		return false;
	if (wanted >= GATHER_FROM && ms > 0)
		std::this_thread::sleep_for(GATHER_TIME);
	size_t old = s.pending.size();
	s.pending.resize(old + READ_CHUNK);
	ssize_t n = read(s.fd, s.pending.data() + old, READ_CHUNK);
	s.pending.resize(old + (n > 0 ? (size_t)n : 0));
	if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
		s.closed = true;
		return false;
	}
	return true;
}

static serial_read take(serial_session &s, size_t n, serial_status status)
{
	serial_read r;
	r.status = status;
	n = std::min(n, s.pending.size());
	r.bytes = s.pending.substr(0, n);
	s.pending.erase(0, n);
	return r;
}

static serial_status failure(const serial_session &s)
{
	return s.closed ? SERIAL_CLOSED : SERIAL_TIMEOUT;
}

// one more chunk before the deadline; with quiet, the deadline moves on
// ms with every byte that comes. false when none came in time or the line
// is gone
static bool fill_by(serial_session &s, clock_type::time_point *deadline, int ms, bool quiet, size_t wanted = 0)
{
	size_t had = s.pending.size();
	if (!fill(s, ms_left(*deadline), wanted) && (s.closed || ms_left(*deadline) == 0))
		return false;
	if (quiet && s.pending.size() > had)
		*deadline = deadline_after(ms);
	return true;
}

static serial_read read_exact(serial_session &s, size_t n, int ms, bool quiet)
{
	auto deadline = deadline_after(ms);
	while (s.pending.size() < n)
		if (!fill_by(s, &deadline, ms, quiet, n - s.pending.size()))
			return take(s, n, failure(s));
	return take(s, n, SERIAL_OK);
}

static serial_read read_until(serial_session &s, std::string_view marker, int ms, bool quiet, size_t max_bytes)
{
	auto deadline = deadline_after(ms);
	size_t from = 0;   // no match can start before this
	for (;;) {
		size_t at = s.pending.find(marker, from);
		if (at != std::string::npos)
			return take(s, at + marker.size(), SERIAL_OK);
		if (s.pending.size() >= marker.size())
			from = s.pending.size() - marker.size() + 1;
		if (s.pending.size() > max_bytes)
			return take(s, s.pending.size(), SERIAL_TIMEOUT);
		if (!fill_by(s, &deadline, ms, quiet))
			return take(s, s.pending.size(), failure(s));
	}
}

serial_read serial_read_exact(serial_session &s, size_t n, int timeout_ms)
{
	return read_exact(s, n, timeout_ms, false);
}

serial_read serial_read_until(serial_session &s, std::string_view marker, int timeout_ms)
{
	return read_until(s, marker, timeout_ms, false, SIZE_MAX);
}

serial_read serial_read_exact_quiet(serial_session &s, size_t n, int quiet_ms)
{
	return read_exact(s, n, quiet_ms, true);
}

serial_read serial_read_until_quiet(serial_session &s, std::string_view marker, int quiet_ms, size_t max_bytes)
{
	return read_until(s, marker, quiet_ms, true, max_bytes);
}

serial_read serial_read_some(serial_session &s, int timeout_ms)
{
	auto deadline = deadline_after(timeout_ms);
	while (s.pending.empty()) {
		if (!fill(s, ms_left(deadline)) && (s.closed || ms_left(deadline) == 0))
			return take(s, 0, failure(s));
	}
	while (fill(s, 0))
		;
	return take(s, s.pending.size(), SERIAL_OK);
}

serial_read serial_read_idle(serial_session &s, int idle_ms, int max_ms)
{
	auto deadline = deadline_after(max_ms);
	while (ms_left(deadline) > 0 && fill(s, std::min(idle_ms, ms_left(deadline))))
		;
	return take(s, s.pending.size(), s.closed ? SERIAL_CLOSED : SERIAL_OK);
}
