#include "tools/vtcon/vtcon_options.h"

#include "host/pl011_divisors.h"
#include "host/qemu.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>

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

std::string vtcon_attached_kernel(const vtcon_options &o)
{
	if (!o.kernel.empty())
		return o.kernel;
	if (!o.load.empty())
		return o.load;
	vtcon_options kernel = o;
	kernel.load.clear();
	return vtcon_default_kernel(kernel);
}

static bool attach_prefixed(const std::string &attach, const std::string &prefix, std::string *rest)
{
	if (attach.rfind(prefix, 0) != 0)
		return false;
	if (rest)
		*rest = attach.substr(prefix.size());
	return true;
}

bool vtcon_attach_is_unix(const std::string &attach, std::string *path)
{
	return attach_prefixed(attach, "unix:", path);
}

bool vtcon_attach_is_tcp(const std::string &attach, std::string *host_port)
{
	return attach_prefixed(attach, "tcp:", host_port);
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
	bool kernel = false;         // QEMU's image, or the one an attached board runs
	bool machine = false;        // --machine, --el, --smp, --qemu-arg, --display
	bool virt_machine = false;   // --el, --smp
	bool baud = false;
};

// what a row does with its option's value (empty for one that takes
// none); false with what the value should have been in *why, if anything
using take_fn = bool (*)(const std::string &v, vtcon_options *o, given_options *g, std::string *why);

// a value that must not be empty, or a switch
template <std::string vtcon_options::*field>
static bool take_text(const std::string &v, vtcon_options *o, given_options *, std::string *)
{
	o->*field = v;
	return !v.empty();
}

template <bool vtcon_options::*field>
static bool take_flag(const std::string &, vtcon_options *o, given_options *, std::string *)
{
	return o->*field = true;
}

// one row of the command line: an option with its value, its lines in the
// usage and what it does. a row without a name is a heading of the usage
// (help its title), or with a value another form of the option above it.
// a value that names another option is the pair's usage
struct option_row {
	const char *name;    // the long option, without "--"
	char letter;         // its short form, if any
	const char *value;   // what the usage calls its value; nullptr: it takes none
	const char *help;    // its lines in the usage; nullptr: told in another's
	take_fn take;
};

static const option_row ROWS[] = {
	{ nullptr, 0, nullptr, "machine", nullptr },
	{ "board", 0, "NAME", "the board the kernel is built for: BOARDS\n(default virt)",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *why) {
		  o->board = v;
		  *why = qemu_boards();
		  return qemu_board_named(v) != nullptr;
	  } },
	{ "machine", 0, "MODEL",
	  "the QEMU model to boot the image on, one of the\nboard's (default its own, of its name):\nMODELS",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *) {
		  o->machine = v;
		  g->machine = true;
		  return !v.empty();
	  } },
	{ "kernel", 0, "PATH",
	  "kernel image (default: the board's kernel.elf beside\nvtcon; a Pi board's kernel8.img boots too);\n"
	  "with --attach, the ELF the board runs, which tells\nwhere a fault it reports lies (default: the --load\n"
	  "image, or the board's kernel.elf beside vtcon)",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *) {
		  o->kernel = v;
		  g->kernel = true;
		  return !v.empty();
	  } },
	{ "el", 0, "1|2|3", "virt: exception level QEMU enters the kernel at\n(default 1)",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *why) {
		  *why = "1, 2 or 3";
		  g->machine = g->virt_machine = true;
		  return parse_int(v, 1, 3, &o->el);
	  } },
	{ "smp", 0, "N", "virt: number of cores (default 1)",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *why) {
		  *why = "1 to 64 cores";
		  g->machine = g->virt_machine = true;
		  return parse_int(v, 1, 64, &o->smp);
	  } },
	{ "qemu-arg", 0, "ARG", "one more QEMU argument; repeatable",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *) {
		  o->qemu_args.push_back(v);
		  g->machine = true;
		  return true;
	  } },
	{ "display", 0, "gtk|vnc|none",
	  "show the kernel's screen in a window, or over VNC on\nlocalhost:5900 (default none)",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *why) {
		  o->display = v;
		  *why = "gtk, vnc or none";
		  g->machine = true;
		  return v == "gtk" || v == "vnc" || v == "none";
	  } },
	{ "load", 0, "IMAGE",
	  "send IMAGE (an ELF, or a raw *.img) to the board's\nserial loader first, then be its console; QEMU\n"
	  "boots the loader (default: loader8.img beside\nvtcon), or --attach reaches a board running it",
	  take_text<&vtcon_options::load> },
	{ "uboot", 0, nullptr,
	  "with --load and --attach: send IMAGE (an ELF, or an\narm64 Image) to U-Boot on the line instead, by\n"
	  "loady (YMODEM), and start it by booti",
	  take_flag<&vtcon_options::uboot> },
	{ "attach", 0, "unix:PATH", "use a serial socket that is already there instead",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *why) {
		  o->attach = v;
		  std::string host_port, host, port;
		  if (vtcon_attach_is_tcp(v, &host_port)) {
			  *why = SERIAL_TCP_FORM;
			  return serial_tcp_address(host_port, &host, &port);
		  }
		  return !v.empty() && v != "unix:";
	  } },
	{ nullptr, 0, "tcp:HOST:PORT", "use a serial line over TCP (QEMU's -serial tcp:,\nser2net) instead", nullptr },
	{ nullptr, 0, "DEVICE", "use a serial port (e.g. /dev/ttyUSB0) instead", nullptr },
	{ "no-reconnect", 0, nullptr,
	  "on the console and during --load, end when the attached\nline goes away instead of waiting for it to come back",
	  take_flag<&vtcon_options::no_reconnect> },
	{ "baud", 0, "N",
	  "speed of that serial port (default 115200); a Pi's\nkernel and loader are built for it: make\n"
	  "BOARD=raspi3b BAUD=N",
	  [](const std::string &v, vtcon_options *o, given_options *g, std::string *why) {
		  *why = "a speed in baud, 1 or more";
		  g->baud = true;
		  return parse_int(v, 1, INT_MAX, &o->baud);
	  } },
	{ "list", 0, nullptr,
	  "list the serial ports here (their /dev/serial/by-id\nnames, a USB one's maker and product), and exit",
	  take_flag<&vtcon_options::list> },

	{ nullptr, 0, nullptr, "frames", nullptr },
	{ "frames", 0, "DIR", "where frames go (default frames/), frame-0001.png, ...",
	  take_text<&vtcon_options::frames_dir> },
	{ "ppm", 0, nullptr, "keep each frame's PPM beside its PNG", take_flag<&vtcon_options::keep_ppm> },
	{ "preview", 0, "MODE",
	  "how frames are shown on the terminal: auto (the\ndefault: as the terminal tells), kitty, iterm or\n"
	  "sixel (the image itself), symbols (colour cells),\nnone",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *why) {
		  *why = "auto, kitty, iterm, sixel, symbols or none";
		  return vtcon_preview_parse(v, &o->preview);
	  } },
	{ "no-preview", 0, nullptr, "--preview none",
	  [](const std::string &, vtcon_options *o, given_options *, std::string *) {
		  o->preview = VTCON_PREVIEW_NONE;
		  return true;
	  } },

	{ nullptr, 0, nullptr, "scripted", nullptr },
	{ "cmd", 0, "LINE", "type LINE at the prompt, print what comes back, and\nexit after the last one; repeatable",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *) {
		  o->cmds.push_back(v);
		  return true;
	  } },
	{ "timeout", 0, "S", "give up when the kernel, asked for a prompt, sends\nnothing for S seconds (default 30)",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *why) {
		  *why = "seconds, more than 0";
		  return parse_timeout(v, &o->timeout_s);
	  } },
	{ "grab", 0, nullptr, "after the --cmd lines, save the screen as a frame\n(when vtcon starts QEMU)",
	  take_flag<&vtcon_options::grab> },
	{ "grab-depth", 0, "FILE",
	  "after the --cmd lines, save the depth buffer, read\nfrom the kernel's memory, as a greyscale PNG (when\n"
	  "vtcon starts QEMU)",
	  take_text<&vtcon_options::grab_depth> },
	{ "turntable", 0, "FROM:TO:STEP --out FILE.gif",
	  "render the cube at FROM, FROM+STEP, ... TO degrees and\nwrite the frames as a looping animated GIF",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *why) {
		  o->turntable = true;
		  return parse_turntable(v, o, why);
	  } },
	{ "via", 0, "screen|serial",
	  "where the turntable's frames come from: QEMU's screen\n(the default when vtcon starts QEMU) or serial dumps",
	  [](const std::string &v, vtcon_options *o, given_options *, std::string *why) {
		  o->via = v == "screen" ? vtcon_options::VIA_SCREEN : vtcon_options::VIA_SERIAL;
		  *why = "screen or serial";
		  return v == "screen" || v == "serial";
	  } },

	{ nullptr, 0, nullptr, "a frame already on disk", nullptr },
	{ "show", 0, "FILE [--out FILE.png]",
	  "save a PPM (kept with --ppm, or taken by the debugger)\nor a saved frame's PNG as PNG, as a frame from the\n"
	  "line would be, and preview it; a PFM of depths (as\nvt-depth takes them) by their greys",
	  take_text<&vtcon_options::show> },
	{ "out", 0, "FILE", nullptr, take_text<&vtcon_options::out> },
	{ "print-qemu", 0, "DIR",
	  "print the QEMU command line vtcon would run, an\nargument a line, its serial socket DIR/serial not\n"
	  "waiting for a client (for a QEMU halted for gdb),\nand exit",
	  take_text<&vtcon_options::print_qemu> },
	{ "help", 'h', nullptr, "this text",
	  [](const std::string &, vtcon_options *o, given_options *, std::string *) { return o->help = true; } },
};

static const char USAGE_HEAD[] =
	"usage: vtcon [options]\n"
	"\n"
	"Console client of Vantrope NG: starts the kernel in QEMU (or attaches to a\n"
	"serial line) and puts this terminal on its console. Frames the kernel\n"
	"streams (gpu ppm) are saved as PNG and previewed instead of shown raw.\n";

static const char USAGE_TAIL[] =
	"\n"
	"keys on the console: Ctrl-A x quits, Ctrl-A h lists these keys,\n"
	"Ctrl-A w tells where the kernel is now, Ctrl-A Ctrl-A sends Ctrl-A.\n"
	"\n"
	"exit status: 0 done, 1 a failure (told on stderr), 2 a usage error, 3 the\n"
	"kernel took a fault (its report on stderr and in the console).\n";

// a row's help starts in this column, beside its option when that leaves
// two spaces, else on the next line
static const size_t HELP_COLUMN = 23;

// the boards whose image runs on more than their own model, and those
// models: "raspi3b or raspi3ap for raspi3b"
static std::string other_models()
{
	std::string said;
	for (const qemu_board &b : qemu_board_table())
		if (b.models.size() > 1)
			said += (said.empty() ? "" : "; ") + qemu_board_models(b) + " for " + b.name;
	return said;
}

std::string vtcon_usage()
{
	std::string usage = USAGE_HEAD;
	const char *option = nullptr;
	for (const option_row &r : ROWS) {
		option = r.name ? r.name : option;
		if (!r.help)
			continue;
		if (!r.name && !r.value) {
			usage += std::string("\n") + r.help + ":\n";
			continue;
		}
		std::string label = std::string("  ") + (r.letter ? std::string("-") + r.letter + ", " : "") + "--" +
				    option + (r.value ? std::string(" ") + r.value : "");
		label += label.size() + 2 <= HELP_COLUMN ? std::string(HELP_COLUMN - label.size(), ' ')
							 : "\n" + std::string(HELP_COLUMN, ' ');
		for (const char *line = r.help; *line;) {
			const char *end = strchrnul(line, '\n');
			usage += label + std::string(line, end) + "\n";
			label = std::string(HELP_COLUMN, ' ');
			line = *end ? end + 1 : end;
		}
	}
	usage += USAGE_TAIL;
	usage.replace(usage.find("BOARDS"), 6, qemu_boards());
	return usage.replace(usage.find("MODELS"), 6, other_models());
}

std::vector<vtcon_option_name> vtcon_option_names()
{
	std::vector<vtcon_option_name> names;
	for (const option_row &r : ROWS)
		if (r.name)
			names.push_back({ r.name, r.value });
	return names;
}

// getopt's number for a row
static const int FIRST_ID = 256;

static const option_row *row_of(int id)
{
	for (const option_row &r : ROWS)
		if (r.name && (id == (int)(&r - ROWS) + FIRST_ID || (r.letter && id == r.letter)))
			return &r;
	return nullptr;
}

static std::string option_name(int id)
{
	const option_row *r = row_of(id);
	return r ? std::string("--") + r->name : "-" + std::string(1, (char)id);
}

static bool check_combinations(const vtcon_options &o, const given_options &g, std::string *error)
{
	bool device = !o.attach.empty() && !vtcon_attach_is_unix(o.attach) && !vtcon_attach_is_tcp(o.attach);
	const qemu_board &b = *qemu_board_named(o.board);
	uint32_t clock = b.uart_clock;
	std::string no_model;
	if (!o.attach.empty() && g.machine)
		*error = "--machine, --el, --smp, --qemu-arg and --display start QEMU; they do not go with --attach";
	else if (!qemu_board_model(b, o.machine, &no_model))
		*error = "--machine: " + no_model;
	else if (g.virt_machine && b.fixed_machine)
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
	else if (!o.attach.empty() && !o.grab_depth.empty())
		*error = "the depths are read from the memory of the QEMU vtcon starts: --grab-depth does not go with "
			 "--attach";
	else if ((o.grab || !o.grab_depth.empty()) && o.cmds.empty())
		*error = std::string(o.grab ? "--grab saves the screen" : "--grab-depth saves the depths") +
			 " after the --cmd lines: give at least one";
	else if (!o.show.empty() && (o.turntable || !o.cmds.empty() || !o.attach.empty() || g.machine || g.kernel))
		*error = "--show reads a file: it goes with no machine, line, --cmd or --turntable";
	else if (o.uboot && (o.load.empty() || o.attach.empty()))
		*error = "--uboot sends the --load image to U-Boot on the line --attach reaches";
	else if (!o.load.empty() && !o.uboot && b.raw_at == 0)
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
	std::vector<option> longs;
	std::string letters = "+:";
	for (const option_row &r : ROWS)
		if (r.name) {
			longs.push_back({ r.name, r.value ? required_argument : no_argument, nullptr,
					  r.letter ? r.letter : (int)(&r - ROWS) + FIRST_ID });
			letters += r.letter ? std::string(1, r.letter) : "";
		}
	longs.push_back({});
	given_options g;
	// "+": options end at the first other word, which is refused;
	// ":": a missing value is told apart from an unknown option
	optind = 0;
	opterr = 0;
	char *const *args = const_cast<char *const *>(argv);
	for (int id; (id = getopt_long(argc, args, letters.c_str(), longs.data(), nullptr)) != -1;) {
		if (id == ':') {
			*error = option_name(optopt) + " needs a value";
			return false;
		}
		if (id == '?') {
			// optopt: a long option given a value it does not take, a
			// short option that does not exist, or 0 for an unknown long one
			if (row_of(optopt))
				*error = option_name(optopt) + " takes no value";
			else
				*error = "unknown option " +
					 (optopt ? "-" + std::string(1, (char)optopt) : argv[optind - 1]);
			return false;
		}
		std::string v = optarg ? optarg : "", why;
		if (!row_of(id)->take(v, o, &g, &why)) {
			*error = option_name(id) + ": bad value '" + v + "'" + (why.empty() ? "" : ": " + why);
			return false;
		}
		// --help stops the parse
		if (o->help)
			return true;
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
