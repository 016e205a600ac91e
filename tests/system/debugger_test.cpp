// make debug as a student uses it: gdb on the real image, stopped at a
// breakpoint reached by typing at the console, with source lines, the
// extension's printers and commands, and Ctrl-C while the kernel runs,
// which must stop the target and leave QEMU and gdb connected; a fault,
// planted from the console, stopping gdb at its vector by itself with the
// fault's report, and a session without one never stopping there. gdb
// runs a command file in batch mode; the test types at the console socket.
// and make debug on a terminal of the test's own, typed at, its Ctrl-C
// reaching gdb alone: make ends as cleanly as gdb does.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "debug_session.h"
#include "host/console.h"
#include "host/serial.h"
#include "listening_port.h"
#include "pty_run.h"
#include "tests/common/depth_picture.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/plant_source.h"
#include "tests/common/run_program.h"
#include "tests/target/plant_fault.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

static const std::string TRIGGER(CONSOLE_FRAME_TRIGGER);
static const size_t RASTER = CONSOLE_FRAME_RASTER;

struct Debugger : testing::Test {
	temp_dir tmp{ "vt-debugger" };
	fs::path dir = tmp.path;
};

// the numbers on the lines after "  NAME |": a matrix as the printer shows it
static std::vector<std::vector<double>> printed_matrix(const std::string &text, const std::string &name)
{
	std::vector<std::vector<double>> rows;
	size_t at = text.find("  " + name + " ");
	std::istringstream in(at == std::string::npos ? "" : text.substr(at));
	std::string line;
	while (rows.size() < 4 && std::getline(in, line)) {
		size_t bar = line.find('|');
		std::istringstream cells(line.substr(bar + 1));
		std::vector<double> row(4);
		for (double &v : row)
			cells >> v;
		rows.push_back(row);
	}
	return rows;
}

static void expect_image(const fs::path &png, const std::string &raster)
{
	vtcon_image img;
	ASSERT_TRUE(vtcon_test_read_png(png.string(), &img)) << png;
	EXPECT_EQ(img.width, 400);
	EXPECT_TRUE(std::string(img.rgb.begin(), img.rgb.end()) == raster) << png << " is not the frame";
}

TEST_F(Debugger, StopsOnTheConsolesCommandShowsTheKernelAndSurvivesCtrlC)
{
	std::ofstream(dir / "cmds.gdb") << "break ossel_nesk_dump_ppm\n"
					   "continue\n"
					   "info source\n"
					   "list ossel_nesk_dump_ppm\n"
					   "vt-agents\n"
					   "print vt_agents[4]\n"
					   "print gpu_ctx\n"
					   "print cube[0]\n"
					   "vt-frame\n"
					   "vt-frame " +
						   (dir / "asked.png").string() +
						   "\n"
						   "delete\n"
						   "echo ==running\\n\n"
						   "continue\n"
						   "echo ==interrupted\\n\n"
						   "print $pc\n";
	debug_session d;
	// a port of the test's own: suites side by side never meet
	ASSERT_TRUE(d.start(dir, { "GDB_ARGS=-batch -x " + (dir / "cmds.gdb").string(),
				   "GDB_PORT=" + std::to_string(free_port()) }));
	std::string sock = d.wait_for(std::regex("--attach unix:(\\S+)"), 10s);
	ASSERT_FALSE(sock.empty()) << d.said();

	serial_session line;
	std::string error;
	ASSERT_TRUE(serial_connect_unix(line, sock, 5000, &error)) << error;
	// the banner may have come before the line was connected: each reply
	// is awaited by its own first words
	ASSERT_TRUE(serial_send(line, "agents\r"));
	ASSERT_TRUE(serial_read_until_quiet(line, "agent crew:\r\n", STEP_MS, ANSWER_MAX).ok()) << d.said();
	serial_read crew = serial_read_until_quiet(line, PROMPT, STEP_MS, ANSWER_MAX);
	ASSERT_TRUE(crew.ok());
	ASSERT_TRUE(serial_send(line, "gpu cube 30\r"));
	ASSERT_TRUE(serial_read_until_quiet(line, "gpu: rendered", STEP_MS, ANSWER_MAX).ok());
	ASSERT_TRUE(serial_read_until_quiet(line, PROMPT, STEP_MS, ANSWER_MAX).ok());
	ASSERT_TRUE(serial_send(line, "gpu ppm\r"));
	// gdb looks at everything at the breakpoint, then lets the dump run
	serial_read dump = serial_read_until_quiet(line, TRIGGER, STEP_MS, ANSWER_MAX);
	ASSERT_TRUE(dump.ok()) << d.said();
	serial_read frame = serial_read_until_quiet(line, "\n" + PROMPT, STEP_MS, ANSWER_MAX);
	ASSERT_TRUE(frame.ok()) << d.said();
	ASSERT_GE(frame.bytes.size(), RASTER + 1 + PROMPT.size());
	std::string raster = frame.bytes.substr(frame.bytes.size() - PROMPT.size() - 1 - RASTER, RASTER);

	ASSERT_FALSE(d.wait_for(std::regex("==running"), 10s).empty()) << d.said();
	kill(-d.pid, SIGINT);   // the terminal's Ctrl-C
	ASSERT_TRUE(d.ended(20s)) << d.said();
	EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status << "\n" << d.said();
	std::string said = d.said();

	// source lines
	EXPECT_NE(said.find("Breakpoint 1, ossel_nesk_dump_ppm () at ossel_demo/export.cpp:"), std::string::npos) << said;
	EXPECT_NE(said.find("Located in " VT_SOURCE_DIR "/ossel_demo/export.cpp"), std::string::npos) << said;
	EXPECT_NE(said.find("extern \"C\" void ossel_nesk_dump_ppm(void)"), std::string::npos) << said;

	// the crew as the shell lists it, from memory
	std::string listing = std::regex_replace(crew.bytes, std::regex("\r\n"), "\n");
	std::string lines = listing.substr(0, listing.size() - PROMPT.size());
	EXPECT_NE(said.find("agent crew: 10 of 16 slots\n" + lines), std::string::npos) << said << "\nwanted\n"
											<< lines;
	std::istringstream crew_lines(lines);
	std::string agent;
	for (int i = 0; i < 5; i++)
		std::getline(crew_lines, agent);
	EXPECT_NE(said.find(" = " + agent.substr(2) + "\n"), std::string::npos) << agent;

	// matrices in reading order: the model turns 30 degrees about y, so
	// sin sits at row 0, column 2 and -sin at row 2, column 0; the
	// projection's last row is (0, 0, -1, 0)
	auto model = printed_matrix(said, "model");
	ASSERT_EQ(model.size(), 4u) << said;
	const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
	const double want_model[3][4] = { { c, 0, s, 0 }, { 0, 1, 0, 0 }, { -s, 0, c, 0 } };
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 4; k++)
			EXPECT_NEAR(model[r][k], want_model[r][k], 1e-3) << "model row " << r << " column " << k;
	auto proj = printed_matrix(said, "proj");
	ASSERT_EQ(proj.size(), 4u);
	EXPECT_EQ(proj[3], (std::vector<double>{ 0, 0, -1, 0 }));
	EXPECT_TRUE(std::regex_search(said, std::regex(" = \\(-?[0-9.]+, -?[0-9.]+, -?[0-9.]+\\) #[0-9a-f]{6}\n")))
		<< said;

	// the colour buffer at the breakpoint is the frame the dump then sent
	expect_image(dir / "frames" / "frame-0001.png", raster);
	expect_image(dir / "asked.png", raster);

	// Ctrl-C stopped the target; gdb and QEMU were still there to answer
	size_t interrupted = said.find("==interrupted");
	ASSERT_NE(interrupted, std::string::npos) << said;
	EXPECT_NE(said.find("received signal SIGINT"), std::string::npos) << said;
	EXPECT_TRUE(std::regex_search(said.substr(interrupted), std::regex("\\$[0-9]+ = .*0x4008[0-9a-f]{4}"))) << said;
	EXPECT_EQ(said.find("Remote communication error"), std::string::npos) << said;

	// gdb's end ended QEMU and took the console socket away
	EXPECT_EQ(serial_read_until(line, "never", 10000).status, SERIAL_CLOSED);
	EXPECT_FALSE(fs::exists(sock)) << sock;
}

// sessions started side by side, on the default ports: each its own port
// and console socket, and each takes only its own away
TEST_F(Debugger, SessionsSideBySideHaveAPortAndASocketEach)
{
	// a gdb that waits for the test to let it go
	std::ofstream(dir / "gdb") << "#!/bin/sh\nwhile [ ! -e " << (dir / "go").string() << " ]; do sleep 0.05; done\n";
	fs::permissions(dir / "gdb", fs::perms::owner_all);
	debug_session a, b;
	fs::create_directories(dir / "a");
	fs::create_directories(dir / "b");
	ASSERT_TRUE(a.start(dir / "a", { "GDB=" + (dir / "gdb").string() }));
	ASSERT_TRUE(b.start(dir / "b", { "GDB=" + (dir / "gdb").string() }));
	std::regex named("stub on port ([0-9]+);[^\n]*\n *\\S+ --attach unix:(\\S+)");
	std::string sa = a.wait_for(named, 20s), sb = b.wait_for(named, 20s);
	ASSERT_FALSE(sa.empty()) << a.said();
	ASSERT_FALSE(sb.empty()) << b.said();
	std::smatch ma, mb;
	std::string said_a = a.said(), said_b = b.said();
	ASSERT_TRUE(std::regex_search(said_a, ma, named));
	ASSERT_TRUE(std::regex_search(said_b, mb, named));
	EXPECT_NE(ma[1], mb[1]) << "one port for two sessions";
	EXPECT_NE(ma[2], mb[2]) << "one socket for two sessions";
	EXPECT_TRUE(fs::exists(ma[2].str()) && fs::exists(mb[2].str()));
	std::ofstream(dir / "go") << "";
	ASSERT_TRUE(a.ended(20s) && b.ended(20s));
	EXPECT_FALSE(fs::exists(ma[2].str()));
	EXPECT_FALSE(fs::exists(mb[2].str()));
}

TEST_F(Debugger, QemuThatCannotStartEndsTheSessionAtOnceWithItsOwnWords)
{
	listening_port taken;
	ASSERT_GT(taken.port, 0);
	const struct {
		std::vector<std::string> env;
		std::string words;
	} cases[] = {
		{ { "QEMU_ARGS=-no-such-option" }, "-no-such-option: invalid option" },
		{ { "GDB_PORT=" + std::to_string(taken.port) }, "port " + std::to_string(taken.port) + " is in use" },
		{ { "EL=5" }, "--el: bad value '5': 1, 2 or 3" },
	};
	for (const auto &k : cases) {
		debug_session d;
		std::vector<std::string> env = k.env;
		env.push_back("GDB=/no/such/gdb");   // never reached
		ASSERT_TRUE(d.start(dir, env));
		ASSERT_TRUE(d.ended(10s)) << k.words;
		EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) != 0) << k.words;
		std::string said = d.said();
		EXPECT_NE(said.find(k.words), std::string::npos) << said;
		EXPECT_EQ(said.find("/no/such/gdb"), std::string::npos) << said;
	}
}

// a fault planted from the console, on each board and at each level it
// lands at: gdb stops at its vector by itself, nobody asking, says which
// exception came and prints the fault's report, and vt-fault prints it
// again from the registers
TEST_F(Debugger, APlantedFaultStopsGdbAtItsVectorWithTheReport)
{
	const struct {
		debug_target target;
		char byte;
		std::string function;
		bool has_address;
		int to_el;
	} cases[] = {
		{ { "virt", "1" }, PLANT_STORE_OUTSIDE_RAM, "plant_store_outside_ram", true, 1 },
		{ { "virt", "2" }, PLANT_UNDEFINED_INSTRUCTION, "plant_undefined_instruction", false, 1 },
		{ { "virt", "3" }, PLANT_STORE_OUTSIDE_RAM, "plant_store_outside_ram", true, 3 },
		{ { "raspi3b", "" }, PLANT_STORE_OUTSIDE_RAM, "plant_store_outside_ram", true, 3 },
	};
	std::ofstream(dir / "cmds.gdb") << "continue\n"
					   "echo ==stopped\\n\n"
					   "print/x $pc\n"
					   "vt-fault\n";
	for (const auto &k : cases) {
		std::string what = k.target.name() + ", " + k.function;
		SCOPED_TRACE(what);
		test_step("make debug on " + what);
		const plant_function body = plant_function_named(k.function);
		ASSERT_LT(body.first, body.last) << k.function << " is not in " << PLANT_SOURCE;
		debug_session d;
		std::string sock = start_batch(d, dir, k.target, "kernel_plant.elf");
		ASSERT_FALSE(sock.empty()) << d.said();
		std::string base = d.wait_for(std::regex("vt-fault: a fault stops gdb at its exception vector, in the "
							 "table at (0x[0-9a-f]+) \\("),
					      20s);
		ASSERT_FALSE(base.empty()) << d.said();

		serial_session line;
		std::string error;
		ASSERT_TRUE(serial_connect_unix(line, sock, 5000, &error)) << error;
		ASSERT_TRUE(answered(line, "about")) << d.said();
		auto sent = std::chrono::steady_clock::now();
		ASSERT_TRUE(serial_send(line, std::string(1, k.byte)));
		std::string took =
			d.wait_for(std::regex("vt-fault: CPU 0 took a (.*)\n"), std::chrono::milliseconds(STEP_MS));
		ASSERT_FALSE(took.empty()) << d.said();
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
		printf("[ STOPPED  ] %lld ms after the byte\n", (long long)ms.count());
		ASSERT_TRUE(d.ended(std::chrono::milliseconds(STEP_MS))) << d.said();
		EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status << "\n" << d.said();
		std::string said = d.said();

		// by itself, at the synchronous entry for the current level
		uint64_t vector = std::stoull(base, nullptr, 16) + 0x200;
		char at[32];
		snprintf(at, sizeof at, "%#llx", (unsigned long long)vector);
		EXPECT_TRUE(took.starts_with("synchronous exception to EL" + std::to_string(k.to_el) +
					     ", from the current EL with SP_ELx: the vector at " + at))
			<< took;
		EXPECT_EQ(said.find("received signal"), std::string::npos) << said;
		size_t stopped = said.find("==stopped\n");
		ASSERT_NE(stopped, std::string::npos) << said;
		EXPECT_NE(said.find(" = " + std::string(at) + "\n", stopped), std::string::npos) << said;

		// the report, at the stop and again from vt-fault: the function
		// and a line of its body, and the address where nothing is
		std::smatch m;
		std::string report = said.substr(0, stopped);
		report = report.substr(report.find("vtcon: the kernel took a fault"));
		ASSERT_TRUE(std::regex_search(report, m,
					      std::regex("\n  at 0x[0-9a-f]+  " + k.function + "\\+?[0-9a-fx]*  " +
							 PLANT_SOURCE +
							 ":"
							 "([0-9]+)\n")))
			<< report;
		int at_line = std::stoi(m[1]);
		EXPECT_TRUE(body.first < at_line && at_line < body.last)
			<< at_line << " is not in " << body.first + 1 << "-" << body.last;
		static_assert(PLANT_NOTHING_AT == 0xc0000000ul);
		if (k.has_address)
			EXPECT_NE(report.find("  address 0xc0000000: "), std::string::npos) << report;
		// the caller, from x29 and x30 and the stack read from the target
		EXPECT_TRUE(std::regex_search(report, std::regex("\n    #1 0x[0-9a-f]+  __wrap_uart_getc\\+"))) << report;
		EXPECT_NE(said.find(report, stopped), std::string::npos) << "vt-fault told another report:\n" << said;
	}
}

// a session that takes no fault never stops at a vector, the boot's drop
// from EL2 included, though the stops are there; Ctrl-C stops it, and
// vt-fault then says no exception is held, at the level the kernel runs
// at; vt-frame and vt-depth find vtcon for a Pi's image too, vt-depth's
// picture the host build's depths
TEST_F(Debugger, ASessionWithoutAFaultNeverStopsAtAVector)
{
	const struct {
		debug_target target;
		int runs_at;
	} cases[] = {
		{ { "virt", "1" }, 1 },
		{ { "virt", "2" }, 1 },
		{ { "virt", "3" }, 3 },
		{ { "raspi3b", "" }, 3 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.target.name());
		test_step("make debug on " + k.target.name() + ", no fault");
		fs::path png = dir / (k.target.board + k.target.el + ".png");
		fs::path depth = dir / (k.target.board + k.target.el + "-depth.png");
		std::ofstream(dir / "cmds.gdb") << "echo ==running\\n\n"
						   "continue\n"
						   "echo ==interrupted\\n\n"
						   "vt-fault\n"
						   "vt-frame " +
							   png.string() + "\nvt-depth " + depth.string() + "\n";
		debug_session d;
		std::string sock = start_batch(d, dir, k.target, "kernel.elf");
		ASSERT_FALSE(sock.empty()) << d.said();
		ASSERT_FALSE(d.wait_for(std::regex("==running"), 20s).empty()) << d.said();

		serial_session line;
		std::string error;
		ASSERT_TRUE(serial_connect_unix(line, sock, 5000, &error)) << error;
		for (const char *command : { "about", "agents", "gpu cube 30" })
			ASSERT_TRUE(answered(line, command)) << command << "\n" << d.said();
		kill(-d.pid, SIGINT);   // the terminal's Ctrl-C
		ASSERT_TRUE(d.ended(std::chrono::milliseconds(STEP_MS))) << d.said();
		EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status << "\n" << d.said();
		std::string said = d.said();

		EXPECT_NE(said.find("vt-fault: a fault stops gdb at its exception vector, in the table at 0x"),
			  std::string::npos)
			<< said;
		EXPECT_EQ(said.find("vt-fault: CPU "), std::string::npos) << said;
		size_t interrupted = said.find("==interrupted");
		ASSERT_NE(interrupted, std::string::npos) << said;
		EXPECT_NE(said.find("received signal SIGINT"), std::string::npos) << said;
		EXPECT_NE(said.find(", at no exception vector, and ESR_EL" + std::to_string(k.runs_at) +
					    " holds no exception\n",
				    interrupted),
			  std::string::npos)
			<< said;
		vtcon_image img;
		EXPECT_TRUE(vtcon_test_read_png(png.string(), &img) && img.width == 400) << png << "\n" << said;
		expect_depth_image(depth, host_depth_greys(30));
	}
}

// vt-depth at a breakpoint inside a render shows the depths written so
// far: stopped before the fifth triangle of gpu cube 30, the first four's
// depths; then, run on, the whole frame of another angle
TEST_F(Debugger, VtDepthShowsTheDepthsAsTheyStand)
{
	std::ofstream(dir / "cmds.gdb") << "break ossel_draw_tri\n"
					   "ignore 1 4\n"
					   "echo ==armed\\n\n"
					   "continue\n"
					   "vt-depth part.png\n"
					   "delete\n"
					   "echo ==running\\n\n"
					   "continue\n"
					   "vt-depth\n";
	debug_session d;
	std::string sock = start_batch(d, dir, { "virt", "1" }, "kernel.elf");
	ASSERT_FALSE(sock.empty()) << d.said();
	ASSERT_FALSE(d.wait_for(std::regex("==armed"), 20s).empty()) << d.said();
	serial_session line;
	std::string error;
	ASSERT_TRUE(serial_connect_unix(line, sock, 5000, &error)) << error;
	// held at the breakpoint, then let go: the render's answer comes late
	ASSERT_TRUE(answered(line, "gpu cube 30")) << d.said();
	ASSERT_FALSE(d.wait_for(std::regex("==running"), 20s).empty()) << d.said();
	ASSERT_TRUE(answered(line, "gpu cube 135")) << d.said();
	kill(-d.pid, SIGINT);   // the terminal's Ctrl-C
	ASSERT_TRUE(d.ended(std::chrono::milliseconds(STEP_MS))) << d.said();
	EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status << "\n" << d.said();

	const std::vector<uint8_t> part = host_depth_greys(30, 4);
	ASSERT_NE(part, host_depth_greys(30)) << "four triangles draw the whole frame: no test of the depths so far";
	expect_depth_image(dir / "part.png", part);
	expect_depth_image(dir / "frames" / "frame-0001.png", host_depth_greys(135));
}

// an image without gpu_depth, or whose gpu_depth is not FRAME_W x FRAME_H
// floats, is refused by its reason, with no file written
TEST_F(Debugger, VtDepthRefusesAnImageWithoutTheFramesDepthBuffer)
{
	const struct {
		std::string elf, why;
	} cases[] = {
		{ std::string(VT_IMAGES_DIR) + "/raspi3b/loader.elf", "vt-depth: the image has no gpu_depth to read" },
		{ DEPTH_SIZE_FIXTURE, "vt-depth: gpu_depth holds 60 bytes, not 4x4x4" },
	};
	for (const auto &k : cases) {
		const std::string vtcon = std::string("VTCON=") + VTCON_EXE,
				  extension = VT_SOURCE_DIR "/tools/gdb/vantrope.py";
		program_run r = run_program(
			"/usr/bin/env",
			{ vtcon, "gdb-multiarch", "-batch", "-nx", "-x", extension, "-ex", "vt-depth d.png", k.elf },
			dir);
		EXPECT_NE(r.err.find(k.why), std::string::npos) << k.elf << "\n" << r.out << r.err;
		EXPECT_FALSE(fs::exists(dir / "d.png")) << k.elf;
	}
}

// make debug with args, with make and a gdb of its own environment's: no
// make of the test's own run, no debuginfod's question
static std::vector<std::string> make_debug(const std::vector<std::string> &args)
{
	std::vector<std::string> argv = { "/usr/bin/env",
					  "-u",
					  "MAKEFLAGS",
					  "-u",
					  "MAKELEVEL",
					  "-u",
					  "MFLAGS",
					  "-u",
					  "TMUX",
					  "-u",
					  "DEBUGINFOD_URLS",
					  "make",
					  "--no-print-directory",
					  "-C",
					  VT_SOURCE_DIR,
					  "debug",
					  "GDB_PORT=" + std::to_string(free_port()) };
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

// make debug on a terminal of the test's own, a pty, as a person runs it
// from a shell: make its session's leader
static bool start_make_debug(pty_run &p, const fs::path &dir, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = make_debug(args);
	return pty_start(p, std::vector<std::string>(argv.begin() + 1, argv.end()), dir, false, "/usr/bin/env");
}

// the images and vtcon as the test tree has them (-o: nothing to build),
// from vtcon's folder, so that the sanitized tree runs its own; gdb runs
// the case's commands and waits at its prompt
static std::vector<std::string> built_session(const fs::path &dir)
{
	std::ofstream(dir / "cmds.gdb") << "set confirm off\n"
					   "set pagination off\n"
					   "echo ==ready\\n\n";
	return { "-o",
		 "kernel",
		 "-o",
		 "vtcon",
		 "BUILD=" + fs::path(VTCON_EXE).parent_path().string(),
		 "GDB_ARGS=-x " + (dir / "cmds.gdb").string() };
}

// the terminal's Ctrl-C: SIGINT to its foreground process group
static void terminal_ctrl_c(const pty_run &p)
{
	kill(-tcgetpgrp(p.master), SIGINT);
}

// Ctrl-C in gdb stops the kernel, and once gdb quits make ends with 0,
// without its interrupt line; a Ctrl-C while make builds still ends make
TEST_F(Debugger, MakeDebugOnATerminalEndsAsCleanlyAsGdbAfterCtrlC)
{
	{
		SCOPED_TRACE("Ctrl-C in gdb, then quit");
		test_step("make debug on a terminal, Ctrl-C in gdb");
		pty_run p;
		ASSERT_TRUE(start_make_debug(p, dir, built_session(dir)));
		ASSERT_TRUE(pty_read_until(p, "==ready", 0)) << p.seen;
		ASSERT_TRUE(pty_read_until(p, "(gdb) ", p.seen.find("==ready"))) << p.seen;
		std::smatch sock;
		ASSERT_TRUE(std::regex_search(p.seen, sock, std::regex("--attach unix:(\\S+)"))) << p.seen;
		size_t from = p.seen.size();
		ASSERT_EQ(write(p.master, "continue\r", 9), 9);
		ASSERT_TRUE(pty_read_until(p, "Continuing.", from)) << p.seen;
		// the kernel runs, answering at its console, when the Ctrl-C comes
		serial_session line;
		std::string error;
		ASSERT_TRUE(serial_connect_unix(line, sock[1].str(), 5000, &error)) << error;
		ASSERT_TRUE(answered(line, "about")) << p.seen;
		terminal_ctrl_c(p);
		ASSERT_TRUE(pty_read_until(p, "received signal SIGINT", from)) << p.seen;
		from = p.seen.find("received signal SIGINT");
		ASSERT_TRUE(pty_read_until(p, "(gdb) ", from)) << p.seen;
		ASSERT_EQ(write(p.master, "quit\r", 5), 5);
		EXPECT_EQ(pty_wait(p), 0) << p.seen;
		EXPECT_EQ(p.seen.find("make: ***"), std::string::npos) << p.seen;
		EXPECT_EQ(p.seen.find("] Interrupt"), std::string::npos) << p.seen;
	}
	{
		SCOPED_TRACE("Ctrl-C while make builds");
		test_step("make debug on a terminal, Ctrl-C while it builds");
		pty_run p;
		// a build folder of the case's own, so that make builds
		ASSERT_TRUE(start_make_debug(p, dir, { "-o", "vtcon", "BUILD=" + (dir / "build").string() }));
		ASSERT_TRUE(pty_read_until(p, "clang++", 0)) << p.seen;
		terminal_ctrl_c(p);
		// by the signal, or, when it comes as a job ends, make's "wait:
		// No child processes" and status 2
		int status = pty_wait(p);
		EXPECT_TRUE(status == 128 + SIGINT || status == 2) << status << "\n" << p.seen;
		EXPECT_FALSE(fs::exists(dir / "build" / "kernel.elf")) << p.seen;
		EXPECT_EQ(p.seen.find("gdb stub on port"), std::string::npos) << p.seen;
	}
}

// make debug run from an interactive shell, gdb stopped by the terminal's
// Ctrl-Z: the shell has the job stopped, make and all, and its fg gives
// gdb the terminal back, where it answers, and quits with make's 0
TEST_F(Debugger, MakeDebugStoppedByCtrlZComesBackWithFg)
{
	pty_run p;
	ASSERT_TRUE(pty_start(p, { "--norc", "--noprofile", "-i" }, dir, false, "/bin/bash"));
	std::string line;
	for (const std::string &a : make_debug(built_session(dir)))
		line += "'" + a + "' ";
	line += "\r";
	ASSERT_EQ(write(p.master, line.data(), line.size()), (ssize_t)line.size());
	ASSERT_TRUE(pty_read_until(p, "==ready", 0)) << p.seen;
	ASSERT_TRUE(pty_read_until(p, "(gdb) ", p.seen.find("==ready"))) << p.seen;
	size_t from = p.seen.size();
	kill(-tcgetpgrp(p.master), SIGTSTP);   // the terminal's Ctrl-Z
	ASSERT_TRUE(pty_read_until(p, "Stopped", from)) << p.seen;
	from = p.seen.size();
	const std::string back = "fg\rprint 6*7\r";
	ASSERT_EQ(write(p.master, back.data(), back.size()), (ssize_t)back.size());
	ASSERT_TRUE(pty_read_until(p, " = 42", from)) << p.seen;
	from = p.seen.size();
	const std::string tail = "quit\recho make said $?.\rexit\r";
	ASSERT_EQ(write(p.master, tail.data(), tail.size()), (ssize_t)tail.size());
	EXPECT_EQ(pty_wait(p), 0) << p.seen;
	EXPECT_NE(p.seen.find("make said 0.", from), std::string::npos) << p.seen;
	EXPECT_EQ(p.seen.find("make: ***"), std::string::npos) << p.seen;
}
