#include "tools/vtcon/vtcon_term.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// everything a signal handler touches is set up before it can run
static termios saved_mode;
static int term_fd = -1;
static volatile sig_atomic_t raw_on = 0;
static volatile sig_atomic_t pending_signal = 0;
static volatile sig_atomic_t continued = 0;
static int signal_pipe[2] = { -1, -1 };

static void apply_raw()
{
	termios t = saved_mode;
	cfmakeraw(&t);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	tcsetattr(term_fd, TCSANOW, &t);
}

void vtcon_term_restore()
{
	if (raw_on) {
		tcsetattr(term_fd, TCSANOW, &saved_mode);
		raw_on = 0;
	}
}

// the default action of sig, now, from inside its handler
static void die_of(int sig)
{
	signal(sig, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	raise(sig);
}

static void on_fatal(int sig)
{
	vtcon_term_restore();
	die_of(sig);
}

// a second request to stop, while the first is being carried out, is
// obeyed at once
static void on_quit(int sig)
{
	if (pending_signal)
		on_fatal(sig);
	pending_signal = sig;
	int e = errno;
	if (write(signal_pipe[1], "q", 1) < 0) {
		// the pipe is full: it is readable anyway
	}
	errno = e;
}

static void handle(int sig, void (*fn)(int))
{
	struct sigaction sa = {};
	sa.sa_handler = fn;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sigaction(sig, &sa, nullptr);
}

static void on_stop(int sig)
{
	int e = errno;
	bool was_raw = raw_on;
	vtcon_term_restore();
	die_of(sig);
	// continued: back to how it was
	handle(SIGTSTP, on_stop);
	if (was_raw) {
		apply_raw();
		raw_on = 1;
	}
	errno = e;
}

static void on_continue(int)
{
	int e = errno;
	if (raw_on)
		apply_raw();
	continued = 1;
	if (write(signal_pipe[1], "c", 1) < 0) {
		// the pipe is full: it is readable anyway
	}
	errno = e;
}

void vtcon_signals_install()
{
	if (signal_pipe[0] >= 0)
		return;
	if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		signal_pipe[0] = signal_pipe[1] = -1;
	for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
		handle(sig, on_quit);
	for (int sig : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
		handle(sig, on_fatal);
	handle(SIGTSTP, on_stop);
	handle(SIGCONT, on_continue);
	signal(SIGPIPE, SIG_IGN);
}

int vtcon_signal_pending()
{
	return pending_signal;
}

bool vtcon_signal_continued()
{
	if (!continued)
		return false;
	continued = 0;
	// its wake-up taken; a quit's stays noted in pending_signal
	char drain[64];
	while (read(signal_pipe[0], drain, sizeof drain) > 0)
		;
	if (pending_signal && write(signal_pipe[1], "q", 1) < 0) {
		// the pipe is full: it is readable anyway
	}
	return true;
}

int vtcon_signal_fd()
{
	return signal_pipe[0];
}

void vtcon_signal_exit()
{
	if (!pending_signal)
		return;
	vtcon_term_restore();
	die_of(pending_signal);
}

bool vtcon_term_raw(int fd)
{
	if (!isatty(fd) || tcgetattr(fd, &saved_mode) != 0)
		return false;
	static bool registered = false;
	if (!registered)
		atexit(vtcon_term_restore);
	registered = true;
	term_fd = fd;
	apply_raw();
	raw_on = 1;
	return true;
}

void vtcon_term_size(int fd, int *cols, int *rows)
{
	winsize w = {};
	if (ioctl(fd, TIOCGWINSZ, &w) != 0)
		w = {};
	*cols = w.ws_col;
	*rows = w.ws_row;
}

void vtcon_emit(int fd, const std::string &s)
{
	for (size_t done = 0; fd >= 0 && done < s.size();) {
		ssize_t n = write(fd, s.data() + done, s.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		done += (size_t)n;
	}
}
