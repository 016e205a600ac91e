// vtcon's command line
#pragma once
#include <string>
#include <vector>

#include "tools/vtcon/vtcon_preview.h"

// a turntable's frames: two whole turns at a degree a frame
enum { VTCON_TURNTABLE_MAX_FRAMES = 720 };

struct vtcon_options {
	// the machine, when vtcon starts QEMU itself; empty: the image next
	// to vtcon (vtcon_default_kernel). attached, the image the board runs
	std::string kernel;
	std::string board = "virt";   // the board the kernel is built for
	std::string machine;          // the board's QEMU model; empty: its own
	int el = 1;
	int smp = 1;
	std::vector<std::string> qemu_args;
	std::string display = "none";   // QEMU's screen in a window (gtk), over VNC, or none

	// an image sent to the board's serial loader on the line first, or
	// with uboot to U-Boot (loady) and started by booti
	std::string load;
	bool uboot = false;

	// or a line that is already there: "unix:PATH", "tcp:HOST:PORT" or a
	// serial device
	std::string attach;
	int baud = 115200;
	bool list = false;           // --list: the serial ports, for --attach
	bool no_reconnect = false;   // the console ends when that line goes away

	// frames
	std::string frames_dir = "frames";
	bool keep_ppm = false;
	vtcon_preview_mode preview = VTCON_PREVIEW_AUTO;

	// scripted runs
	std::vector<std::string> cmds;
	double timeout_s = 30;
	bool turntable = false;
	int turn_from = 0, turn_to = 0, turn_step = 0;
	std::string out;
	bool grab = false;        // after the --cmd lines, a frame from the screen
	std::string grab_depth;   // and the depth buffer's picture, from memory, in this PNG
	// where the turntable's frames come from: QEMU's screen (when vtcon
	// runs QEMU) or the serial line's dumps
	enum { VIA_AUTO, VIA_SCREEN, VIA_SERIAL } via = VIA_AUTO;

	// or no line at all: a frame saved as PPM, shown as if it came in
	std::string show;

	// or no line either: the command line of the QEMU vtcon would start,
	// its files in this directory, for a debugger's session
	std::string print_qemu;

	bool help = false;
};

// parses argv[1..argc-1]; on a usage error returns false with a one-line
// reason in *error. --help stops the parse and sets help.
bool vtcon_parse_options(int argc, const char *const *argv, vtcon_options *o, std::string *error);

// frames come from QEMU's screen rather than from serial dumps
bool vtcon_frames_from_screen(const vtcon_options &o);

// the board's image in vtcon's own directory (kernel.elf for virt), or
// with --load its loader, wherever vtcon is started from
std::string vtcon_default_kernel(const vtcon_options &o);

// the image a board vtcon attaches to runs, which tells a fault it
// reports: --kernel, or else the --load image, or else the board's
// kernel.elf beside vtcon
std::string vtcon_attached_kernel(const vtcon_options &o);

// the --help text
std::string vtcon_usage();

// the options vtcon takes, as the table that gives the usage and the
// parse has them: each long name, and the usage's name for its value
// (nullptr: it takes none)
struct vtcon_option_name {
	const char *name;
	const char *value;
};
std::vector<vtcon_option_name> vtcon_option_names();

// the angles of a turntable run, in order
std::vector<int> vtcon_turntable_angles(const vtcon_options &o);

// true for "unix:PATH"; the path goes to *path
bool vtcon_attach_is_unix(const std::string &attach, std::string *path = nullptr);
// true for "tcp:HOST:PORT"; HOST:PORT goes to *host_port
bool vtcon_attach_is_tcp(const std::string &attach, std::string *host_port = nullptr);
