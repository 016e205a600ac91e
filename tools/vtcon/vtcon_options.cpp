#include "tools/vtcon/vtcon_options.h"

#include "tools/vtcon/vtcon_term.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static const char USAGE[] =
	"usage: vtcon [options]\n"
	"\n"
	"Console client of Vantrope NG: starts the kernel in QEMU (or attaches to a\n"
	"serial line) and puts this terminal on its console. Frames the kernel\n"
	"streams (gpu ppm) are saved as PNG and previewed instead of shown raw.\n"
	"\n"
	"machine:\n"
	"  --kernel PATH        kernel image (default build/kernel.elf)\n"
	"  --el 1|2|3           exception level QEMU enters the kernel at (default 1)\n"
	"  --smp N              number of cores (default 1)\n"
	"  --qemu-arg ARG       one more QEMU argument; repeatable\n"
	"  --attach unix:PATH   use a serial socket that is already there instead\n"
	"  --attach DEVICE      use a serial port (e.g. /dev/ttyUSB0) instead\n"
	"  --baud N             speed of that serial port (default 115200)\n"
	"\n"
	"frames:\n"
	"  --frames DIR         where frames go (default frames/), frame-0001.png, ...\n"
	"  --ppm                keep each frame's PPM beside its PNG\n"
	"  --no-preview         no colour preview on the terminal\n"
	"\n"
	"scripted:\n"
	"  --cmd LINE           type LINE at the prompt, print what comes back, and\n"
	"                       exit after the last one; repeatable\n"
	"  --timeout S          give up when the kernel, asked for a prompt, sends\n"
	"                       nothing for S seconds (default 30)\n"
	"  --turntable FROM:TO:STEP --out FILE.gif\n"
	"                       render the cube at FROM, FROM+STEP, ... TO degrees and\n"
	"                       write the frames as a looping animated GIF\n"
	"\n"
	"a frame already on disk:\n"
	"  --show FILE.ppm [--out FILE.png]\n"
	"                       save a PPM (kept with --ppm, or taken by the debugger)\n"
	"                       as PNG, as a frame from the line would be, and preview it\n"
	"  --help               this text\n"
	"\n"
	"keys on the console: Ctrl-A x quits, Ctrl-A h lists these keys,\n"
	"Ctrl-A Ctrl-A sends Ctrl-A.\n";

const char *vtcon_usage() { return USAGE; }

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

static bool parse_turntable(const std::string &s, vtcon_options *o)
{
	size_t a = s.find(':');
	size_t b = a == std::string::npos ? a : s.find(':', a + 1);
	if (b == std::string::npos)
		return false;
	return parse_int(s.substr(0, a), 0, 1000000, &o->turn_from) &&
	       parse_int(s.substr(a + 1, b - a - 1), 0, 1000000, &o->turn_to) &&
	       parse_int(s.substr(b + 1), 1, 1000000, &o->turn_step) && o->turn_from <= o->turn_to;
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
	bool machine = false;   // --kernel, --el, --smp, --qemu-arg
	bool baud = false;
};

// one option with its value (nullptr for a flag); false with *error set
static bool take_option(const std::string &name, const char *value, vtcon_options *o,
			given_options *g, std::string *error)
{
	std::string v = value ? value : "";
	bool ok = true;
	if (name == "--kernel") {
		o->kernel = v;
		ok = !v.empty();
		g->machine = true;
	} else if (name == "--el") {
		ok = parse_int(v, 1, 3, &o->el);
		g->machine = true;
	} else if (name == "--smp") {
		ok = parse_int(v, 1, 64, &o->smp);
		g->machine = true;
	} else if (name == "--qemu-arg") {
		o->qemu_args.push_back(v);
		g->machine = true;
	} else if (name == "--attach") {
		o->attach = v;
		ok = !v.empty() && v != "unix:";
	} else if (name == "--baud") {
		ok = parse_int(v, 1, 4000000, &o->baud) && vtcon_baud_supported(o->baud);
		g->baud = true;
	} else if (name == "--frames") {
		o->frames_dir = v;
		ok = !v.empty();
	} else if (name == "--cmd") {
		o->cmds.push_back(v);
	} else if (name == "--timeout") {
		ok = parse_timeout(v, &o->timeout_s);
	} else if (name == "--turntable") {
		o->turntable = true;
		ok = parse_turntable(v, o);
	} else if (name == "--show") {
		o->show = v;
		ok = !v.empty();
	} else if (name == "--out") {
		o->out = v;
		ok = !v.empty();
	} else if (name == "--ppm") {
		o->keep_ppm = true;
	} else if (name == "--no-preview") {
		o->preview = false;
	}
	if (!ok)
		*error = name + ": bad value '" + v + "'";
	return ok;
}

static bool takes_value(const std::string &name)
{
	static const char *const with_value[] = { "--kernel", "--el",    "--smp",     "--qemu-arg",
						  "--attach", "--baud",  "--frames",  "--cmd",
						  "--timeout", "--turntable", "--out", "--show" };
	for (const char *w : with_value)
		if (name == w)
			return true;
	return false;
}

static bool is_flag(const std::string &name)
{
	return name == "--ppm" || name == "--no-preview";
}

static bool check_combinations(const vtcon_options &o, const given_options &g, std::string *error)
{
	bool device = !o.attach.empty() && !vtcon_attach_is_unix(o.attach);
	if (!o.attach.empty() && g.machine)
		*error = "--kernel, --el, --smp and --qemu-arg start QEMU; they do not go with --attach";
	else if (g.baud && !device)
		*error = "--baud is for a serial device: --attach /dev/... --baud N";
	else if (o.turntable && o.out.empty())
		*error = "--turntable needs --out FILE.gif";
	else if (!o.turntable && o.show.empty() && !o.out.empty())
		*error = "--out goes with --turntable or --show";
	else if (o.turntable && !o.cmds.empty())
		*error = "--cmd and --turntable do not go together";
	else if (!o.show.empty() && (o.turntable || !o.cmds.empty() || !o.attach.empty() || g.machine))
		*error = "--show reads a file: it goes with no machine, line, --cmd or --turntable";
	else
		return true;
	return false;
}

bool vtcon_parse_options(int argc, const char *const *argv, vtcon_options *o, std::string *error)
{
	given_options g;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		std::string name = arg;
		const char *value = nullptr;
		size_t eq = arg.find('=');
		if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
			name = arg.substr(0, eq);
			value = argv[i] + eq + 1;
		}
		if (name == "--help") {
			o->help = true;
			return true;
		}
		if (!takes_value(name) && !is_flag(name)) {
			*error = arg.rfind("-", 0) == 0 ? "unknown option " + arg
							: "unexpected argument '" + arg + "'";
			return false;
		}
		if (is_flag(name) && value) {
			*error = name + " takes no value";
			return false;
		}
		if (takes_value(name) && !value) {
			if (i + 1 >= argc) {
				*error = name + " needs a value";
				return false;
			}
			value = argv[++i];
		}
		if (!take_option(name, value, o, &g, error))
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
