// the console on the user's terminal: keys to the line, the line to the
// screen, frames saved as they come, Ctrl-A for vtcon's own keys
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "tools/vtcon/vtcon_line.h"
#include "tools/vtcon/vtcon_term.h"

// piped input has ended: leave once the kernel has been quiet this long
static const auto DRAIN_IDLE = std::chrono::seconds(1);

// the typed bytes; false when the user quits
static bool take_keys(vtcon_line &l, vtcon_keys &keys, const char *typed, ssize_t n)
{
	std::string to_line;
	for (ssize_t i = 0; i < n; i++) {
		vtcon_key_action a = vtcon_keys_feed(keys, typed[i], &to_line);
		if (a == VTCON_KEY_QUIT)
			return false;
		if (a == VTCON_KEY_HELP)
			vtcon_emit(1, VTCON_KEYS_HELP);
		if (a == VTCON_KEY_UNKNOWN)
			vtcon_emit(1, "\r\nvtcon: Ctrl-A then that key means nothing; Ctrl-A h lists the keys\r\n");
	}
	serial_send(*l.s, to_line);
	return true;
}

int vtcon_run_interactive(const vtcon_options &o, vtcon_line &l)
{
	bool raw = vtcon_term_raw(0);
	vtcon_console c = vtcon_console_for(o);
	vtcon_emit(1, "vtcon: on the kernel's console; Ctrl-A x quits, Ctrl-A h lists the keys\r\n");
	// a kernel that booted before the line was there shows its prompt
	// only when asked: an empty line asks
	if (!l.machine)
		serial_send(*l.s, "\r");
	vtcon_keys keys;
	bool typing = true;   // until the input ends
	auto last_byte = clock_type::now();
	int rc = 0;
	while (!vtcon_signal_pending()) {
		pollfd p[3] = { { l.s->fd, POLLIN, 0 }, { typing ? 0 : -1, POLLIN, 0 }, { vtcon_signal_fd(), POLLIN, 0 } };
		if (poll(p, 3, VTCON_POLL_MS) < 0 && errno != EINTR)
			break;
		if (p[1].revents) {
			char typed[4096];
			ssize_t n = read(0, typed, sizeof typed);
			typing = n > 0 || (n < 0 && errno == EINTR);
			if (n > 0 && !take_keys(l, keys, typed, n))
				break;
		}
		if (!vtcon_pump(l, c, 1, 0, &last_byte)) {
			vtcon_emit(1, "\r\nvtcon: the serial line closed\r\n");
			rc = 1;
			break;
		}
		if (!typing && !ppm_stream_in_raster(c.parser) && clock_type::now() - last_byte > DRAIN_IDLE)
			break;
	}
	vtcon_emit(1, "\r\n");
	if (raw)
		vtcon_term_restore();
	// on a terminal that is itself again
	if (rc)
		vtcon_report_qemu(l);
	return rc;
}
