// vtcon against the real image: scripted capture, the turntable, attaching
// to a line that is already there, and what it does when the line fails.
// frames are checked against the stream the kernel sends, captured raw
// through the host library on a machine of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/arm64_image.h"
#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "pty_run.h"
#include "run_vtcon.h"
#include "tests/common/depth_picture.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/socket_relay.h"
#include "tools/vtcon/vtcon_keys.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

static const std::string PROMPT(CONSOLE_PROMPT);
static const std::string TRIGGER(CONSOLE_FRAME_TRIGGER);
static const size_t STREAM_BYTES = CONSOLE_FRAME_BYTES;
static const size_t HEADER_BYTES = CONSOLE_FRAME_HEADER.size();

// the console text allows printable ASCII, CR, LF, tab, backspace (the
// line editor's erase) and ESC sequences; the offset of the first byte
// outside that, or npos
static size_t first_non_text(const std::string &s)
{
	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = (unsigned char)s[i];
		if (c == 0x1B) {
			// CSI: ESC [ parameters final-byte
			if (i + 1 >= s.size() || s[i + 1] != '[')
				return i;
			size_t j = i + 2;
			while (j < s.size() && (unsigned char)s[j] >= 0x20 && (unsigned char)s[j] <= 0x3F)
				j++;
			if (j >= s.size() || (unsigned char)s[j] < 0x40 || (unsigned char)s[j] > 0x7E)
				return i;
			i = j;
		} else if (!(c >= 0x20 && c <= 0x7E) && c != '\r' && c != '\n' && c != '\t' && c != '\b') {
			return i;
		}
	}
	return std::string::npos;
}

static std::vector<fs::path> files_in(const fs::path &dir)
{
	std::vector<fs::path> v;
	if (fs::exists(dir))
		for (const fs::directory_entry &e : fs::directory_iterator(dir))
			v.push_back(e.path().filename());
	std::sort(v.begin(), v.end());
	return v;
}

// the stream of "gpu ppm" after "gpu cube 30", straight off the line
static std::string raw_frame_at_30()
{
	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	std::string error;
	auto m = boot_to_prompt(c, &error);
	if (!m)
		return "qemu: " + error;
	serial_session &s = m->serial;
	if (!serial_send(s, "gpu cube 30\r") || !read_to_prompt(s).ok() || !serial_send(s, "gpu ppm\r") ||
	    !serial_read_until_quiet(s, TRIGGER, QUIET_MS, ANSWER_MAX).ok())
		return "no frame came";
	serial_read frame = serial_read_exact_quiet(s, STREAM_BYTES, QUIET_MS);
	serial_read after = read_to_prompt(s);
	return frame.ok() && after.bytes == PROMPT ? frame.bytes : "frame cut short";
}

class Vtcon : public testing::Test {
protected:
	temp_dir tmp{ "vtcon-system" };
	fs::path dir = tmp.path;

	// the stream straight off the line, captured once a program, by the
	// first case that compares a frame with it
	static const std::string &raw()
	{
		static const std::string r = raw_frame_at_30();
		return r;
	}

	// its raster; empty, the capture's failure told, when it failed
	static std::string raster()
	{
		const std::string &r = raw();
		EXPECT_EQ(r.size(), STREAM_BYTES) << r.substr(0, 200);
		EXPECT_EQ(r.substr(0, HEADER_BYTES), std::string(CONSOLE_FRAME_HEADER));
		return r.size() == STREAM_BYTES ? r.substr(HEADER_BYTES, STREAM_BYTES - HEADER_BYTES - 1) : "";
	}
};

TEST_F(Vtcon, ScriptedCaptureSavesTheFrameTheKernelStreams)
{
	vtcon_run r = run_vtcon(
		{ "--kernel", VT_KERNEL_ELF, "--cmd", "gpu cube 30", "--cmd", "gpu ppm", "--ppm", "--frames", "shots" },
		dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(files_in(dir / "shots"), (std::vector<fs::path>{ "frame-0001.png", "frame-0001.ppm" }));
	vtcon_image png;
	ASSERT_TRUE(vtcon_test_read_png((dir / "shots" / "frame-0001.png").string(), &png));
	EXPECT_EQ(png.width, 400);
	EXPECT_EQ(png.height, 400);
	EXPECT_TRUE(std::string(png.rgb.begin(), png.rgb.end()) == raster()) << "the PNG differs from the stream";
	EXPECT_TRUE(read_file(dir / "shots" / "frame-0001.ppm") == raw().substr(0, STREAM_BYTES - 1))
		<< "the kept PPM differs from the stream";

	// the session in order, with the note where the image was
	size_t rendered = r.out.find(PROMPT + "gpu cube 30\r\ngpu: rendered ");
	size_t note = r.out.find(TRIGGER +
				 "vtcon: frame 400x400 saved as shots/frame-0001.png and "
				 "shots/frame-0001.ppm\r\n" +
				 PROMPT);
	EXPECT_NE(rendered, std::string::npos) << r.out;
	EXPECT_NE(note, std::string::npos) << r.out;
	EXPECT_LT(rendered, note);
	EXPECT_EQ(first_non_text(r.out), std::string::npos) << "stray byte at " << first_non_text(r.out);
	EXPECT_LT(r.out.size(), 4096u);
}

// --show takes the kernel's PPM and the PNG vtcon saved of it alike, to
// the same pixels; a file that is neither, or a PNG cut short, is told
TEST_F(Vtcon, ShowTakesThePpmAndThePngSavedOfIt)
{
	const std::string rgb = raster();
	ASSERT_FALSE(rgb.empty());
	std::ofstream(dir / "f.ppm", std::ios::binary) << raw().substr(0, STREAM_BYTES - 1);
	ASSERT_EQ(run_vtcon({ "--show", "f.ppm", "--out", "a.png", "--no-preview" }, dir).status, 0);
	vtcon_run r = run_vtcon({ "--show", "a.png", "--out", "b.png", "--no-preview" }, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "vtcon: frame 400x400 saved as b.png\r\n");
	vtcon_image png;
	ASSERT_TRUE(vtcon_test_read_png((dir / "b.png").string(), &png));
	EXPECT_TRUE(std::string(png.rgb.begin(), png.rgb.end()) == rgb) << "the PNG shown differs from the stream";

	std::ofstream(dir / "short.png", std::ios::binary) << read_file(dir / "a.png").substr(0, 100);
	std::ofstream(dir / "notes.txt") << "gpu cube 30\n";
	const struct {
		std::string file, message;
	} cases[] = {
		{ "short.png", "vtcon: short.png: PNG not read: " },
		{ "notes.txt", "vtcon: notes.txt is neither a PNG, a PPM nor a PFM image" },
	};
	for (const auto &k : cases) {
		vtcon_run bad = run_vtcon({ "--show", k.file, "--out", "c.png", "--no-preview" }, dir);
		EXPECT_EQ(bad.status, 1) << k.file;
		EXPECT_EQ(bad.err.rfind(k.message, 0), 0u) << bad.err;
		EXPECT_FALSE(fs::exists(dir / "c.png")) << k.file;
	}
}

// --show draws a depth buffer's PFM, as vt-depth hands it over, by the
// depths' rule into a greyscale PNG, the PFM's bottom row last; a PFM
// vtcon cannot take is told by its reason
TEST_F(Vtcon, ShowDrawsAPfmOfDepthsAsAGreyscalePng)
{
	auto pfm = [](const std::string &magic, const std::vector<float> &rows_bottom_up) {
		std::string s = magic + "\n2 2\n-1.0\n";
		for (float v : rows_bottom_up)
			s.append((const char *)&v, sizeof v);
		return s;
	};
	std::ofstream(dir / "d.pfm", std::ios::binary) << pfm("Pf", { 0.75f, 1.0f, 0.25f, 0.375f });
	vtcon_run r = run_vtcon({ "--show", "d.pfm", "--out", "d.png", "--no-preview" }, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "vtcon: frame 2x2 saved as d.png\r\n");
	EXPECT_EQ(read_file(dir / "d.png").substr(25, 1), std::string(1, '\0')) << "PNG colour type, 0 for grey";
	vtcon_image png;
	ASSERT_TRUE(vtcon_test_read_png((dir / "d.png").string(), &png));
	const uint8_t greys[] = { 255, 203, 48, 0 };
	std::vector<uint8_t> want;
	for (uint8_t g : greys)
		want.insert(want.end(), 3, g);
	EXPECT_EQ(png.rgb, want);

	std::ofstream(dir / "colour.pfm", std::ios::binary) << pfm("PF", { 0, 0, 0, 0 });
	vtcon_run bad = run_vtcon({ "--show", "colour.pfm", "--out", "c.png", "--no-preview" }, dir);
	EXPECT_EQ(bad.status, 1);
	EXPECT_EQ(bad.err, "vtcon: colour.pfm: a colour PFM (PF), not a greyscale one (Pf)\n");
	EXPECT_FALSE(fs::exists(dir / "c.png"));
}

// --grab-depth reads the depth buffer from the machine's memory after the
// commands, on virt beside --grab's screen and on the Pi 3, booted or sent
// to its serial loader (the loaded kernel's symbols, not the loader's):
// the host build's depths of the same angle, by the one rule
TEST_F(Vtcon, GrabDepthSavesTheDepthsOfTheLastRender)
{
	const std::string pi_kernel = qemu_board_image(*qemu_board_named("raspi3b"), VT_IMAGES_DIR);
	const struct {
		std::string name;
		std::vector<std::string> args;
		int deg;
		bool grab;
	} cases[] = {
		{ "virt", { "--board", "virt" }, 30, true },
		{ "raspi3b", { "--board", "raspi3b" }, 135, false },
		{ "loaded", { "--board", "raspi3b", "--load", pi_kernel }, 200, false },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		std::vector<std::string> args = k.args;
		args.insert(args.end(),
			    { "--cmd", "gpu cube " + std::to_string(k.deg), "--grab-depth", k.name + ".png" });
		if (k.grab)
			args.push_back("--grab");
		vtcon_run r = run_vtcon(args, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find("vtcon: frame 400x400 saved as " + k.name + ".png\r\n"), std::string::npos) << r.out;
		expect_depth_image(dir / (k.name + ".png"), host_depth_greys(k.deg));
		// the screen's frame, in colour, in its own place
		EXPECT_EQ(files_in(dir / "frames"),
			  k.grab ? std::vector<fs::path>{ "frame-0001.png" } : std::vector<fs::path>{});
		fs::remove_all(dir / "frames");
	}
}

TEST_F(Vtcon, TurntableWritesALoopingGifOfEveryAngle)
{
	vtcon_run r = run_vtcon({ "--kernel", VT_KERNEL_ELF, "--turntable", "0:350:10", "--out", "spin.gif" }, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("36/36"), std::string::npos) << "no progress shown: " << r.err;
	EXPECT_TRUE(files_in(dir / "frames").empty()) << "the turntable saves no PNGs";
	vtcon_test_gif gif;
	ASSERT_TRUE(vtcon_test_read_gif((dir / "spin.gif").string(), &gif));
	ASSERT_EQ(gif.frames.size(), 36u);
	EXPECT_TRUE(gif.netscape_loop);
	EXPECT_EQ(gif.loop_count, 0);
	for (const vtcon_image &f : gif.frames) {
		EXPECT_EQ(f.width, 400);
		EXPECT_EQ(f.height, 400);
	}
	// the fourth frame is the cube at 30 degrees: the same picture, up to
	// the palette when the frame has more than 256 colours
	const std::string want = raster();
	const vtcon_image &at30 = gif.frames[3];
	long total = 0;
	for (size_t i = 0; i < want.size(); i++)
		total += std::abs((int)at30.rgb[i] - (int)(unsigned char)want[i]);
	EXPECT_LT((double)total / want.size(), 2.0);
}

// every misuse is told with its cause and a non-zero exit, before any
// slow work; QEMU's own words only when QEMU failed
TEST_F(Vtcon, MisuseIsToldWithItsCause)
{
	std::ofstream(dir / "afile") << "x";
	// virt's own Image, its header's image_size 8 GiB
	std::string huge = read_file(fs::path(VT_KERNEL_ELF).parent_path() / "Image");
	ASSERT_TRUE(arm64_image_is(huge));
	huge.replace(16, 8, std::string("\0\0\0\0\2\0\0\0", 8));
	std::ofstream(dir / "huge.Image", std::ios::binary) << huge;
	const std::string obj = fs::path(VT_KERNEL_ELF).parent_path() / "ossel_demo.o";
	const std::string pi_elf = qemu_board_image(*qemu_board_named("raspi3b"), VT_IMAGES_DIR);
	elf_image pi;
	ASSERT_TRUE(elf_load(pi, pi_elf));
	const std::string loader_elf = qemu_board_image(*qemu_board_named("raspi3b"), VT_IMAGES_DIR, "loader.elf");
	const struct {
		std::vector<std::string> args;
		int status;
		std::string message;
	} cases[] = {
		{ { "--kernel", "/etc/hostname", "--cmd", "about" },
		  1,
		  "/etc/hostname is neither an ELF image nor an arm64 Image" },
		{ { "--kernel", "/dev/null" }, 1, "/dev/null is neither an ELF image nor an arm64 Image" },
		{ { "--kernel", "huge.Image" },
		  1,
		  "huge.Image, an arm64 Image, would lie at 0x4007ffc0 to 0x24007ffc0, past the virt board's RAM" },
		{ { "--kernel", "/bin/ls" }, 1, "/bin/ls is built for another processor" },
		{ { "--kernel", obj }, 1, obj + " is not an executable image" },
		{ { "--kernel", "/no/such.elf" },
		  1,
		  "cannot read the kernel image /no/such.elf: No such file or directory" },
		// an image for one board on the other would hang without a word
		{ { "--board", "raspi3b", "--kernel", VT_KERNEL_ELF },
		  1,
		  std::string(VT_KERNEL_ELF) + " is linked at 0x40080000, where the raspi3b board has no RAM" },
		{ { "--kernel", pi_elf }, 1, "is linked at " + qemu_hex(pi.entry) + ", where the virt board has no RAM" },
		// the Pi's Image fits virt's RAM, but the ELF it was made from does not
		{ { "--kernel", qemu_board_image(*qemu_board_named("raspi3b"), VT_IMAGES_DIR, "kernel8.img") },
		  1,
		  "kernel.elf is linked at 0x80040, where the virt board has no RAM" },
		// make debug's QEMU is checked as vtcon's own
		{ { "--board", "raspi3b", "--kernel", VT_KERNEL_ELF, "--print-qemu", "/tmp/d" },
		  1,
		  std::string(VT_KERNEL_ELF) + " is linked at 0x40080000, where the raspi3b board has no RAM" },
		{ { "--turntable", "0:350:10", "--out", "/nonexistent/x.gif" },
		  1,
		  "cannot write /nonexistent/x.gif: No such file or directory" },
		{ { "--turntable", "0:350:10", "--out", "/sys/x.gif" }, 1, "cannot write /sys/x.gif: Permission denied" },
		{ { "--turntable", "0:350:10", "--out", "." }, 1, ". is a directory" },
		{ { "--frames", "afile/sub", "--cmd", "about" }, 1, "afile is not a directory" },
		{ { "--frames", "/sys/f", "--cmd", "about" }, 1, "frames cannot go to /sys/f: /sys: Permission denied" },
		{ { "--turntable", "0:1000000:1", "--out", "t.gif" }, 2, "1000001 frames; at most 720" },
		{ { "--turntable", "350:0:10", "--out", "t.gif" }, 2, "FROM (350) is past TO (0)" },
		{ { "--nonsense" }, 2, "unknown option --nonsense" },
		{ { "--attach", "unix:/tmp/x", "--cmd", "gpu cube 30", "--grab" }, 2, "do not go with --attach" },
		{ { "--grab" }, 2, "give at least one" },
		{ { "--grab-depth", "d.png" }, 2, "--grab-depth saves the depths after the --cmd lines: give at least one" },
		{ { "--attach", "unix:/tmp/x", "--cmd", "about", "--grab-depth", "d.png" },
		  2,
		  "--grab-depth does not go with --attach" },
		{ { "--cmd", "about", "--grab-depth", "/nonexistent/d.png" },
		  1,
		  "cannot write /nonexistent/d.png: No such file or directory" },
		{ { "--board", "raspi3b", "--kernel", loader_elf, "--cmd", "about", "--grab-depth", "d.png" },
		  1,
		  loader_elf + ": no gpu_depth symbol, so no depth buffer to read" },
		{ { "--kernel", DEPTH_SIZE_FIXTURE, "--cmd", "about", "--grab-depth", "d.png" },
		  1,
		  DEPTH_SIZE_FIXTURE ": gpu_depth holds 60 bytes, not 400x400x4" },
		{ { "--display", "sdl" }, 2, "gtk, vnc or none" },
		{ { "--qemu-arg", "-device", "--qemu-arg", "loader,file=/no/blob,addr=0x40000000", "--cmd", "about" },
		  1,
		  "QEMU exited with status 1\n/no/blob" },
	};
	for (const auto &k : cases) {
		std::string shown;
		for (const std::string &a : k.args)
			shown += " " + a;
		vtcon_run r = run_vtcon(k.args, dir);
		EXPECT_EQ(r.status, k.status) << shown << "\n" << r.err;
		EXPECT_EQ(r.err.rfind("vtcon: ", 0), 0u) << shown << " gave:\n" << r.err;
		EXPECT_NE(r.err.find(k.message), std::string::npos) << shown << " gave:\n" << r.err;
		EXPECT_EQ(r.err.find("waiting for connection"), std::string::npos) << shown << "\n" << r.err;
		EXPECT_FALSE(fs::exists(dir / "frames")) << shown;
		EXPECT_FALSE(fs::exists(dir / "t.gif")) << shown;
		EXPECT_FALSE(fs::exists(dir / "d.png")) << shown;
	}
}

// build/Image, virt's kernel as an arm64 Image, boots as QEMU's -kernel
// boots it
TEST_F(Vtcon, VirtBootsItsArm64Image)
{
	const std::string image = fs::path(VT_KERNEL_ELF).parent_path() / "Image";
	vtcon_run r = run_vtcon({ "--kernel", image, "--cmd", "about" }, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find(PROMPT + "about\r\n"), std::string::npos) << r.out;
}

TEST_F(Vtcon, HelpAndTheKernelBesideTheProgram)
{
	for (const char *help : { "-h", "--help" }) {
		vtcon_run r = run_vtcon({ help }, dir);
		EXPECT_EQ(r.status, 0) << help;
		EXPECT_NE(r.out.find("usage: vtcon"), std::string::npos) << help;
	}
	// started elsewhere, vtcon still finds the image it was built beside
	vtcon_run r = run_vtcon({ "--cmd", "about" }, dir);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("Bare-metal ARM64"), std::string::npos) << r.out;
}

// --board raspi3b boots the Pi's image beside vtcon, whose screen shows
// the virt image's frame
TEST_F(Vtcon, BoardRaspi3bBootsItsOwnImageAndGrabsTheSameFrame)
{
	vtcon_run r = run_vtcon({ "--board", "raspi3b", "--cmd", "gpu cube 30", "--grab" }, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("gpu: rendered 4/12 tris"), std::string::npos) << r.out;
	vtcon_image png;
	ASSERT_TRUE(vtcon_test_read_png((dir / "frames" / "frame-0001.png").string(), &png));
	EXPECT_TRUE(std::string(png.rgb.begin(), png.rgb.end()) == raster());
}

// frames from QEMU's screen are the frames the serial line sends
TEST_F(Vtcon, FramesFromTheScreenAreTheSerialFrames)
{
	vtcon_run screen = run_vtcon({ "--turntable", "0:90:30", "--out", "screen.gif", "--via", "screen" }, dir);
	ASSERT_EQ(screen.status, 0) << screen.err;
	vtcon_run serial = run_vtcon({ "--turntable", "0:90:30", "--out", "serial.gif", "--via", "serial" }, dir);
	ASSERT_EQ(serial.status, 0) << serial.err;
	std::string gif = read_file(dir / "screen.gif");
	EXPECT_GT(gif.size(), 1000u);
	EXPECT_TRUE(gif == read_file(dir / "serial.gif")) << "the GIFs differ";

	vtcon_run grab = run_vtcon({ "--cmd", "gpu cube 30", "--grab" }, dir);
	ASSERT_EQ(grab.status, 0) << grab.err;
	EXPECT_NE(grab.out.find("vtcon: frame 400x400 saved as frames/frame-0001.png"), std::string::npos) << grab.out;
	vtcon_image png;
	ASSERT_TRUE(vtcon_test_read_png((dir / "frames" / "frame-0001.png").string(), &png));
	EXPECT_TRUE(std::string(png.rgb.begin(), png.rgb.end()) == raster());

	vtcon_run early = run_vtcon({ "--cmd", "about", "--grab" }, dir);
	EXPECT_EQ(early.status, 1);
	EXPECT_NE(early.err.find("the screen holds no frame yet"), std::string::npos) << early.err;
}

TEST_F(Vtcon, KernelThatNeverAnswersIsATimeOut)
{
	// -S holds the processor: QEMU is up, the kernel never runs, and the
	// silence is told with where the kernel is
	auto start = std::chrono::steady_clock::now();
	vtcon_run r =
		run_vtcon({ "--kernel", VT_KERNEL_ELF, "--qemu-arg", "-S", "--cmd", "help", "--timeout", "1" }, dir);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("no prompt"), std::string::npos) << r.err;
	// and where the kernel is: still at its first instruction
	EXPECT_NE(r.err.find("\nvtcon: the kernel is at 0x40080000  _start  boot/boot.S:"), std::string::npos) << r.err;
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// a board this machine's QEMU lacks is told, with the QEMU it needs, before
// a byte is built into a machine: by vtcon, and so by make run and make debug
TEST_F(Vtcon, BoardTheInstalledQemuLacksIsToldAtOnce)
{
	for (const char *name : { "virt", "raspi3b", "raspi4b" }) {
		std::string why;
		if (qemu_has_board(*qemu_board_named(name), &why))
			continue;
		for (const char *print : { "", "--print-qemu" }) {
			std::vector<std::string> args = { "--board", name, "--cmd", "about" };
			if (*print)
				args = { "--board", name, "--print-qemu", dir.string() };
			vtcon_run r = run_vtcon(args, dir);
			EXPECT_EQ(r.status, 1) << name << " " << print;
			EXPECT_EQ(r.err, "vtcon: " + why + "\n") << name << " " << print;
			EXPECT_NE(why.find("needs QEMU"), std::string::npos) << why;
		}
		return;
	}
	GTEST_SKIP() << "this machine's QEMU has every board";
}

// a unix socket served by the test: stands in for a line that is already there
struct fake_line {
	std::string path;
	int listener = -1;

	explicit fake_line(const fs::path &dir) : path((dir / "line.sock").string())
	{
		sockaddr_un a = {};
		a.sun_family = AF_UNIX;
		snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
		listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		EXPECT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0) << path << ": " << strerror(errno);
		EXPECT_EQ(listen(listener, 1), 0) << strerror(errno);
	}
	~fake_line() { close(listener); }

	int accept_one() const
	{
		pollfd p = { listener, POLLIN, 0 };
		return poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
	}
};

// vtcon on a line whose kernel booted and printed its banner long before;
// before(serial) may use the line first, as another console would
static vtcon_run run_attached(const fs::path &dir, std::vector<std::string> args,
			      const std::function<bool(serial_session &)> &before = nullptr)
{
	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	std::string error;
	auto m = boot_to_prompt(c, &error);
	if (!m)
		return vtcon_run{ -1, "", "no kernel: " + error };
	if (before && !before(m->serial))
		return vtcon_run{ -1, "", "the line did not do what the test wanted" };
	relay line(dir, m->serial, untouched);
	args.insert(args.begin(), { "--attach", "unix:" + line.path });
	return run_vtcon(args, dir);
}

TEST_F(Vtcon, AttachesToALineThatIsAlreadyThere)
{
	vtcon_run r = run_attached(dir, { "--cmd", "gpu cube 30", "--cmd", "gpu ppm" });
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.rfind("\r\n" + PROMPT + "gpu cube 30\r\ngpu: rendered ", 0), 0u) << r.out;
	vtcon_image png;
	ASSERT_TRUE(vtcon_test_read_png((dir / "frames" / "frame-0001.png").string(), &png));
	EXPECT_TRUE(std::string(png.rgb.begin(), png.rgb.end()) == raster());
}

// on the console, with nothing typed, the kernel's prompt is in view
TEST_F(Vtcon, ConsoleOnALineThatIsAlreadyThereShowsThePrompt)
{
	vtcon_run r = run_attached(dir, {});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("\r\n" + PROMPT), std::string::npos) << r.out;
}

// vtcon's own text (Ctrl-A h) and a stop and continue (fg) each leave
// the kernel's line drawn again, the prompt and what was typed, so the
// rest of the line lands after it; nothing goes to the kernel for it, so
// the line it runs is the one typed. SIGSTOP stands for Ctrl-Z: vtcon
// leads the pty's session, whose orphaned group ignores SIGTSTP, and the
// redraw is on SIGCONT either way
TEST_F(Vtcon, ConsoleDrawsThePromptAgainAfterHelpAndAStop)
{
	pty_run p;
	ASSERT_TRUE(pty_start(p, { "--kernel", VT_KERNEL_ELF }, dir, false));
	ASSERT_TRUE(pty_read_until(p, "\r\n" + PROMPT, 0)) << p.seen;
	ASSERT_EQ(write(p.master, "gpu", 3), 3);
	ASSERT_TRUE(pty_read_until(p, PROMPT + "gpu", 0)) << p.seen;
	size_t from = p.seen.size();
	ASSERT_EQ(write(p.master, "\x01h", 2), 2);
	ASSERT_TRUE(pty_read_until(p, VTCON_KEYS_HELP + ("\r" + PROMPT + "gpu"), from)) << p.seen.substr(from);

	ASSERT_EQ(kill(p.pid, SIGSTOP), 0);
	int ws = 0;
	ASSERT_EQ(waitpid(p.pid, &ws, WUNTRACED), p.pid);
	ASSERT_TRUE(WIFSTOPPED(ws));
	from = p.seen.size();
	ASSERT_EQ(kill(p.pid, SIGCONT), 0);
	ASSERT_TRUE(pty_read_until(p, "\r" + PROMPT + "gpu", from)) << p.seen.substr(from);

	from = p.seen.size();
	ASSERT_EQ(write(p.master, " info\r", 6), 6);
	ASSERT_TRUE(pty_read_until(p, "\r\n" + PROMPT, from)) << p.seen.substr(from);
	EXPECT_EQ(p.seen.substr(from).rfind(" info\r\nOssel GPU", 0), 0u) << p.seen.substr(from);
	ASSERT_EQ(write(p.master, "\x01x", 2), 2);
	EXPECT_EQ(pty_wait(p), 0) << p.seen;
}

// attached while another console's frame is on the line: its raster is
// skipped and said so, never shown
TEST_F(Vtcon, AttachedInTheMiddleOfAFrameShowsOnlyText)
{
	vtcon_run r = run_attached(dir, { "--cmd", "about" }, [&](serial_session &s) {
		return serial_send(s, "gpu ppm\r") && serial_read_until_quiet(s, TRIGGER, QUIET_MS, ANSWER_MAX).ok() &&
		       serial_read_exact_quiet(s, 100000, QUIET_MS).ok();
	});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(first_non_text(r.out), std::string::npos) << r.out.size() << " bytes on stdout";
	std::smatch m;
	ASSERT_TRUE(std::regex_search(r.out, m, std::regex("vtcon: skipped ([0-9]+) bytes of a frame in progress")))
		<< r.out;
	// the rest of the frame, as much as the other console left unread,
	// and the prompt after it
	EXPECT_GT(std::stoul(m[1]), 0u);
	EXPECT_LE(std::stoul(m[1]), STREAM_BYTES - 100000 + PROMPT.size());
	EXPECT_NE(r.out.find("Bare-metal ARM64"), std::string::npos) << r.out;
	EXPECT_TRUE(files_in(dir / "frames").empty());
}

// a line that already has a client: told so at once, not a time-out
TEST_F(Vtcon, SecondClientOnALineIsToldSo)
{
	fake_line line(dir);
	int first = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	snprintf(a.sun_path, sizeof a.sun_path, "%s", line.path.c_str());
	ASSERT_EQ(connect(first, (sockaddr *)&a, sizeof a), 0);
	int served = line.accept_one();
	ASSERT_GE(served, 0);
	vtcon_run r = run_vtcon({ "--attach", "unix:" + line.path, "--cmd", "about" }, dir);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("already has a client"), std::string::npos) << r.err;
	close(served);
	close(first);
}

TEST_F(Vtcon, StreamThatBreaksOffIsReportedAndNotSaved)
{
	struct break_case {
		const char *how;
		bool hang_up;   // or fall silent
	};
	for (break_case b : { break_case{ "line closes", true }, break_case{ "line falls silent", false } }) {
		fake_line line(dir);
		std::atomic<bool> done = false;
		std::thread t([&] {
			int fd = line.accept_one();
			char buf[256];
			// answer the opening CR as the kernel does, then "gpu ppm" with a third of a frame
			for (std::string reply :
			     { "\r\n" + PROMPT, "gpu ppm\r\n" + TRIGGER + std::string(CONSOLE_FRAME_HEADER) +
							std::string(160000, '\xff') }) {
				pollfd p = { fd, POLLIN, 0 };
				if (poll(&p, 1, 10000) != 1 || read(fd, buf, sizeof buf) <= 0 ||
				    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != (ssize_t)reply.size())
					break;
			}
			while (!b.hang_up && !done)
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			close(fd);
		});
		vtcon_run r = run_vtcon({ "--attach", "unix:" + line.path, "--cmd", "gpu ppm", "--timeout", "8" }, dir);
		done = true;
		t.join();
		EXPECT_NE(r.status, 0) << b.how;
		EXPECT_NE(r.out.find("frame incomplete: 160000 of 480000 bytes"), std::string::npos)
			<< b.how << ": " << r.out;
		EXPECT_EQ(first_non_text(r.out), std::string::npos) << b.how << ": the partial raster leaked";
		EXPECT_FALSE(fs::exists(dir / "frames" / "frame-0001.png")) << b.how;
		fs::remove(line.path);
	}
}

// --- a slow line: a frame's progress while it comes ---

// 115200 baud's byte rate, 10 bits a byte (8N1)
static const double SLOW_RATE = 11520;
// the kernel's first bytes come at that rate, three seconds of them and a
// dozen progress lines; the rest of the frame as fast as QEMU sends it
static const size_t SLOW_BYTES = 36000;

// the pace the slow relay kept: on a busy machine it falls behind its
// rate, and what vtcon shows is the rate the bytes really came at
struct relay_pace {
	size_t bytes = 0;     // paced bytes passed on
	double seconds = 0;   // the time they took, while bytes waited to go
	double rate() const { return (double)bytes / seconds; }
};

// passes bytes both ways as the relay does, but the kernel's first `paced`
// bytes go on no faster than `rate` a second: a few at a time on a clock,
// and a relay that fell behind (a busy machine) catches up by a tenth of a
// second's bytes at most; the pace it kept in *kept
static void slow_relay(int vt, int kernel, size_t paced, double rate, relay_pace *kept)
{
	using clock = std::chrono::steady_clock;
	const size_t chunk = 64;
	std::string waiting;   // from the kernel, not passed on yet
	size_t passed = 0;
	double credit = 0;   // bytes the line could have carried by now
	auto last = clock::now();
	char buf[65536];
	for (;;) {
		bool held = !waiting.empty() && passed < paced;   // the line busy since last
		pollfd p[2] = { { vt, POLLIN, 0 }, { kernel, POLLIN, 0 } };
		if (poll(p, 2, waiting.empty() ? 1000 : 5) < 0)
			return;
		if (p[0].revents) {
			ssize_t n = read(vt, buf, sizeof buf);
			if (n <= 0 || send(kernel, buf, (size_t)n, MSG_NOSIGNAL) != n)
				return;
		}
		if (p[1].revents) {
			ssize_t n = read(kernel, buf, sizeof buf);
			if (n <= 0)
				return;
			waiting.append(buf, (size_t)n);
		}
		auto now = clock::now();
		if (held)
			kept->seconds += std::chrono::duration<double>(now - last).count();
		// an idle line saves up nothing
		credit = waiting.empty()
				 ? 0
				 : std::min(rate / 10, credit + rate * std::chrono::duration<double>(now - last).count());
		last = now;
		while (!waiting.empty() && (passed >= paced || credit >= 1)) {
			size_t n = passed >= paced ? waiting.size() : std::min({ waiting.size(), chunk, (size_t)credit });
			if (send(vt, waiting.data(), n, MSG_NOSIGNAL) != (ssize_t)n)
				return;
			waiting.erase(0, n);
			if (passed < paced)
				kept->bytes = std::min(passed + n, paced);
			passed += n;
			credit -= (double)n;
		}
	}
}

// the progress of a frame as the terminal got it, between the line before
// the frame and the note after it: a line drawn over itself a few times a
// second, its bytes rising, and blanked away at the end; nothing
// else, no line feed and no byte of the raster. the lines that came while
// the line was slow give the rate it kept and the time left that makes
static void check_progress(const pty_run &p, size_t from, size_t to, double kept_rate)
{
	static const std::regex drawn(
		"vtcon: frame ([0-9]+) of 480000 bytes(, ([0-9]+\\.[0-9]) KB/s, ([0-9]+) s left)? *");
	std::vector<std::string> parts;
	for (size_t at = from; at < to;) {
		size_t next = std::min(p.seen.find('\r', at + 1), to);
		parts.push_back(p.seen.substr(at, next - at));
		at = next;
	}
	ASSERT_GE(parts.size(), 4u) << "no progress drawn over itself: "
				    << testing::PrintToString(p.seen.substr(from, to - from));
	size_t lines = parts.size() - 2, got = 0, widest = 0;
	std::string paced;   // the last line with a rate while the line was slow
	for (size_t i = 0; i < lines; i++) {
		std::smatch m;
		ASSERT_EQ(parts[i][0], '\r');
		std::string line = parts[i].substr(1);
		ASSERT_TRUE(std::regex_match(line, m, drawn)) << testing::PrintToString(line);
		EXPECT_GE(std::stoul(m[1]), got) << line;
		got = std::stoul(m[1]);
		widest = std::max(widest, line.size());
		if (m[2].matched && got + 1000 < SLOW_BYTES)
			paced = line;
	}
	// blanks over the whole line, and back to its start for the note
	EXPECT_EQ(parts[lines], "\r" + std::string(widest, ' ')) << testing::PrintToString(parts[lines]);
	EXPECT_EQ(parts.back(), "\r") << "the last line is not blanked";
	auto first = pty_time_at(p, from), last = pty_time_at(p, to - 1);
	// a few times a second: five at most
	EXPECT_LE(lines, (size_t)((last - first) / std::chrono::milliseconds(200)) + 2) << "drawn too often";
	std::smatch m;
	ASSERT_TRUE(std::regex_match(paced, m, drawn)) << "no rate shown while the line was slow";
	double rate = std::stod(m[3]) * 1000;
	EXPECT_GT(rate, kept_rate / 2) << paced << "; the line kept " << kept_rate << " bytes a second";
	EXPECT_LT(rate, kept_rate * 1.1) << paced << "; the line kept " << kept_rate << " bytes a second";
	EXPECT_NEAR(std::stod(m[4]), (480000.0 - std::stod(m[1])) / rate, 1.5) << paced;
}

// vtcon attached through a line at 115200 baud's pace: the console shows
// the frame's progress on its terminal and then the note in its place;
// --cmd shows it on stderr, a terminal, and stdout is what it always is.
// the frame saved is the kernel's, byte for byte
TEST_F(Vtcon, SlowLineShowsTheFrameComingIn)
{
	const std::string note = "vtcon: frame 400x400 saved as frames/frame-0001.png\r\n";
	const struct {
		const char *name;
		std::vector<std::string> args;
		bool console;   // typed at, everything on the terminal; else --cmd, stderr alone there
	} cases[] = {
		{ "the console", { "--no-preview" }, true },
		{ "--cmd", { "--cmd", "gpu ppm" }, false },
	};
	for (const auto &k : cases) {
		fs::remove_all(dir / "frames");
		fs::remove(dir / "line.sock");
		qemu_config c;
		c.kernel = VT_KERNEL_ELF;
		std::string error;
		auto m = boot_to_prompt(c, &error);
		ASSERT_TRUE(m) << error;
		ASSERT_TRUE(serial_send(m->serial, "gpu cube 30\r") && read_to_prompt(m->serial).ok());
		fake_line line(dir);
		relay_pace kept;
		std::jthread t([&] {
			int fd = line.accept_one();
			if (fd >= 0)
				slow_relay(fd, m->serial.fd, SLOW_BYTES, SLOW_RATE, &kept);
			close(fd);
		});
		pty_run p;
		std::vector<std::string> args = { "--attach", "unix:" + line.path };
		args.insert(args.end(), k.args.begin(), k.args.end());
		ASSERT_TRUE(pty_start(p, args, dir, !k.console)) << k.name;
		size_t from = 0, to = 0;
		if (k.console) {
			// the prompt that answers vtcon's line end, typed at; then
			// everything to the prompt after the note, and Ctrl-A x
			ASSERT_TRUE(pty_read_until(p, "\r\n" + PROMPT, 0)) << k.name << ": " << p.seen;
			ASSERT_EQ(write(p.master, "gpu ppm\r", 8), 8);
			ASSERT_TRUE(pty_read_until(p, TRIGGER, 0)) << k.name << ": " << p.seen;
			from = p.seen.find(TRIGGER) + TRIGGER.size();
			ASSERT_TRUE(pty_read_until(p, note + PROMPT, from))
				<< k.name << ": " << p.seen.substr(from, 2000);
			to = p.seen.find(note, from);
			ASSERT_EQ(write(p.master, "\x01x", 2), 2);
		}
		int status = pty_wait(p);
		t.join();
		EXPECT_EQ(status, 0) << k.name << ": " << p.seen;
		if (!k.console) {
			to = p.seen.size();
			EXPECT_EQ(read_file(dir / "vtcon.out"),
				  "\r\n" + PROMPT + "gpu ppm\r\n" + TRIGGER + note + PROMPT + "\r\n")
				<< k.name << ": stdout is not what it is without a terminal";
		}
		SCOPED_TRACE(k.name);
		ASSERT_EQ(kept.bytes, SLOW_BYTES) << "the slow part of the line was not passed on whole";
		EXPECT_LE(kept.rate(), SLOW_RATE * 1.05) << "the line ran faster than its pace";
		check_progress(p, from, to, kept.rate());
		vtcon_image png;
		ASSERT_TRUE(vtcon_test_read_png((dir / "frames" / "frame-0001.png").string(), &png)) << k.name;
		EXPECT_TRUE(std::string(png.rgb.begin(), png.rgb.end()) == raster())
			<< k.name << ": the PNG differs from the stream";
	}
}
