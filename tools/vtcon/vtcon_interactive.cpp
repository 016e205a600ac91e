// the console on the user's terminal: keys to the line, the line to the
// screen, frames saved as they come, Ctrl-A for vtcon's own keys
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "tools/vtcon/vtcon_fault.h"
#include "tools/vtcon/vtcon_keyfilter.h"
#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_modes.h"
#include "tools/vtcon/vtcon_term.h"

// piped input has ended: leave once the kernel has been quiet this long
static const auto DRAIN_IDLE = std::chrono::seconds(1);
static const auto SEQUENCE_WAIT = std::chrono::milliseconds(VTCON_SEQUENCE_WAIT_MS);

// what the keyboard is doing: its bytes filtered, then vtcon's own keys
struct typing {
	vtcon_key_filter filter;
	vtcon_keys keys;
	bool open = true;   // until the input ends
	clock_type::time_point last_key;
};

// text for the raw terminal, whose line feed does not return the cursor
static std::string raw_lines(const std::string &text)
{
	std::string raw;
	for (char c : text)
		raw += c == '\n' ? "\r\n" : std::string(1, c);
	return raw;
}

// vtcon's answer to one of its own keys; false when the user quits
static bool act(vtcon_line &l, const vtcon_console &c, vtcon_key_action a)
{
	if (a == VTCON_KEY_HELP)
		vtcon_emit(1, VTCON_KEYS_HELP + vtcon_console_redraw(c));
	if (a == VTCON_KEY_WHERE)
		vtcon_emit(1, "\r\n" + raw_lines(vtcon_where_now(l)));
	if (a == VTCON_KEY_UNKNOWN)
		vtcon_emit(1, "\r\nvtcon: Ctrl-A then that key means nothing; Ctrl-A h lists the keys\r\n");
	return a != VTCON_KEY_QUIT;
}

// the typed bytes; false when the user quits
static bool take_keys(vtcon_line &l, const vtcon_console &c, typing &t, const char *typed, ssize_t n)
{
	std::string to_line;
	for (ssize_t i = 0; i < n; i++)
		if (!act(l, c, vtcon_key_filter_feed(t.filter, t.keys, typed[i], &to_line)))
			return false;
	serial_send(*l.s, to_line);
	return true;
}

// a sequence begun is waited for no longer than its bytes take to come
static int poll_ms(const typing &t)
{
	if (!vtcon_key_filter_holding(t.filter))
		return VTCON_POLL_MS;
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.last_key + SEQUENCE_WAIT - clock_type::now());
	return (int)std::clamp<long>(left.count() + 1, 0, VTCON_POLL_MS);
}

// one read of the keyboard, or a sequence left unfinished dropped; false
// when the user quits
static bool read_keys(vtcon_line &l, const vtcon_console &c, typing &t, bool readable)
{
	if (readable) {
		char typed[4096];
		ssize_t n = read(0, typed, sizeof typed);
		t.open = n > 0 || (n < 0 && errno == EINTR);
		if (n > 0) {
			t.last_key = clock_type::now();
			return take_keys(l, c, t, typed, n);
		}
	}
	if (!vtcon_key_filter_holding(t.filter) || (t.open && clock_type::now() - t.last_key < SEQUENCE_WAIT))
		return true;
	return act(l, c, vtcon_key_filter_quiet(t.filter, t.keys));
}

// the attached line gone: taken back when it comes back, with an empty
// line for the prompt, as the console began; false when the user quits
// first, or the keys' input ends
static bool wait_back(const vtcon_options &o, vtcon_line &l, vtcon_console &c, typing &t)
{
	vtcon_emit(1, "\r\nvtcon: " + vtcon_line_closed(l) + "; waiting for it to come back (Ctrl-A x quits)\r\n");
	while (!vtcon_signal_pending() && t.open) {
		pollfd p[2] = { { 0, POLLIN, 0 }, { vtcon_signal_fd(), POLLIN, 0 } };
		if (poll(p, 2, VTCON_REOPEN_MS) < 0 && errno != EINTR)
			return false;
		// back from a stop: its wake-up taken, or the poll would not wait
		vtcon_signal_continued();
		// keys typed meanwhile have no line to go to
		if (!read_keys(l, c, t, p[0].revents != 0))
			return false;
		if (vtcon_line_reopen(o, l)) {
			vtcon_emit(1, "vtcon: " + l.name + " is back\r\n");
			vtcon_console_line_back(c);
			serial_send(*l.s, "\r");
			return true;
		}
	}
	return false;
}

int vtcon_run_interactive(const vtcon_options &o, vtcon_line &l)
{
	bool raw = vtcon_term_raw(0);
	vtcon_console c = vtcon_console_for(o);
	c.progress.fd = isatty(1) ? 1 : -1;
	vtcon_emit(1, "vtcon: on the kernel's console; Ctrl-A x quits, Ctrl-A h lists the keys\r\n");
	// a kernel that booted before the line was there shows its prompt
	// only when asked: an empty line asks
	if (!l.machine)
		serial_send(*l.s, "\r");
	typing t;
	auto last_byte = clock_type::now();
	int rc = 0;
	while (!vtcon_signal_pending()) {
		pollfd p[4] = { { l.s->fd, POLLIN, 0 },
				{ t.open ? 0 : -1, POLLIN, 0 },
				{ vtcon_signal_fd(), POLLIN, 0 },
				{ vtcon_fault_fd(l), POLLIN, 0 } };
		if (poll(p, 4, poll_ms(t)) < 0 && errno != EINTR)
			break;
		if (vtcon_fault_came(l) || !read_keys(l, c, t, p[1].revents != 0))
			break;
		// back from a stop: the shell's words stand where the prompt was
		if (vtcon_signal_continued())
			vtcon_emit(1, vtcon_console_redraw(c));
		if (!vtcon_pump(l, c, 1, 0, &last_byte)) {
			if (l.machine || o.no_reconnect || !t.open) {
				rc = 1;
				break;
			}
			if (!wait_back(o, l, c, t))
				break;
		}
		if (!t.open && !vtcon_console_in_frame(c) && clock_type::now() - last_byte > DRAIN_IDLE)
			break;
	}
	vtcon_end_progress(c);
	bool fault = vtcon_fault_came(l);
	if (rc && !fault)
		vtcon_emit(1, "\r\nvtcon: " + vtcon_line_closed(l) + "\r\n");
	vtcon_emit(1, "\r\n");
	if (raw)
		vtcon_term_restore();
	// on a terminal that is itself again
	if (fault)
		return vtcon_fault_tell(vtcon_fault_report(l));
	if (rc)
		vtcon_report_qemu(l.machine.get());
	return rc;
}
