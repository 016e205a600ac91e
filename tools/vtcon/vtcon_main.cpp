// vtcon: the console client. starts the kernel in QEMU (or attaches to a
// serial line), then either hands the line to the user's terminal or
// runs a script of commands on it
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <fstream>
#include <memory>
#include <poll.h>
#include <unistd.h>

extern char **environ;

#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "host/qmp.h"
#include "host/serial.h"
#include "tools/vtcon/vtcon_console.h"
#include "tools/vtcon/vtcon_options.h"
#include "tools/vtcon/vtcon_term.h"

using clock_type = std::chrono::steady_clock;

// a frame that stops this long before its end will not be finished
static const auto FRAME_IDLE = std::chrono::seconds(5);
// piped input has ended: leave once the kernel has been quiet this long
static const auto DRAIN_IDLE = std::chrono::seconds(1);
static const int GIF_DELAY_CS = 10;
static const int POLL_MS = 100;
// the screen as screendump writes it once the kernel has shown a frame
static const char SCREEN_HEADER[] = "P6\n400 400\n255\n";
// a free line's server accepts at once; one still waiting then is busy
static const auto ACCEPT_WAIT = std::chrono::seconds(2);
// a QEMU whose line closed is on its way out: this long to learn how it ended
static const int QEMU_EXIT_MS = 3000;

// the serial line to the kernel: QEMU's own, or one that was already there
struct vtcon_line {
	std::unique_ptr<qemu_machine> machine;
	serial_session attached;
	serial_session *s = nullptr;
};

// the image QEMU is to boot, before anything is started: a readable
// AArch64 ELF executable linked into the board's RAM, or on a board
// whose loader takes one, a raw image (kernel8.img)
static bool check_kernel(const std::string &path, const qemu_board &board, std::string *error)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*error = "cannot read the kernel image " + path + ": " + strerror(errno);
		return false;
	}
	if (board.raw_image && path.ends_with(".img"))
		return true;
	elf_image img;
	if (!elf_load(img, path))
		*error = path + " is not an ELF image, so not a kernel";
	else if (img.machine != EM_AARCH64)
		*error = path + " is built for another processor (ELF machine " + std::to_string(img.machine) +
			 "), not for AArch64";
	else if (img.type != ET_EXEC)
		*error = path + " is not an executable image (a relocatable object?); the kernel is kernel.elf";
	else if (img.entry < board.ram_start || img.entry >= board.ram_end)
		*error = path + " is linked at " + qemu_hex(img.entry) + ", where the " + board.name +
			 " board has no RAM: build it with make BOARD=" + board.name;
	else
		return true;
	return false;
}

// a socket server such as QEMU's serial line serves one client and leaves
// the next waiting, silent; that is told at once
static bool accepted(const serial_session &s, const std::string &name, std::string *error)
{
	auto deadline = clock_type::now() + ACCEPT_WAIT;
	int a;
	while ((a = vtcon_unix_accepted(s.fd)) == 0 && clock_type::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	if (a != 0)
		return true;
	*error = name + " already has a client, and its server takes one at a time: close the other console first";
	return false;
}

static bool open_line(const vtcon_options &o, vtcon_line &l, std::string *error)
{
	std::string path;
	if (o.attach.empty()) {
		qemu_config c;
		c.board = o.board;
		c.kernel = o.kernel.empty() ? vtcon_default_kernel(o.board) : o.kernel;
		if (!check_kernel(c.kernel, *qemu_board_named(o.board), error))
			return false;
		c.el = o.el;
		c.smp = o.smp;
		c.extra = o.qemu_args;
		c.qmp = vtcon_frames_from_screen(o);
		c.screen = c.qmp || o.display != "none";
		c.display = o.display;
		l.machine = qemu_start(c, error);
		l.s = l.machine ? &l.machine->serial : nullptr;
	} else if (vtcon_attach_is_unix(o.attach, &path)) {
		if (serial_connect_unix(l.attached, path, 2000, error) && accepted(l.attached, o.attach, error))
			l.s = &l.attached;
	} else {
		int fd = vtcon_port_open(o.attach, o.baud, error);
		if (fd >= 0) {
			serial_adopt_fd(l.attached, fd, true);
			l.s = &l.attached;
		}
	}
	return l.s != nullptr;
}

// how QEMU ended and what it said, for a line that went away; nothing
// while it still runs or when it ended well
static void report_qemu(const vtcon_line &l)
{
	if (!l.machine)
		return;
	int status = qemu_wait_exit(*l.machine, QEMU_EXIT_MS);
	if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
		return;
	if (WIFEXITED(status))
		fprintf(stderr, "vtcon: QEMU exited with status %d\n", WEXITSTATUS(status));
	else
		fprintf(stderr, "vtcon: QEMU was killed by signal %d\n", WTERMSIG(status));
	// its own words, less the note that it waits for the line vtcon took
	// and the x86 BIOS it looks for beside the screen device
	std::istringstream said(qemu_stderr(*l.machine));
	for (std::string line; std::getline(said, line);)
		if (line.find("info: QEMU waiting for connection") == std::string::npos &&
		    line.find("vgabios-ramfb.bin") == std::string::npos)
			fprintf(stderr, "%s\n", line.c_str());
}

static void emit(int fd, const std::string &s)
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

static vtcon_console console_for(const vtcon_options &o)
{
	vtcon_console c;
	c.frames_dir = o.frames_dir;
	c.keep_ppm = o.keep_ppm;
	// drawn on a terminal only
	if (o.preview != VTCON_PREVIEW_NONE && isatty(1))
		c.terminal = vtcon_terminal_detect(environ, o.preview);
	c.term_fd = 1;
	c.await_prompt = !o.attach.empty();
	return c;
}

// one read from the line into the console, shown on out (-1: nowhere);
// false once the line has closed
static bool pump(vtcon_line &l, vtcon_console &c, int out, int wait_ms, clock_type::time_point *last_byte)
{
	serial_read r = serial_read_some(*l.s, wait_ms);
	if (!r.bytes.empty()) {
		*last_byte = clock_type::now();
		emit(out, vtcon_console_feed(c, r.bytes));
	}
	if (r.status == SERIAL_CLOSED) {
		emit(out, vtcon_console_end(c));
		return false;
	}
	if (ppm_stream_in_raster(c.parser) && clock_type::now() - *last_byte > FRAME_IDLE)
		emit(out, vtcon_console_end(c));
	return true;
}

// --- scripted ---

// reads until the prompt; false with the reason when the kernel stays
// silent for the time-out, the line closes or a signal comes
static bool wait_prompt(vtcon_line &l, vtcon_console &c, double timeout_s, int out, std::string *why)
{
	auto quiet_limit = std::chrono::milliseconds((long)(timeout_s * 1000));
	auto last_byte = clock_type::now();
	while (!vtcon_console_at_prompt(c)) {
		if (vtcon_signal_pending()) {
			*why = "interrupted";
			return false;
		}
		if (clock_type::now() - last_byte >= quiet_limit) {
			emit(out, vtcon_console_end(c));
			char secs[32];
			snprintf(secs, sizeof secs, "%g", timeout_s);
			*why = std::string("no prompt: the kernel sent nothing for ") + secs + " s";
			return false;
		}
		if (!pump(l, c, out, POLL_MS, &last_byte)) {
			*why = "the serial line closed";
			return false;
		}
	}
	return true;
}

// types one line and waits for the prompt after it
static bool run_line(vtcon_line &l, vtcon_console &c, const std::string &line, const vtcon_options &o,
		     int out, std::string *why)
{
	c.tail.clear();
	if (!serial_send(*l.s, line + "\r")) {
		*why = "cannot send to the serial line";
		return false;
	}
	return wait_prompt(l, c, o.timeout_s, out, why);
}

// the first prompt: QEMU's kernel prints it as it boots; a line that was
// already there gets an empty line to answer
static bool first_prompt(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int out, std::string *why)
{
	if (!l.machine)
		return run_line(l, c, "", o, out, why);
	return wait_prompt(l, c, o.timeout_s, out, why);
}

static int fail(const vtcon_line &l, const std::string &why, const std::string &during)
{
	fprintf(stderr, "vtcon: %s%s\n", why.c_str(), during.empty() ? "" : (" (after '" + during + "')").c_str());
	if (!vtcon_signal_pending())
		report_qemu(l);
	return 1;
}

// the screen as QEMU shows it, as a PPM; false with the reason
static bool grab_screen(vtcon_line &l, std::string *ppm, std::string *why)
{
	std::string path = qemu_file(*l.machine, "screen.ppm");
	qmp_reply r = qmp_execute(l.machine->qmp, "screendump", nlohmann::json{ { "filename", path } }.dump());
	if (!r.ok) {
		*why = "QEMU gave no screen: " + r.error;
		return false;
	}
	std::ifstream in(path, std::ios::binary);
	*ppm = std::string{ std::istreambuf_iterator<char>(in), {} };
	// before the first frame QEMU shows a placeholder of its own size
	if (ppm->rfind(SCREEN_HEADER, 0) != 0) {
		*why = "the screen holds no frame yet: render one first (gpu cube)";
		return false;
	}
	return true;
}

static int run_script(const vtcon_options &o, vtcon_line &l)
{
	vtcon_console c = console_for(o);
	std::string why;
	if (!first_prompt(l, c, o, 1, &why))
		return fail(l, why, "");
	for (const std::string &cmd : o.cmds)
		if (!run_line(l, c, cmd, o, 1, &why))
			return fail(l, why, cmd);
	emit(1, "\r\n");
	std::string ppm;
	if (o.grab) {
		if (!grab_screen(l, &ppm, &why))
			return fail(l, why, "");
		emit(1, vtcon_console_image(c, ppm));
	}
	if (c.failed) {
		fprintf(stderr, "vtcon: %d frame(s) not saved\n", c.failed);
		return 1;
	}
	return 0;
}

// a bar redrawn in place on a terminal; elsewhere (a log) a line a frame
static void draw_progress(size_t done, size_t total, int angle)
{
	if (!isatty(2)) {
		if (done < total)
			fprintf(stderr, "turntable %zu/%zu: gpu cube %d\n", done + 1, total, angle);
		return;
	}
	const int width = 30;
	int filled = total ? (int)(done * width / total) : width;
	std::string bar(filled, '#');
	bar.resize(width, '.');
	fprintf(stderr, "\rturntable [%s] %zu/%zu", bar.c_str(), done, total);
	if (done < total)
		fprintf(stderr, "  gpu cube %-6d", angle);
	else
		fprintf(stderr, "%*s\n", 16, "");
	fflush(stderr);
}

// one angle: the frame goes into the GIF as soon as it has come
static bool turntable_frame(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int angle, vtcon_gif &gif,
			    std::string *why)
{
	std::vector<vtcon_image> &frames = *c.collect;
	frames.clear();
	if (!run_line(l, c, "gpu cube " + std::to_string(angle), o, -1, why))
		return false;
	std::string ppm;
	if (vtcon_frames_from_screen(o)) {
		if (!grab_screen(l, &ppm, why))
			return false;
		vtcon_console_image(c, ppm);
	} else if (!run_line(l, c, "gpu ppm", o, -1, why)) {
		return false;
	}
	if (frames.size() != 1) {
		*why = vtcon_frames_from_screen(o) ? "the screen gave no frame" : "'gpu ppm' sent no frame";
		return false;
	}
	return vtcon_gif_add(gif, frames[0], why);
}

static int run_turntable(const vtcon_options &o, vtcon_line &l)
{
	std::vector<vtcon_image> frames;
	vtcon_console c = console_for(o);
	c.collect = &frames;
	std::vector<int> angles = vtcon_turntable_angles(o);
	vtcon_gif gif;
	std::string why;
	if (!vtcon_gif_open(gif, o.out, GIF_DELAY_CS, &why))
		return fail(l, why, "");
	bool ok = first_prompt(l, c, o, -1, &why);
	std::string during;
	for (size_t i = 0; ok && i < angles.size(); i++) {
		draw_progress(i, angles.size(), angles[i]);
		during = "gpu cube " + std::to_string(angles[i]);
		ok = turntable_frame(l, c, o, angles[i], gif, &why);
	}
	if (ok)
		draw_progress(angles.size(), angles.size(), 0);
	else if (isatty(2))
		fputc('\n', stderr);
	// what came is kept, even when the run broke off
	std::string close_why;
	bool written = vtcon_gif_close(gif, &close_why);
	if (written)
		printf("vtcon: %d of %zu frames %dx%d written to %s\n", gif.frames, angles.size(), gif.width, gif.height,
		       o.out.c_str());
	if (!ok)
		return fail(l, why, during);
	return written ? 0 : fail(l, close_why, "");
}

// --- a frame from a file ---

static int show_file(const vtcon_options &o)
{
	std::ifstream in(o.show, std::ios::binary);
	std::string bytes{ std::istreambuf_iterator<char>(in), {} };
	if (!in.good() && !in.eof()) {
		fprintf(stderr, "vtcon: cannot read %s\n", o.show.c_str());
		return 1;
	}
	vtcon_console c = console_for(o);
	c.frame_file = o.out;
	std::string shown = vtcon_console_image(c, bytes);
	if (c.frames == 0 && c.failed == 0) {
		fprintf(stderr, "vtcon: %s holds no PPM image\n", o.show.c_str());
		return 1;
	}
	emit(1, shown);
	return c.failed ? 1 : 0;
}

// --- interactive ---

// the typed bytes; false when the user quits
static bool take_keys(vtcon_line &l, vtcon_keys &keys, const char *typed, ssize_t n)
{
	std::string to_line;
	for (ssize_t i = 0; i < n; i++) {
		vtcon_key_action a = vtcon_keys_feed(keys, typed[i], &to_line);
		if (a == VTCON_KEY_QUIT)
			return false;
		if (a == VTCON_KEY_HELP)
			emit(1, VTCON_KEYS_HELP);
		if (a == VTCON_KEY_UNKNOWN)
			emit(1, "\r\nvtcon: Ctrl-A then that key means nothing; Ctrl-A h lists the keys\r\n");
	}
	serial_send(*l.s, to_line);
	return true;
}

static int run_interactive(const vtcon_options &o, vtcon_line &l)
{
	bool raw = vtcon_term_raw(0);
	vtcon_console c = console_for(o);
	emit(1, "vtcon: on the kernel's console; Ctrl-A x quits, Ctrl-A h lists the keys\r\n");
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
		if (poll(p, 3, POLL_MS) < 0 && errno != EINTR)
			break;
		if (p[1].revents) {
			char typed[4096];
			ssize_t n = read(0, typed, sizeof typed);
			typing = n > 0 || (n < 0 && errno == EINTR);
			if (n > 0 && !take_keys(l, keys, typed, n))
				break;
		}
		if (!pump(l, c, 1, 0, &last_byte)) {
			emit(1, "\r\nvtcon: the serial line closed\r\n");
			rc = 1;
			break;
		}
		if (!typing && !ppm_stream_in_raster(c.parser) && clock_type::now() - last_byte > DRAIN_IDLE)
			break;
	}
	emit(1, "\r\n");
	if (raw)
		vtcon_term_restore();
	// on a terminal that is itself again
	if (rc)
		report_qemu(l);
	return rc;
}

int main(int argc, char **argv)
{
	vtcon_options o;
	std::string error;
	if (!vtcon_parse_options(argc, argv, &o, &error)) {
		fprintf(stderr, "vtcon: %s\n(vtcon --help lists the options)\n", error.c_str());
		return 2;
	}
	if (o.help) {
		fputs(vtcon_usage(), stdout);
		return 0;
	}
	// output places are checked before QEMU boots and a frame is awaited
	bool writes_frames = o.show.empty() ? !o.turntable : o.out.empty();
	if ((writes_frames && !vtcon_frames_dir_check(o.frames_dir, &error)) ||
	    (!o.out.empty() && !vtcon_output_check(o.out, &error))) {
		fprintf(stderr, "vtcon: %s\n", error.c_str());
		return 1;
	}
	if (!o.show.empty())
		return show_file(o);
	vtcon_signals_install();
	auto l = std::make_unique<vtcon_line>();
	if (!open_line(o, *l, &error)) {
		fprintf(stderr, "vtcon: %s\n", error.c_str());
		return 1;
	}
	int rc = o.turntable ? run_turntable(o, *l) : !o.cmds.empty() ? run_script(o, *l) : run_interactive(o, *l);
	// QEMU and its files go before a signal that stopped us takes effect
	l.reset();
	vtcon_signal_exit();
	return rc;
}
