// --load IMAGE --uboot: the image sent to U-Boot on the line, as a serial
// terminal sends it (loady: YMODEM), and started as U-Boot starts Linux
// (booti, with U-Boot's own device tree). an ELF goes as the arm64 Image
// make writes for it; an Image as it is
#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/arm64_image.h"
#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/loader_link.h"
#include "host/ymodem.h"
#include "tools/vtcon/vtcon_modes.h"

static const int ATTEMPTS = 3;
// where loady puts the image, 16 MiB into the board's RAM: above the
// kernel's image, .bss and stack, below U-Boot, which sits at RAM's top;
// booti moves it to where its header says
static const uint64_t STAGING = 16 << 20;
// U-Boot's prompts: its default, and the one Debian's Pi builds set
static const char *const PROMPTS[] = { "=> ", "U-Boot> " };
static const std::string STARTING = "Starting kernel ...\r\n\r\n";
static const std::string AUTOBOOT = "Hit any key to stop autoboot";
static const size_t TEXT_MAX = 1 << 16;   // the most U-Boot says to a command
// the PL011's line control register, and 8N1 with its FIFOs off
static const uint64_t PL011_LCR_H = 0x2c;
static const uint32_t PL011_8N1 = 0x60;

// the image to send: an arm64 Image as it is, or an ELF's loadable bytes
// behind the header for them (its memory to _stack_top where it has one)
static bool image_of(const std::string &path, const qemu_board &b, std::string *image, std::string *why)
{
	std::ifstream in(path, std::ios::binary);
	std::string file{ std::istreambuf_iterator<char>(in), {} };
	if (arm64_image_is(file)) {
		*image = file;
		return true;
	}
	if (path.ends_with(".img")) {
		*why = path + " is a raw image: booti needs an arm64 Image (build/Image) or an ELF";
		return false;
	}
	loader_image elf;
	elf_image symbols;
	if (!loader_image_read(path, b.raw_at, &elf, why) || !elf_load(symbols, path, why))
		return false;
	uint64_t end = elf_symbol_address(symbols, "_stack_top").value_or(elf.at + elf.bytes.size());
	std::string header;
	if (!arm64_image_header(elf.at, end, &header, why))
		return false;
	*image = header + elf.bytes;
	return true;
}

static bool ends_in_prompt(const std::string &said)
{
	for (const char *p : PROMPTS)
		if (said.ends_with(p))
			return true;
	return false;
}

// U-Boot's prompt at the end of what came; its text up to it in *said
static bool at_prompt(serial_session &s, int quiet_ms, std::string *said)
{
	for (;;) {
		serial_read r = serial_read_some(s, quiet_ms);
		*said += r.bytes;
		if (ends_in_prompt(*said))
			return true;
		if (!r.ok() || said->size() > TEXT_MAX)
			return false;
	}
}

// U-Boot's prompt. while U-Boot is starting, nothing is sent until it
// offers to stop its autoboot: QEMU 10 stops its PL011's line for good
// on a byte that came before the FIFOs went on, as U-Boot 2025 turns them
// on. then a line end once a second (which stops the autoboot's
// count-down) until the prompt, or --timeout
static bool find_uboot(vtcon_line &l, const vtcon_options &o, std::string *why)
{
	auto deadline = clock_type::now() + std::chrono::milliseconds((int)(o.timeout_s * 1000));
	std::string said;
	while (clock_type::now() < deadline && !ends_in_prompt(said) && said.find(AUTOBOOT) == std::string::npos) {
		serial_read r = serial_read_some(*l.s, 1000);
		if (r.bytes.empty())
			break;   // silent: at its prompt already, or not there
		said += r.bytes;
	}
	if (ends_in_prompt(said))
		return true;
	while (clock_type::now() < deadline) {
		said.clear();
		if (!serial_send(*l.s, "\r")) {
			*why = "the line closed before U-Boot answered";
			return false;
		}
		if (at_prompt(*l.s, 1000, &said))
			return true;
		if (said.find(CONSOLE_PROMPT) != std::string::npos) {
			*why = "a kernel, not U-Boot, answers on the line";
			return false;
		}
	}
	*why = "no U-Boot prompt within " + std::to_string((int)o.timeout_s) + " s";
	return false;
}

// one loady: the command, the file, and U-Boot's prompt after it
static bool loady(vtcon_line &l, const vtcon_options &o, const std::string &image, uint64_t at, std::string *why)
{
	const int quiet_ms = (int)(o.timeout_s * 1000);
	std::string said;
	size_t before = 0;
	if (!serial_send(*l.s, "loady " + qemu_hex(at) + "\r") ||
	    !ymodem_send(
		    *l.s, "Image", image, quiet_ms,
		    [&](size_t sent) {
			    vtcon_show_load_progress(o.load, before, sent, image.size());
			    before = sent;
		    },
		    why))
		return false;
	if (!at_prompt(*l.s, quiet_ms, &said) || said.find("Total Size") == std::string::npos) {
		*why = "U-Boot did not take the file: " + said;
		return false;
	}
	return true;
}

// U-Boot's word on booti: "Starting kernel ...", the kernel's first bytes
// after it left on the line for the console; or its prompt again, and why
static bool started(vtcon_line &l, const vtcon_options &o, std::string *why)
{
	std::string said;
	for (;;) {
		size_t at = said.find(STARTING);
		if (at != std::string::npos) {
			vtcon_line_kernel_started(l, std::string_view(said).substr(at + STARTING.size()));
			return true;
		}
		if (ends_in_prompt(said)) {
			*why = "U-Boot did not start " + o.load + ": " + said;
			return false;
		}
		serial_read r = serial_read_some(*l.s, (int)(o.timeout_s * 1000));
		said += r.bytes;
		if (!r.ok() || said.size() > TEXT_MAX) {
			*why = "no kernel started after booti: " + said;
			return false;
		}
	}
}

bool vtcon_load_uboot(const vtcon_options &o, vtcon_line &l, std::string *why)
{
	const qemu_board &b = *qemu_board_named(o.board);
	const uint64_t at = b.ram_start + STAGING;
	std::string image;
	if (!image_of(o.load, b, &image, why) || !find_uboot(l, o, why))
		return false;
	std::string failed;
	int attempt = 1;
	for (; attempt <= ATTEMPTS && !loady(l, o, image, at, &failed); attempt++) {
		fprintf(stderr, "\nvtcon: transfer %d of %d failed: %s\n", attempt, ATTEMPTS, failed.c_str());
		// U-Boot back at its prompt after a loady given up
		if (attempt < ATTEMPTS && (!serial_send(*l.s, "\x18\x18\x18") || !find_uboot(l, o, why)))
			return false;
	}
	if (attempt > ATTEMPTS) {
		*why = "U-Boot did not take " + o.load + " in " + std::to_string(ATTEMPTS) + " tries: " + failed;
		return false;
	}
	// the PL011 as the kernel sets it up, FIFOs off, before it starts, and
	// a line end alone after: QEMU 10's PL011 takes bytes by the FIFO depth
	// it had when its serial backend last asked, so that the first bytes
	// after the FIFOs go off overflow its one-byte holding register, and
	// U-Boot 2025 runs it with FIFOs on. a single byte, read, makes the
	// backend ask again; the kernel then changes nothing
	std::string said;
	if (!serial_send(*l.s, "mw.l " + qemu_hex(b.uart + PL011_LCR_H) + " " + qemu_hex(PL011_8N1) + "\r") ||
	    !at_prompt(*l.s, (int)(o.timeout_s * 1000), &said) || !serial_send(*l.s, "\r") ||
	    !at_prompt(*l.s, (int)(o.timeout_s * 1000), &said)) {
		*why = "U-Boot did not set the line: " + said;
		return false;
	}
	if (!serial_send(*l.s, "booti " + qemu_hex(at) + " - ${fdtcontroladdr}\r")) {
		*why = "the line closed";
		return false;
	}
	return started(l, o, why);
}
