#include "tools/vtcon/vtcon_options.h"

#include "host/pl011_divisors.h"
#include "host/qemu.h"
#include "host/serial.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>

static const char USAGE[] =
	"usage: vtcon [options]\n"
	"\n"
	"Console client of Vantrope NG: starts the kernel in QEMU (or attaches to a\n"
	"serial line) and puts this terminal on its console. Frames the kernel\n"
	"streams (gpu ppm) are saved as PNG and previewed instead of shown raw.\n"
	"\n"
	"machine:\n"
	"  --board NAME         the board the kernel is built for: BOARDS\n"
	"                       (default virt)\n"
	"  --kernel PATH        kernel image (default: the board's kernel.elf beside\n"
	"                       vtcon; a Pi board's kernel8.img boots too)\n"
	"  --el 1|2|3           virt: exception level QEMU enters the kernel at\n"
	"                       (default 1)\n"
	"  --smp N              virt: number of cores (default 1)\n"
	"  --qemu-arg ARG       one more QEMU argument; repeatable\n"
	"  --display gtk|vnc|none\n"
	"                       show the kernel's screen in a window, or over VNC on\n"
	"                       localhost:5900 (default none)\n"
	"  --load IMAGE         send IMAGE (an ELF, or a raw *.img) to the board's\n"
	"                       serial loader first, then be its console; QEMU\n"
	"                       boots the loader (default: loader8.img beside\n"
	"                       vtcon), or --attach reaches a board running it\n"
	"  --uboot              with --load and --attach: send IMAGE (an ELF, or an\n"
	"                       arm64 Image) to U-Boot on the line instead, by\n"
	"                       loady (YMODEM), and start it by booti\n"
	"  --attach unix:PATH   use a serial socket that is already there instead\n"
	"  --attach DEVICE      use a serial port (e.g. /dev/ttyUSB0) instead\n"
	"  --baud N             speed of that serial port (default 115200); a Pi's\n"
	"                       kernel and loader are built for it: make\n"
	"                       BOARD=raspi3b BAUD=N\n"
	"\n"
	"frames:\n"
	"  --frames DIR         where frames go (default frames/), frame-0001.png, ...\n"
	"  --ppm                keep each frame's PPM beside its PNG\n"
	"  --preview MODE       how frames are shown on the terminal: auto (the\n"
	"                       default: as the terminal tells), kitty, iterm or\n"
	"                       sixel (the image itself), symbols (colour cells),\n"
	"                       none\n"
	"  --no-preview         --preview none\n"
	"\n"
	"scripted:\n"
	"  --cmd LINE           type LINE at the prompt, print what comes back, and\n"
	"                       exit after the last one; repeatable\n"
	"  --timeout S          give up when the kernel, asked for a prompt, sends\n"
	"                       nothing for S seconds (default 30)\n"
	"  --grab               after the --cmd lines, save the screen as a frame\n"
	"                       (when vtcon starts QEMU)\n"
	"  --turntable FROM:TO:STEP --out FILE.gif\n"
	"                       render the cube at FROM, FROM+STEP, ... TO degrees and\n"
	"                       write the frames as a looping animated GIF\n"
	"  --via screen|serial  where the turntable's frames come from: QEMU's screen\n"
	"                       (the default when vtcon starts QEMU) or serial dumps\n"
	"\n"
	"a frame already on disk:\n"
	"  --show FILE.ppm [--out FILE.png]\n"
	"                       save a PPM (kept with --ppm, or taken by the debugger)\n"
	"                       as PNG, as a frame from the line would be, and preview it\n"
	"  --print-qemu DIR     print the QEMU command line vtcon would run, an\n"
	"                       argument a line, its serial socket DIR/serial not\n"
	"                       waiting for a client (for a QEMU halted for gdb),\n"
	"                       and exit\n"
	"  -h, --help           this text\n"
	"\n"
	"keys on the console: Ctrl-A x quits, Ctrl-A h lists these keys,\n"
	"Ctrl-A Ctrl-A sends Ctrl-A.\n";

std::string vtcon_usage()
{
	std::string usage = USAGE;
	return usage.replace(usage.find("BOARDS"), 6, qemu_boards());
}

bool vtcon_frames_from_screen(const vtcon_options &o)
{
	return o.attach.empty() && (o.grab || (o.turntable && o.via != vtcon_options::VIA_SERIAL));
}

std::string vtcon_default_kernel(const vtcon_options &o)
{
	std::error_code ec;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
	return qemu_board_image(*qemu_board_named(o.board), ec ? "" : self.parent_path().string(),
				o.load.empty() ? "kernel.elf" : "loader8.img");
}

bool vtcon_attach_is_unix(const std::string &attach, std::string *path)
{
	if (attach.rfind("unix:", 0) != 0)
		return false;
	if (path)
		*path = attach.substr(5);
	return true;
}

// the whole text must be a decimal integer in [lo, hi]
static bool parse_int(const std::string &s, long lo, long hi, int *out)
{
	if (s.empty() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9')))
		return false;
	char *end = nullptr;
	errno = 0;
	long v = strtol(s.c_str(), &end, 10);
	if (errno || *end || v < lo || v > hi)
		return false;
	*out = (int)v;
	return true;
}

// FROM:TO:STEP in whole degrees; the reason when it is refused
static bool parse_turntable(const std::string &s, vtcon_options *o, std::string *why)
{
	size_t a = s.find(':');
	size_t b = a == std::string::npos ? a : s.find(':', a + 1);
	int from, to, step;
	if (b == std::string::npos || !parse_int(s.substr(0, a), INT32_MIN, INT32_MAX, &from) ||
	    !parse_int(s.substr(a + 1, b - a - 1), INT32_MIN, INT32_MAX, &to) ||
	    !parse_int(s.substr(b + 1), INT32_MIN, INT32_MAX, &step))
		*why = "wants FROM:TO:STEP in whole degrees, e.g. 0:350:10";
	else if (from < 0 || to < 0)
		*why = "the kernel takes angles of 0 degrees and up";
	else if (from > to)
		*why = "FROM (" + std::to_string(from) + ") is past TO (" + std::to_string(to) + ")";
	else if (step < 1)
		*why = "STEP must be 1 or more";
	else if ((to - from) / step + 1 > VTCON_TURNTABLE_MAX_FRAMES)
		*why = std::to_string((to - from) / step + 1) + " frames; at most " +
		       std::to_string(VTCON_TURNTABLE_MAX_FRAMES);
	else {
		o->turn_from = from;
		o->turn_to = to;
		o->turn_step = step;
		return true;
	}
	return false;
}

static bool parse_timeout(const std::string &s, double *out)
{
	char *end = nullptr;
	double v = strtod(s.c_str(), &end);
	if (s.empty() || *end || !(v > 0 && v <= 86400))
		return false;
	*out = v;
	return true;
}

// what the user gave explicitly, for the checks across options
struct given_options {
	bool machine = false;        // --kernel, --el, --smp, --qemu-arg
	bool virt_machine = false;   // --el, --smp
	bool baud = false;
};

enum option_id {
	OPT_HELP = 'h',
	OPT_KERNEL = 256,
	OPT_EL,
	OPT_SMP,
	OPT_QEMU_ARG,
	OPT_ATTACH,
	OPT_BAUD,
	OPT_FRAMES,
	OPT_PPM,
	OPT_PREVIEW,
	OPT_NO_PREVIEW,
	OPT_CMD,
	OPT_TIMEOUT,
	OPT_TURNTABLE,
	OPT_OUT,
	OPT_SHOW,
	OPT_DISPLAY,
	OPT_GRAB,
	OPT_VIA,
	OPT_BOARD,
	OPT_PRINT_QEMU,
	OPT_LOAD,
	OPT_UBOOT,
};

static const option LONG_OPTIONS[] = {
	{ "help", no_argument, nullptr, OPT_HELP },
	{ "kernel", required_argument, nullptr, OPT_KERNEL },
	{ "el", required_argument, nullptr, OPT_EL },
	{ "smp", required_argument, nullptr, OPT_SMP },
	{ "qemu-arg", required_argument, nullptr, OPT_QEMU_ARG },
	{ "attach", required_argument, nullptr, OPT_ATTACH },
	{ "baud", required_argument, nullptr, OPT_BAUD },
	{ "frames", required_argument, nullptr, OPT_FRAMES },
	{ "ppm", no_argument, nullptr, OPT_PPM },
	{ "preview", required_argument, nullptr, OPT_PREVIEW },
	{ "no-preview", no_argument, nullptr, OPT_NO_PREVIEW },
	{ "cmd", required_argument, nullptr, OPT_CMD },
	{ "timeout", required_argument, nullptr, OPT_TIMEOUT },
	{ "turntable", required_argument, nullptr, OPT_TURNTABLE },
	{ "out", required_argument, nullptr, OPT_OUT },
	{ "show", required_argument, nullptr, OPT_SHOW },
	{ "display", required_argument, nullptr, OPT_DISPLAY },
	{ "grab", no_argument, nullptr, OPT_GRAB },
	{ "via", required_argument, nullptr, OPT_VIA },
	{ "board", required_argument, nullptr, OPT_BOARD },
	{ "print-qemu", required_argument, nullptr, OPT_PRINT_QEMU },
	{ "load", required_argument, nullptr, OPT_LOAD },
	{ "uboot", no_argument, nullptr, OPT_UBOOT },
	{ nullptr, 0, nullptr, 0 },
};

static std::string option_name(int id)
{
	for (const option *o = LONG_OPTIONS; o->name; o++)
		if (o->val == id)
			return std::string("--") + o->name;
	return "-" + std::string(1, (char)id);
}

// one option with its value; false with *error set
static bool take_option(int id, const std::string &v, vtcon_options *o, given_options *g, std::string *error)
{
	bool ok = true;
	std::string why;
	switch (id) {
	case OPT_KERNEL:
		o->kernel = v;
		ok = !v.empty();
		g->machine = true;
		break;
	case OPT_BOARD:
		o->board = v;
		ok = qemu_board_named(v) != nullptr;
		why = qemu_boards();
		break;
	case OPT_EL:
		ok = parse_int(v, 1, 3, &o->el);
		why = "1, 2 or 3";
		g->machine = g->virt_machine = true;
		break;
	case OPT_SMP:
		ok = parse_int(v, 1, 64, &o->smp);
		why = "1 to 64 cores";
		g->machine = g->virt_machine = true;
		break;
	case OPT_QEMU_ARG:
		o->qemu_args.push_back(v);
		g->machine = true;
		break;
	case OPT_ATTACH:
		o->attach = v;
		ok = !v.empty() && v != "unix:";
		break;
	case OPT_BAUD:
		ok = parse_int(v, 1, 4000000, &o->baud) && serial_baud_supported(o->baud);
		why = "a speed this system's serial ports offer";
		g->baud = true;
		break;
	case OPT_FRAMES:
		o->frames_dir = v;
		ok = !v.empty();
		break;
	case OPT_PPM: o->keep_ppm = true; break;
	case OPT_PREVIEW:
		ok = vtcon_preview_parse(v, &o->preview);
		why = "auto, kitty, iterm, sixel, symbols or none";
		break;
	case OPT_NO_PREVIEW: o->preview = VTCON_PREVIEW_NONE; break;
	case OPT_CMD: o->cmds.push_back(v); break;
	case OPT_TIMEOUT:
		ok = parse_timeout(v, &o->timeout_s);
		why = "seconds, more than 0";
		break;
	case OPT_TURNTABLE:
		o->turntable = true;
		ok = parse_turntable(v, o, &why);
		break;
	case OPT_OUT:
		o->out = v;
		ok = !v.empty();
		break;
	case OPT_SHOW:
		o->show = v;
		ok = !v.empty();
		break;
	case OPT_DISPLAY:
		o->display = v;
		ok = v == "gtk" || v == "vnc" || v == "none";
		why = "gtk, vnc or none";
		g->machine = true;
		break;
	case OPT_GRAB: o->grab = true; break;
	case OPT_PRINT_QEMU:
		o->print_qemu = v;
		ok = !v.empty();
		break;
	case OPT_LOAD:
		o->load = v;
		ok = !v.empty();
		break;
	case OPT_UBOOT: o->uboot = true; break;
	case OPT_VIA:
		ok = v == "screen" || v == "serial";
		o->via = v == "screen" ? vtcon_options::VIA_SCREEN : vtcon_options::VIA_SERIAL;
		why = "screen or serial";
		break;
	}
	if (!ok)
		*error = option_name(id) + ": bad value '" + v + "'" + (why.empty() ? "" : ": " + why);
	return ok;
}

static bool check_combinations(const vtcon_options &o, const given_options &g, std::string *error)
{
	bool device = !o.attach.empty() && !vtcon_attach_is_unix(o.attach);
	uint32_t clock = qemu_board_named(o.board)->uart_clock;
	if (!o.attach.empty() && g.machine)
		*error = "--kernel, --el, --smp, --qemu-arg and --display start QEMU; they do not go with --attach";
	else if (g.virt_machine && qemu_board_named(o.board)->fixed_machine)
		*error = "--el and --smp are the virt board's: the " + o.board +
			 " has four cores, entered as its image says (an ELF at EL3 on all, kernel8.img at EL2 on core 0)";
	else if (g.baud && !device)
		*error = "--baud is for a serial device: --attach /dev/... --baud N";
	// the speeds make builds the board's kernel for (BAUD=), by one rule
	else if (device && clock != 0 && !pl011_divisors_for(clock, (uint32_t)o.baud, nullptr))
		*error = "--baud " + std::to_string(o.baud) + ": no " + o.board +
			 " kernel can be built for it: " + pl011_refusal(clock, (uint32_t)o.baud);
	else if (o.turntable && o.out.empty())
		*error = "--turntable needs --out FILE.gif";
	else if (!o.turntable && o.show.empty() && !o.out.empty())
		*error = "--out goes with --turntable or --show";
	else if (o.turntable && !o.cmds.empty())
		*error = "--cmd and --turntable do not go together";
	else if (!o.attach.empty() && (o.grab || o.via == vtcon_options::VIA_SCREEN))
		*error = "the screen is read through the QEMU vtcon starts: --grab and --via screen do not go with --attach";
	else if (o.grab && o.cmds.empty())
		*error = "--grab saves the screen after the --cmd lines: give at least one";
	else if (!o.show.empty() && (o.turntable || !o.cmds.empty() || !o.attach.empty() || g.machine))
		*error = "--show reads a file: it goes with no machine, line, --cmd or --turntable";
	else if (o.uboot && (o.load.empty() || o.attach.empty()))
		*error = "--uboot sends the --load image to U-Boot on the line --attach reaches";
	else if (!o.load.empty() && !o.uboot && qemu_board_named(o.board)->raw_at == 0)
		*error = "--load: the " + o.board + " board has no serial loader (the Pi boards have; U-Boot: --uboot)";
	else if (!o.load.empty() && !o.show.empty())
		*error = "--load sends an image over a line: it does not go with --show";
	else if (!o.print_qemu.empty() && (o.turntable || !o.cmds.empty() || !o.attach.empty() || !o.show.empty()))
		*error = "--print-qemu only prints: it goes with the machine's options alone";
	else
		return true;
	return false;
}

bool vtcon_parse_options(int argc, const char *const *argv, vtcon_options *o, std::string *error)
{
	given_options g;
	// "+": options end at the first other word, which is refused;
	// ":": a missing value is told apart from an unknown option
	optind = 0;
	opterr = 0;
	char *const *args = const_cast<char *const *>(argv);
	for (int id; (id = getopt_long(argc, args, "+:h", LONG_OPTIONS, nullptr)) != -1;) {
		if (id == OPT_HELP) {
			o->help = true;
			return true;
		}
		if (id == ':') {
			*error = option_name(optopt) + " needs a value";
			return false;
		}
		if (id == '?') {
			// optopt: a long option given a value it does not take, a
			// short option that does not exist, or 0 for an unknown long one
			if (optopt >= OPT_KERNEL)
				*error = option_name(optopt) + " takes no value";
			else
				*error = "unknown option " +
					 (optopt ? "-" + std::string(1, (char)optopt) : argv[optind - 1]);
			return false;
		}
		if (!take_option(id, optarg ? optarg : "", o, &g, error))
			return false;
	}
	if (optind < argc) {
		*error = std::string("unexpected argument '") + argv[optind] + "'";
		return false;
	}
	return check_combinations(*o, g, error);
}

std::vector<int> vtcon_turntable_angles(const vtcon_options &o)
{
	std::vector<int> a;
	for (int d = o.turn_from; d <= o.turn_to; d += o.turn_step)
		a.push_back(d);
	return a;
}
