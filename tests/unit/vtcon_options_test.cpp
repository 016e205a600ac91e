// vtcon's command line: what it accepts, what it refuses and why
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tools/vtcon/vtcon_options.h"

namespace fs = std::filesystem;

static bool parse(std::vector<const char *> args, vtcon_options *o, std::string *error)
{
	args.insert(args.begin(), "vtcon");
	return vtcon_parse_options((int)args.size(), args.data(), o, error);
}

TEST(VtconOptions, DefaultsStartQemuWithTheBuiltKernel)
{
	vtcon_options o;
	std::string error;
	ASSERT_TRUE(parse({}, &o, &error)) << error;
	EXPECT_TRUE(o.kernel.empty()) << o.kernel;
	// beside the program, wherever it is started from
	fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
	EXPECT_EQ(o.board, "virt");
	EXPECT_EQ(fs::path(vtcon_default_kernel(o)), here / "kernel.elf");
	vtcon_options pi = o;
	pi.board = "raspi3b";
	EXPECT_EQ(fs::path(vtcon_default_kernel(pi)), here / "raspi3b" / "kernel.elf");
	pi.load = "k.elf";
	EXPECT_EQ(fs::path(vtcon_default_kernel(pi)), here / "raspi3b" / "loader8.img") << "the loader boots first";
	EXPECT_EQ(o.el, 1);
	EXPECT_EQ(o.smp, 1);
	EXPECT_TRUE(o.attach.empty());
	EXPECT_EQ(o.frames_dir, "frames");
	EXPECT_EQ(o.preview, VTCON_PREVIEW_AUTO);
	EXPECT_FALSE(o.keep_ppm);
	EXPECT_GT(o.timeout_s, 0);
	EXPECT_FALSE(o.turntable);
}

TEST(VtconOptions, ValuesBothSeparateAndAfterEquals)
{
	vtcon_options o;
	std::string error;
	ASSERT_TRUE(parse({ "--kernel", "k.elf", "--el=3", "--smp", "4", "--qemu-arg", "-d", "--qemu-arg=int",
			    "--frames", "out/f", "--ppm", "--no-preview", "--timeout", "2.5" },
			  &o, &error))
		<< error;
	EXPECT_EQ(o.kernel, "k.elf");
	EXPECT_EQ(o.el, 3);
	EXPECT_EQ(o.smp, 4);
	// an argument for QEMU that looks like an option is still a value
	EXPECT_EQ(o.qemu_args, (std::vector<std::string>{ "-d", "int" }));
	EXPECT_EQ(o.frames_dir, "out/f");
	EXPECT_TRUE(o.keep_ppm);
	EXPECT_EQ(o.preview, VTCON_PREVIEW_NONE);
	EXPECT_DOUBLE_EQ(o.timeout_s, 2.5);
}

// the board's image on another of its QEMU models, as the usage lists them
TEST(VtconOptions, MachineIsOneOfTheBoardsModels)
{
	vtcon_options o;
	std::string error;
	ASSERT_TRUE(parse({ "--board", "raspi3b", "--machine", "raspi3ap" }, &o, &error)) << error;
	EXPECT_EQ(o.machine, "raspi3ap");
	ASSERT_TRUE(parse({ "--machine=raspi3b", "--board", "raspi3b" }, &o, &error)) << error;
	EXPECT_EQ(o.machine, "raspi3b") << "its own, named";
	EXPECT_NE(vtcon_usage().find("raspi3b or raspi3ap for raspi3b"), std::string::npos) << vtcon_usage();
}

TEST(VtconOptions, CommandsKeepTheirOrderSpacesAndEmptyLines)
{
	vtcon_options o;
	std::string error;
	ASSERT_TRUE(parse({ "--cmd", "gpu cube 30", "--cmd", "", "--cmd=gpu  ppm" }, &o, &error)) << error;
	EXPECT_EQ(o.cmds, (std::vector<std::string>{ "gpu cube 30", "", "gpu  ppm" }));
}

TEST(VtconOptions, AttachToASocketOrADevice)
{
	vtcon_options o;
	std::string error, path;
	ASSERT_TRUE(parse({ "--attach", "unix:/tmp/s" }, &o, &error)) << error;
	EXPECT_TRUE(vtcon_attach_is_unix(o.attach, &path));
	EXPECT_EQ(path, "/tmp/s");

	vtcon_options d;
	ASSERT_TRUE(parse({ "--attach", "/dev/ttyUSB0", "--baud", "921600" }, &d, &error)) << error;
	EXPECT_FALSE(vtcon_attach_is_unix(d.attach));
	EXPECT_EQ(d.baud, 921600);

	// a real Pi on a USB serial adapter, at the speed its kernel is built
	// for: 115200 unless make's BAUD said another its clock can make
	vtcon_options p;
	ASSERT_TRUE(parse({ "--attach", "/dev/ttyUSB0", "--board", "raspi3b" }, &p, &error)) << error;
	EXPECT_EQ(p.board, "raspi3b");
	EXPECT_EQ(p.baud, 115200);
	for (const char *board : { "raspi3b", "raspi4b" })
		for (const char *baud : { "9600", "921600", "1000000", "3000000" }) {
			vtcon_options f;
			EXPECT_TRUE(parse({ "--attach", "/dev/ttyUSB0", "--board", board, "--baud", baud }, &f, &error))
				<< board << " at " << baud << ": " << error;
			EXPECT_EQ(f.baud, atoi(baud));
		}
}

// attached, --kernel names the image the board runs, which tells a fault
// the line reports; without it the image sent by --load, or the board's
// own beside vtcon
TEST(VtconOptions, AttachedBoardsFaultsAreToldByTheImageItRuns)
{
	const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
	const struct {
		std::vector<const char *> args;
		fs::path kernel;
	} cases[] = {
		{ { "--attach", "/dev/ttyUSB0", "--board", "raspi3b", "--kernel", "k.elf" }, "k.elf" },
		{ { "--attach", "/dev/ttyUSB0", "--board", "raspi3b", "--load", "new.elf" }, "new.elf" },
		{ { "--attach", "unix:/tmp/s", "--board", "raspi4b" }, here / "raspi4b" / "kernel.elf" },
		{ { "--attach", "unix:/tmp/s" }, here / "kernel.elf" },
	};
	for (const auto &k : cases) {
		vtcon_options o;
		std::string error;
		ASSERT_TRUE(parse(k.args, &o, &error)) << error;
		EXPECT_EQ(fs::path(vtcon_attached_kernel(o)), k.kernel) << testing::PrintToString(k.args);
	}
}

TEST(VtconOptions, TurntableAngles)
{
	struct angle_case {
		const char *range;
		size_t count;
		int first, last;
	};
	const angle_case cases[] = {
		{ "0:350:10", 36, 0, 350 },
		{ "0:0:1", 1, 0, 0 },
		{ "10:35:10", 3, 10, 30 },   // TO itself only when a step lands on it
		{ "90:100:45", 1, 90, 90 },
	};
	for (const angle_case &c : cases) {
		vtcon_options o;
		std::string error;
		ASSERT_TRUE(parse({ "--turntable", c.range, "--out", "t.gif" }, &o, &error)) << c.range << ": " << error;
		std::vector<int> got = vtcon_turntable_angles(o);
		ASSERT_EQ(got.size(), c.count) << c.range;
		EXPECT_EQ(got.front(), c.first) << c.range;
		EXPECT_EQ(got.back(), c.last) << c.range;
	}
}

TEST(VtconOptions, FramesComeFromTheScreenWhenVtconRunsQemu)
{
	const struct {
		std::vector<const char *> args;
		bool screen;
	} cases[] = {
		{ { "--turntable", "0:90:30", "--out", "t.gif" }, true },
		{ { "--turntable", "0:90:30", "--out", "t.gif", "--via", "serial" }, false },
		{ { "--turntable", "0:90:30", "--out", "t.gif", "--attach", "unix:/tmp/s" }, false },
		{ { "--cmd", "gpu cube 30", "--grab" }, true },
		{ { "--cmd", "gpu ppm", "--display", "gtk" }, false },
	};
	for (const auto &k : cases) {
		vtcon_options o;
		std::string error;
		ASSERT_TRUE(parse(k.args, &o, &error)) << error;
		EXPECT_EQ(vtcon_frames_from_screen(o), k.screen) << testing::PrintToString(k.args);
	}
}

TEST(VtconOptions, ShowTakesAFileAndAnOutput)
{
	vtcon_options o;
	std::string error;
	ASSERT_TRUE(parse({ "--show", "f.ppm", "--out", "f.png", "--no-preview" }, &o, &error)) << error;
	EXPECT_EQ(o.show, "f.ppm");
	EXPECT_EQ(o.out, "f.png");
	EXPECT_FALSE(o.turntable);
}

TEST(VtconOptions, HelpWinsOverAnythingAfterIt)
{
	vtcon_options o;
	std::string error;
	ASSERT_TRUE(parse({ "--help", "--el", "9", "--nonsense" }, &o, &error));
	EXPECT_TRUE(o.help);
	vtcon_options h;
	ASSERT_TRUE(parse({ "-h" }, &h, &error));
	EXPECT_TRUE(h.help);
	EXPECT_NE(vtcon_usage().find("--turntable"), std::string::npos);
}

// one table gives the parse and the usage: the parser knows each option
// as taking a value or none, as the usage shows it, and the usage names
// no option that the parser does not know
TEST(VtconOptions, TheTableGivesTheParseAndTheUsage)
{
	const std::string usage = vtcon_usage();
	for (const vtcon_option_name &n : vtcon_option_names()) {
		const std::string opt = std::string("--") + n.name;
		EXPECT_TRUE(std::regex_search(usage, std::regex(opt + "[ ,\\]\n]"))) << opt << " is not in the usage";
		vtcon_options o;
		std::string error, wrong = n.value ? opt : opt + "=1";
		EXPECT_FALSE(parse({ wrong.c_str() }, &o, &error)) << wrong;
		EXPECT_EQ(error, opt + (n.value ? " needs a value" : " takes no value"));
	}
	const std::regex named("--[a-z][a-z-]*");
	for (auto m = std::sregex_iterator(usage.begin(), usage.end(), named); m != std::sregex_iterator(); ++m) {
		vtcon_options o;
		std::string error, given = m->str() + "=x";
		parse({ given.c_str() }, &o, &error);
		EXPECT_EQ(error.find("unknown option"), std::string::npos) << given << ": " << error;
	}
}

TEST(VtconOptions, RefusedWithAReasonNamingTheOption)
{
	struct refused {
		std::vector<const char *> args;
		const char *reason;   // part of the message
	};
	const refused cases[] = {
		{ { "--el", "0" }, "--el" },
		{ { "--el", "4" }, "--el" },
		{ { "--el", "1x" }, "--el" },
		{ { "--smp", "0" }, "--smp" },
		{ { "--smp", "" }, "--smp" },
		{ { "--timeout", "0" }, "--timeout" },
		{ { "--timeout", "-3" }, "--timeout" },
		{ { "--timeout", "ten" }, "--timeout" },
		{ { "--kernel" }, "needs a value" },
		{ { "--cmd" }, "needs a value" },
		{ { "--ppm=yes" }, "takes no value" },
		{ { "--bogus" }, "unknown option --bogus" },
		{ { "build/kernel.elf" }, "unexpected argument" },
		{ { "--attach", "" }, "--attach" },
		{ { "--attach", "unix:" }, "--attach" },
		{ { "--attach", "/dev/ttyS0", "--baud", "0" }, "--baud" },
		{ { "--baud", "115200" }, "serial device" },
		{ { "--attach", "unix:/tmp/s", "--baud", "115200" }, "serial device" },
		{ { "--attach", "unix:/tmp/s", "--el", "2" }, "--attach" },
		{ { "--attach", "/dev/ttyS0", "--qemu-arg", "-S" }, "--attach" },
		{ { "--turntable", "0:350:10" }, "--out" },
		{ { "--out", "t.gif" }, "--turntable" },
		{ { "--show", "" }, "--show" },
		{ { "--show", "f.ppm", "--cmd", "help" }, "--show" },
		{ { "--show", "f.ppm", "--attach", "unix:/tmp/s" }, "--show" },
		{ { "--show", "f.ppm", "--kernel", "k.elf" }, "--show" },
		{ { "--turntable", "0:350:10", "--out", "t.gif", "--cmd", "help" }, "--cmd" },
		{ { "--turntable", "0:350", "--out", "t.gif" }, "--turntable: bad value '0:350': wants FROM:TO:STEP" },
		{ { "--turntable", "0:350:0", "--out", "t.gif" }, "STEP must be 1 or more" },
		{ { "--turntable", "350:0:10", "--out", "t.gif" }, "FROM (350) is past TO (0)" },
		{ { "--turntable", "-10:10:5", "--out", "t.gif" }, "angles of 0 degrees and up" },
		{ { "--turntable", "0:10:5:1", "--out", "t.gif" }, "wants FROM:TO:STEP" },
		{ { "--turntable", "a:b:c", "--out", "t.gif" }, "wants FROM:TO:STEP" },
		{ { "--turntable", "0:1000000:1", "--out", "t.gif" }, "1000001 frames; at most 720" },
		{ { "--el", "4" }, "1, 2 or 3" },
		{ { "-x" }, "unknown option -x" },
		{ { "--frames", "" }, "--frames" },
		{ { "--board", "rpi3" }, "--board: bad value 'rpi3': virt, raspi3b or raspi4b" },
		{ { "--board", "raspi3b", "--el", "2" }, "--el and --smp are the virt board's" },
		{ { "--board", "raspi3b", "--smp", "4" }, "--el and --smp are the virt board's" },
		{ { "--board", "raspi3b", "--machine", "raspi4b" },
		  "--machine: the raspi3b image runs on QEMU's raspi3b or raspi3ap, not on raspi4b" },
		{ { "--machine", "raspi3ap" }, "--machine: the virt image runs on QEMU's virt, not on raspi3ap" },
		{ { "--machine", "" }, "--machine" },
		{ { "--board", "raspi3b", "--machine", "raspi3ap", "--attach", "unix:/tmp/s" }, "--attach" },
		// a speed the port offers but the Pi's 48 MHz UART clock cannot make
		{ { "--board", "raspi3b", "--attach", "/dev/ttyUSB0", "--baud", "4000000" },
		  "--baud 4000000: no raspi3b kernel can be built for it: at 48000000 Hz the PL011 cannot make 4000000 baud: "
		  "its divisor would be 0.75, outside 1 to 65535; the nearest standard speeds it makes: 3000000, 2500000" },
		{ { "--print-qemu", "" }, "--print-qemu" },
		{ { "--load", "k.elf" }, "--load: the virt board has no serial loader" },
		{ { "--board", "raspi3b", "--load", "" }, "--load" },
		{ { "--uboot", "--attach", "unix:/tmp/s" }, "--uboot sends the --load image to U-Boot" },
		{ { "--uboot", "--load", "Image" },
		  "--uboot sends the --load image to U-Boot on the line --attach reaches" },
		{ { "--print-qemu", "/tmp/d", "--cmd", "help" }, "--print-qemu only prints" },
		{ { "--print-qemu", "/tmp/d", "--attach", "unix:/tmp/s" }, "--print-qemu only prints" },
	};
	for (const refused &c : cases) {
		vtcon_options o;
		std::string error;
		std::string shown;
		for (const char *a : c.args)
			shown += std::string(" '") + a + "'";
		EXPECT_FALSE(parse(c.args, &o, &error)) << shown;
		EXPECT_NE(error.find(c.reason), std::string::npos) << shown << " gave: " << error;
	}
}
