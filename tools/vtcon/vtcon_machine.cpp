#include "tools/vtcon/vtcon_machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "host/arm64_image.h"
#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/ppm_stream.h"
#include "host/qmp.h"
#include "tools/vtcon/vtcon_fault.h"

// the screen as screendump writes it once the kernel has shown a frame
static const std::string SCREEN_HEADER = ppm_header(CONSOLE_FRAME_W, CONSOLE_FRAME_H);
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

// an arm64 Image, as QEMU's -kernel takes one: placed by its header from
// the start of RAM, all of it in the board's RAM; and where make wrote it
// from an ELF beside it (NAME8.img), that ELF linked for the board
static bool check_image(const std::string &path, const std::string &file, const qemu_board &board, std::string *error)
{
	uint64_t code_at = 0;
	arm64_image_code_at(file, board.ram_start, &code_at);
	uint64_t header_at = code_at - ARM64_IMAGE_HEADER_SIZE, size = arm64_image_size(file);
	if (header_at < board.ram_start || header_at >= board.ram_end || size > board.ram_end - header_at) {
		*error = path + ", an arm64 Image, would lie at " + qemu_hex(header_at) + " to " +
			 qemu_hex(header_at + size) + ", past the " + board.name + " board's RAM (" +
			 qemu_hex(board.ram_start) + " to " + qemu_hex(board.ram_end) + ")";
		return false;
	}
	elf_image elf;
	std::string from = vtcon_elf_of(path);
	return from == path || !elf_load(elf, from) || vtcon_linked_for(board, from, elf.entry, error);
}

// the image QEMU is to boot, before anything is started: a readable
// AArch64 ELF executable linked into the board's RAM, an arm64 Image that
// fits it, or on a board whose loader takes one, a raw image (kernel8.img)
static bool check_kernel(const std::string &path, const qemu_board &board, std::string *error)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*error = "cannot read the kernel image " + path + ": " + strerror(errno);
		return false;
	}
	if (board.raw_at != 0 && path.ends_with(".img"))
		return true;
	std::string file{ std::istreambuf_iterator<char>(in), {} };
	if (arm64_image_is(file))
		return check_image(path, file, board, error);
	elf_image img;
	if (!elf_load(img, path))
		*error = path + " is neither an ELF image nor an arm64 Image, so not a kernel";
	else if (img.machine != EM_AARCH64)
		*error = path + " is built for another processor (ELF machine " + std::to_string(img.machine) +
			 "), not for AArch64";
	else if (img.type != ET_EXEC)
		*error = path + " is not an executable image (a relocatable object?); the kernel is kernel.elf";
	else
		return vtcon_linked_for(board, path, img.entry, error);
	return false;
}

bool vtcon_qemu_config(const vtcon_options &o, qemu_config *c, std::string *error)
{
	c->board = o.board;
	c->machine = o.machine;
	c->kernel = o.kernel.empty() ? vtcon_default_kernel(o) : o.kernel;
	c->el = o.el;
	c->smp = o.smp;
	c->extra = o.qemu_args;
	// QMP for the screen and for the state a fault left, which the
	// exception log's watch tells of
	c->qmp = true;
	c->watch_faults = true;
	c->screen = vtcon_frames_from_screen(o) || o.display != "none";
	c->display = o.display;
	const qemu_board &b = *qemu_board_named(o.board);
	return qemu_has_board(b, error, o.machine) && check_kernel(c->kernel, b, error);
}

void vtcon_report_qemu(qemu_machine *m)
{
	if (!m)
		return;
	int status = qemu_wait_exit(*m, QEMU_EXIT_MS);
	if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
		return;
	if (WIFEXITED(status))
		fprintf(stderr, "vtcon: QEMU exited with status %d\n", WEXITSTATUS(status));
	else
		fprintf(stderr, "vtcon: QEMU was killed by signal %d\n", WTERMSIG(status));
	// its own words, less the note that it waits for the line vtcon took
	// and the x86 BIOS it looks for beside the screen device
	std::istringstream said(qemu_stderr(*m));
	for (std::string line; std::getline(said, line);)
		if (line.find("info: QEMU waiting for connection") == std::string::npos &&
		    line.find("vgabios-ramfb.bin") == std::string::npos)
			fprintf(stderr, "%s\n", line.c_str());
}

bool vtcon_grab_screen(qemu_machine &m, std::string *ppm, std::string *why)
{
	std::string path = qemu_file(m, "screen.ppm");
	qmp_reply r = qmp_execute(m.qmp, "screendump", nlohmann::json{ { "filename", path } }.dump());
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
