// a serial session with the kernel over one file descriptor: a socket to
// QEMU's serial chardev, a pty, a termios port. bytes in and out, reads
// with time-outs; nothing here ever blocks past its time-out.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum serial_status {
	SERIAL_OK,        // the call got what it asked for
	SERIAL_TIMEOUT,   // the time-out passed first
	SERIAL_CLOSED,    // the other end hung up (or a read error) first
};

struct serial_read {
	serial_status status = SERIAL_OK;
	std::string bytes;   // what was read, also on failure; consumed either way
	bool ok() const { return status == SERIAL_OK; }
};

// the descriptor is put in non-blocking mode; bytes read past what a call
// returns wait in `pending` for the next call
struct serial_session {
	int fd = -1;
	bool owns_fd = false;
	bool closed = false;   // end of file or read error seen
	std::string pending;

	serial_session() = default;
	serial_session(const serial_session &) = delete;
	serial_session &operator=(const serial_session &) = delete;
	serial_session(serial_session &&other) noexcept;
	serial_session &operator=(serial_session &&other) noexcept;
	~serial_session();   // closes fd when owned
};

// wraps an open descriptor; with own, the session closes it
void serial_adopt_fd(serial_session &s, int fd, bool own);

// connects to a unix stream socket (e.g. QEMU's -serial unix:PATH,server=on),
// retrying until timeout_ms while the socket does not exist or refuses
bool serial_connect_unix(serial_session &s, const std::string &path, int timeout_ms, std::string *error = nullptr);

// HOST:PORT (an IPv6 host in brackets) split; false when it is not that,
// whose form the user is then told
inline constexpr const char *SERIAL_TCP_FORM = "tcp:HOST:PORT, e.g. tcp:localhost:5000 (an IPv6 host in brackets)";
bool serial_tcp_address(const std::string &host_port, std::string *host, std::string *port);

// connects to HOST:PORT over TCP (e.g. QEMU's -serial tcp::PORT,server=on,
// a ser2net), trying each of the host's addresses for up to timeout_ms;
// false with the reason: a bad form, an unknown host, refused
bool serial_connect_tcp(serial_session &s, const std::string &host_port, int timeout_ms, std::string *error);

// the standard speeds, those termios names, slowest first; a port may be
// set to any other its driver makes
std::vector<int> serial_bauds();

// opens a serial device raw, 8N1, no flow control, at baud, for this
// program alone (its flock, as picocom, tio and minicom take, and
// TIOCEXCL; both go when it is closed); -1 with *error, which says what
// the user can do about it. serial_adopt_fd makes a session of it
int serial_port_open(const std::string &path, int baud, std::string *error);

// whether the server of the connected unix socket fd has accepted it: 1
// yes, 0 not yet (it serves another client first, as QEMU's serial line
// does), -1 when the system cannot tell
int serial_unix_accepted(int fd);

// writes every byte; false on time-out or a dead line
bool serial_send(serial_session &s, std::string_view bytes, int timeout_ms = 5000);

// exactly n bytes
serial_read serial_read_exact(serial_session &s, size_t n, int timeout_ms);

// everything up to and including the first occurrence of marker; what
// follows the marker stays pending
serial_read serial_read_until(serial_session &s, std::string_view marker, int timeout_ms);

// the same two, failing only when the line stays silent for quiet_ms (the
// deadline moves with every byte that comes), or, waiting for the marker,
// when more than max_bytes came without it
serial_read serial_read_exact_quiet(serial_session &s, size_t n, int quiet_ms);
serial_read serial_read_until_quiet(serial_session &s, std::string_view marker, int quiet_ms, size_t max_bytes);

// at least one byte (all that is there), waiting up to timeout_ms for the first
serial_read serial_read_some(serial_session &s, int timeout_ms);

// everything until the line stays silent for idle_ms (or max_ms in all)
serial_read serial_read_idle(serial_session &s, int idle_ms, int max_ms);
