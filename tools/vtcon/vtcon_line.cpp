#include "tools/vtcon/vtcon_line.h"

#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "tools/vtcon/vtcon_fault.h"
#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_term.h"

extern char **environ;

// a frame that stops this long before its end will not be finished
static const auto FRAME_IDLE = std::chrono::seconds(5);
// where udev names each USB serial adapter by its maker, model and serial
static const char *const BY_ID = "/dev/serial/by-id";
// a free line's server accepts at once; one still waiting then is busy
static const auto ACCEPT_WAIT = std::chrono::seconds(2);

// a socket server such as QEMU's serial line serves one client and leaves
// the next waiting, silent; that is told at once
static bool accepted(const serial_session &s, const std::string &name, std::string *error)
{
	auto deadline = clock_type::now() + ACCEPT_WAIT;
	int a;
	while ((a = serial_unix_accepted(s.fd)) == 0 && clock_type::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	if (a != 0)
		return true;
	*error = name + " already has a client, and its server takes one at a time: close the other console first";
	return false;
}

// the /dev/serial/by-id link that names a device, if any: the same
// adapter plugged back may come as another ttyUSB, and is found by it
static std::string by_id_link(const std::string &device)
{
	std::error_code ec;
	auto target = std::filesystem::canonical(device, ec);
	if (ec)
		return "";
	for (const auto &e : std::filesystem::directory_iterator(BY_ID, ec))
		if (std::filesystem::canonical(e.path(), ec) == target)
			return e.path().string();
	return "";
}

// the line the options attach to, opened into l.attached; a unix socket's
// server is waited for listen_ms to come up, which a reopen waits not at
// all: the console reads its keys between the tries, Ctrl-A x among them
static bool attach(const vtcon_options &o, vtcon_line &l, const std::string &device, int listen_ms, std::string *error)
{
	std::string rest;
	if (vtcon_attach_is_unix(o.attach, &rest))
		return serial_connect_unix(l.attached, rest, listen_ms, error) && accepted(l.attached, o.attach, error);
	if (vtcon_attach_is_tcp(o.attach, &rest))
		return serial_connect_tcp(l.attached, rest, 2000, error);
	int fd = serial_port_open(device, o.baud, error);
	if (fd >= 0)
		serial_adopt_fd(l.attached, fd, true);
	return fd >= 0;
}

bool vtcon_line_open(const vtcon_options &o, vtcon_line &l, std::string *error)
{
	if (o.attach.empty()) {
		qemu_config c;
		if (!vtcon_qemu_config(o, &c, error))
			return false;
		l.machine = qemu_start(c, error);
		l.s = l.machine ? &l.machine->serial : nullptr;
		l.kernel_boots = true;
		if (!o.load.empty())
			l.images.push_back(o.load);
		l.images.push_back(c.kernel);
		return l.s != nullptr;
	}
	l.images.push_back(vtcon_attached_kernel(o));
	if (!attach(o, l, o.attach, 2000, error))
		return false;
	l.s = &l.attached;
	l.name = o.attach;
	l.by_id = by_id_link(o.attach);
	return true;
}

bool vtcon_line_reopen(const vtcon_options &o, vtcon_line &l)
{
	std::string unused;
	l.attached = serial_session();
	return attach(o, l, o.attach, 0, &unused) || (!l.by_id.empty() && attach(o, l, l.by_id, 0, &unused));
}

std::string vtcon_line_closed(const vtcon_line &l)
{
	return l.machine ? "the serial line closed" : l.name + " went away";
}

serial_status vtcon_line_read_line(vtcon_line &l, int wait_ms, std::string *line)
{
	serial_read got = serial_read_until(*l.s, "\n", wait_ms);
	if (got.ok())
		*line = std::move(got.bytes);
	else
		l.s->pending.insert(0, got.bytes);
	return got.status;
}

std::string_view vtcon_line_unread(const vtcon_line &l)
{
	return l.s->pending;
}

void vtcon_line_kernel_started(vtcon_line &l, std::string_view read_ahead)
{
	l.s->pending.insert(0, read_ahead);
	l.kernel_boots = true;
	l.first_byte_alone = true;
}

vtcon_console vtcon_console_for(const vtcon_options &o)
{
	vtcon_console c;
	c.frames_dir = o.frames_dir;
	c.keep_ppm = o.keep_ppm;
	// drawn on a terminal only
	if (o.preview != VTCON_PREVIEW_NONE && isatty(1))
		c.terminal = vtcon_terminal_detect(environ, o.preview);
	c.term_fd = 1;
	// a line that was there already answers vtcon's line end first; a
	// kernel the loader has just entered boots as from QEMU
	c.await_prompt = !o.attach.empty() && o.load.empty();
	return c;
}

void vtcon_end_progress(vtcon_console &c)
{
	vtcon_emit(c.progress.fd, vtcon_progress_end(c.progress));
}

// the console's text out. the console says nothing inside a frame, so
// text comes only once the frame has ended, and the note that says how
// takes the progress line's place
static void show(vtcon_console &c, int out, const std::string &text)
{
	if (text.empty())
		return;
	vtcon_end_progress(c);
	vtcon_emit(out, text);
}

// the progress line brought up to date, on every pass: it moves on while
// the bytes come, and its rate falls when they stop
static void show_progress(vtcon_console &c)
{
	size_t got, want;
	if (c.progress.fd < 0)
		return;
	if (!vtcon_console_in_frame(c, &got, &want)) {
		vtcon_end_progress(c);
		return;
	}
	int cols, rows;
	vtcon_term_size(c.progress.fd, &cols, &rows);
	vtcon_emit(c.progress.fd, vtcon_progress_update(c.progress, got, want, clock_type::now(), cols));
}

bool vtcon_pump(vtcon_line &l, vtcon_console &c, int out, int wait_ms, clock_type::time_point *last_byte)
{
	serial_read r = serial_read_some(*l.s, wait_ms);
	if (!r.bytes.empty()) {
		*last_byte = clock_type::now();
		show(c, out, vtcon_console_feed(c, r.bytes));
	}
	// a board no QEMU of vtcon's watches tells its fault on the line
	if (!l.machine)
		l.line_fault = c.fault;
	bool open = r.status != SERIAL_CLOSED;
	if (!open || (vtcon_console_in_frame(c) && clock_type::now() - *last_byte > FRAME_IDLE))
		show(c, out, vtcon_console_end(c));
	show_progress(c);
	return open;
}

// reads until the console is there (at the prompt, or answered); false
// with the reason when the kernel stays silent for the time-out, the line
// closes or a signal comes
static bool wait_for(vtcon_line &l, vtcon_console &c, bool (*there)(const vtcon_console &), const char *missing,
		     double timeout_s, int out, std::string *why)
{
	auto quiet_limit = std::chrono::milliseconds((long)(timeout_s * 1000));
	auto last_byte = clock_type::now();
	while (!there(c)) {
		if (vtcon_signal_pending()) {
			vtcon_end_progress(c);
			*why = "interrupted";
			return false;
		}
		if (vtcon_fault_came(l)) {
			*why = "the kernel took a fault";
			return false;
		}
		if (clock_type::now() - last_byte >= quiet_limit) {
			show(c, out, vtcon_console_end(c));
			char secs[32];
			snprintf(secs, sizeof secs, "%g", timeout_s);
			*why = std::string(missing) + ": the kernel sent nothing for " + secs + " s";
			if (l.machine)
				l.silent_at = vtcon_where_now(l);
			return false;
		}
		if (!vtcon_pump(l, c, out, VTCON_POLL_MS, &last_byte)) {
			*why = vtcon_line_closed(l);
			return false;
		}
	}
	return true;
}

static bool wait_prompt(vtcon_line &l, vtcon_console &c, double timeout_s, int out, std::string *why)
{
	return wait_for(l, c, vtcon_console_at_prompt, "no prompt", timeout_s, out, why);
}

static bool send(vtcon_line &l, std::string_view bytes, std::string *why)
{
	if (serial_send(*l.s, bytes))
		return true;
	*why = "cannot send to the serial line";
	return false;
}

// what the kernel's shell echoes as it comes
static bool echoed(char b)
{
	return b >= 0x20 && b <= 0x7e;
}

// QEMU 10's PL011 takes what waits on its line by as much room as it had
// when its serial backend last asked, which is the loader's (or U-Boot's)
// sixteen-byte FIFO until QEMU's main loop next runs, late on a busy
// machine: a whole line then goes at once into the kernel's one-byte
// holding register, each byte over the one before, and the kernel reads
// the last, the line end, once for each, its prompts before the command
// ran. a byte alone cannot overflow it, and by the time the kernel has
// echoed it the backend has asked again. an empty line's line end goes
// alone anyway
bool vtcon_run_line(vtcon_line &l, vtcon_console &c, const std::string &line, const vtcon_options &o, int out,
		    std::string *why)
{
	vtcon_console_line_sent(c);
	std::string_view rest = line;
	if (l.first_byte_alone && (line.empty() || echoed(line[0]))) {
		l.first_byte_alone = false;
		if (!line.empty()) {
			if (!send(l, rest.substr(0, 1), why) ||
			    !wait_for(l, c, vtcon_console_answered, "no echo", o.timeout_s, out, why))
				return false;
			rest.remove_prefix(1);
		}
	}
	return send(l, std::string(rest) + "\r", why) && wait_prompt(l, c, o.timeout_s, out, why);
}

bool vtcon_first_prompt(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int out, std::string *why)
{
	if (!l.kernel_boots)
		return vtcon_run_line(l, c, "", o, out, why);
	return wait_prompt(l, c, o.timeout_s, out, why);
}

int vtcon_fail(vtcon_line &l, const std::string &why, const std::string &during)
{
	if (vtcon_fault_came(l))
		return vtcon_fault_tell(vtcon_fault_report(l));
	fprintf(stderr, "vtcon: %s%s\n%s", why.c_str(), during.empty() ? "" : (" (after '" + during + "')").c_str(),
		l.silent_at.c_str());
	if (!vtcon_signal_pending())
		vtcon_report_qemu(l.machine.get());
	return 1;
}
