#include "host/qemu_fault_watch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

// a core that faulted with no vectors to go to takes an exception at
// every step, and QEMU logs each: megabytes a second, drained in pieces
// this large
static const size_t PIECE = 1 << 16;

static void signal_fd(int fd)
{
	const uint64_t one = 1;
	if (write(fd, &one, sizeof one) < 0) {
		// an eventfd's count overflows only after 2^64 - 2 writes
	}
}

// the first event of the bytes that is a fault, kept and told; false
// while none has come
static bool take(qemu_fault_watch &w, qemu_int_stream &s, std::string_view bytes)
{
	for (const qemu_int_event &e : qemu_int_stream_feed(s, bytes)) {
		std::optional<fault_exception> f = fault_from_int_event(e);
		if (!f)
			continue;
		{
			std::lock_guard<std::mutex> held(w.lock);
			w.first = f;
		}
		signal_fd(w.came);
		return true;
	}
	return false;
}

// the log read as it comes until the watch ends; after the first fault
// only drained, so that QEMU never waits on a full pipe
static void drain(qemu_fault_watch &w)
{
	qemu_int_stream s;
	std::string piece(PIECE, '\0');
	bool found = false;
	for (;;) {
		pollfd p[2] = { { w.log, POLLIN, 0 }, { w.stop, POLLIN, 0 } };
		if (poll(p, 2, -1) < 0 && errno != EINTR)
			return;
		if (p[1].revents)
			return;
		ssize_t n = read(w.log, piece.data(), piece.size());
		if (n <= 0)
			continue;
		w.drained += (size_t)n;
		found = found || take(w, s, std::string_view(piece.data(), (size_t)n));
	}
}

std::unique_ptr<qemu_fault_watch> qemu_fault_watch_open(const std::string &path, std::string *error)
{
	auto w = std::make_unique<qemu_fault_watch>();
	if (mkfifo(path.c_str(), 0600) != 0 || (w->log = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0 ||
	    (w->came = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0 || (w->stop = eventfd(0, EFD_CLOEXEC)) < 0) {
		if (error)
			*error = "cannot make QEMU's exception log " + path + ": " + strerror(errno);
		return nullptr;
	}
	w->thread = std::thread(drain, std::ref(*w));
	return w;
}

qemu_fault_watch::~qemu_fault_watch()
{
	if (thread.joinable()) {
		signal_fd(stop);
		thread.join();
	}
	for (int fd : { log, came, stop })
		if (fd >= 0)
			close(fd);
}

int qemu_fault_fd(const qemu_machine &m)
{
	return m.faults ? m.faults->came : -1;
}

std::optional<fault_exception> qemu_fault(const qemu_machine &m)
{
	if (!m.faults)
		return std::nullopt;
	std::lock_guard<std::mutex> held(m.faults->lock);
	return m.faults->first;
}

size_t qemu_fault_log_bytes(const qemu_machine &m)
{
	return m.faults ? m.faults->drained.load() : 0;
}
