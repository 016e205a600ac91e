#include "tools/vtcon/vtcon_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/qmp.h"
#include "tools/vtcon/vtcon_term.h"

extern char **environ;

// a frame that stops this long before its end will not be finished
static const auto FRAME_IDLE = std::chrono::seconds(5);
// the screen as screendump writes it once the kernel has shown a frame
static const std::string SCREEN_HEADER =
	"P6\n" + std::to_string(CONSOLE_FRAME_W) + " " + std::to_string(CONSOLE_FRAME_H) + "\n255\n";
// a free line's server accepts at once; one still waiting then is busy
static const auto ACCEPT_WAIT = std::chrono::seconds(2);
// a QEMU whose line closed is on its way out: this long to learn how it ended
static const int QEMU_EXIT_MS = 3000;

bool vtcon_linked_for(const qemu_board &board, const std::string &path, uint64_t at, std::string *error)
{
	if (at >= board.ram_start && at < board.ram_end)
		return true;
	*error = path + " is linked at " + qemu_hex(at) + ", where the " + board.name +
		 " board has no RAM: build it with make BOARD=" + board.name;
	return false;
}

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
	if (board.raw_at != 0 && path.ends_with(".img"))
		return true;
	elf_image img;
	if (!elf_load(img, path))
		*error = path + " is not an ELF image, so not a kernel";
	else if (img.machine != EM_AARCH64)
		*error = path + " is built for another processor (ELF machine " + std::to_string(img.machine) +
			 "), not for AArch64";
	else if (img.type != ET_EXEC)
		*error = path + " is not an executable image (a relocatable object?); the kernel is kernel.elf";
	else
		return vtcon_linked_for(board, path, img.entry, error);
	return false;
}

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

bool vtcon_qemu_config(const vtcon_options &o, qemu_config *c, std::string *error)
{
	c->board = o.board;
	c->kernel = o.kernel.empty() ? vtcon_default_kernel(o) : o.kernel;
	c->el = o.el;
	c->smp = o.smp;
	c->extra = o.qemu_args;
	c->qmp = vtcon_frames_from_screen(o);
	c->screen = c->qmp || o.display != "none";
	c->display = o.display;
	const qemu_board &b = *qemu_board_named(o.board);
	return qemu_has_board(b, error) && check_kernel(c->kernel, b, error);
}

bool vtcon_line_open(const vtcon_options &o, vtcon_line &l, std::string *error)
{
	std::string path;
	if (o.attach.empty()) {
		qemu_config c;
		if (!vtcon_qemu_config(o, &c, error))
			return false;
		l.machine = qemu_start(c, error);
		l.s = l.machine ? &l.machine->serial : nullptr;
		l.kernel_boots = true;
	} else if (vtcon_attach_is_unix(o.attach, &path)) {
		if (serial_connect_unix(l.attached, path, 2000, error) && accepted(l.attached, o.attach, error))
			l.s = &l.attached;
	} else {
		int fd = serial_port_open(o.attach, o.baud, error);
		if (fd >= 0) {
			serial_adopt_fd(l.attached, fd, true);
			l.s = &l.attached;
		}
	}
	return l.s != nullptr;
}

void vtcon_report_qemu(const vtcon_line &l)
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
	if (!ppm_stream_in_raster(c.parser, &got, &want)) {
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
	bool open = r.status != SERIAL_CLOSED;
	if (!open || (ppm_stream_in_raster(c.parser) && clock_type::now() - *last_byte > FRAME_IDLE))
		show(c, out, vtcon_console_end(c));
	show_progress(c);
	return open;
}

// reads until the prompt; false with the reason when the kernel stays
// silent for the time-out, the line closes or a signal comes
static bool wait_prompt(vtcon_line &l, vtcon_console &c, double timeout_s, int out, std::string *why)
{
	auto quiet_limit = std::chrono::milliseconds((long)(timeout_s * 1000));
	auto last_byte = clock_type::now();
	while (!vtcon_console_at_prompt(c)) {
		if (vtcon_signal_pending()) {
			vtcon_end_progress(c);
			*why = "interrupted";
			return false;
		}
		if (clock_type::now() - last_byte >= quiet_limit) {
			show(c, out, vtcon_console_end(c));
			char secs[32];
			snprintf(secs, sizeof secs, "%g", timeout_s);
			*why = std::string("no prompt: the kernel sent nothing for ") + secs + " s";
			return false;
		}
		if (!vtcon_pump(l, c, out, VTCON_POLL_MS, &last_byte)) {
			*why = "the serial line closed";
			return false;
		}
	}
	return true;
}

bool vtcon_run_line(vtcon_line &l, vtcon_console &c, const std::string &line, const vtcon_options &o, int out,
		    std::string *why)
{
	c.tail.clear();
	if (!serial_send(*l.s, line + "\r")) {
		*why = "cannot send to the serial line";
		return false;
	}
	return wait_prompt(l, c, o.timeout_s, out, why);
}

bool vtcon_first_prompt(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int out, std::string *why)
{
	if (!l.kernel_boots)
		return vtcon_run_line(l, c, "", o, out, why);
	return wait_prompt(l, c, o.timeout_s, out, why);
}

int vtcon_fail(const vtcon_line &l, const std::string &why, const std::string &during)
{
	fprintf(stderr, "vtcon: %s%s\n", why.c_str(), during.empty() ? "" : (" (after '" + during + "')").c_str());
	if (!vtcon_signal_pending())
		vtcon_report_qemu(l);
	return 1;
}

bool vtcon_grab_screen(vtcon_line &l, std::string *ppm, std::string *why)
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
