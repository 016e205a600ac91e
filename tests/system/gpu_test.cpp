// the gpu command of the real image: its replies byte for byte, the frame
// stream as a standard reader sees it, and the renderer's records read
// through QEMU's memory
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "run_command.h"
#include "tests/common/frame_colours.h"
#include "tests/common/line_waits.h"

static const std::string PROMPT(CONSOLE_PROMPT);
static const std::string DUMPING(CONSOLE_FRAME_TRIGGER);
static const std::string PPM_HEADER(CONSOLE_FRAME_HEADER);
static const size_t RASTER = CONSOLE_FRAME_RASTER;

static const std::string USAGE = "gpu: info | cube [angle] | ppm\r\n";
static const std::string UNKNOWN_SUB = "gpu: unknown subcommand (info|cube|ppm)\r\n";
static const std::string INFO =
	"Ossel GPU v0.1 on NESK bare metal\r\n"
	"  framebuffer: 400x400  (468 KB color + 625 KB depth)\r\n"
	"  pipeline: vertex xform -> barycentric raster -> depth test\r\n"
	"  shading: flat + Gouraud, backface cull\r\n";

static std::string rendered(int n)
{
	return "gpu: rendered " + std::to_string(n) + "/12 tris\r\n";
}

// field offsets of the render context and the size of one mesh vertex
enum {
	CTX_MODEL = 24,
	CTX_VIEW = 88,
	CTX_PROJ = 152,
	CTX_MVP = 216,
	CTX_MVP_DIRTY = 280,
	VERTEX_SIZE = 16,
};

// a pixel of a frame's raster as the line carries it
static rgb pixel(const std::string &raster, int x, int y)
{
	return pixel_of((const uint8_t *)raster.data(), x, y);
}

static int ulps_apart(float a, float b)
{
	int32_t ia, ib;
	std::memcpy(&ia, &a, 4);
	std::memcpy(&ib, &b, 4);
	if ((ia < 0) != (ib < 0))
		return a == b ? 0 : 1 << 30;
	return std::abs(ia - ib);
}

// within a few ulps: the target may fuse multiply-adds where the quoted
// values did not, or the other way round; tiny residues get an absolute bound
static void expect_close(float got, float want, const std::string &what)
{
	EXPECT_TRUE(ulps_apart(got, want) <= 8 || std::fabs(got - want) < 1e-6f)
		<< what << ": got " << got << ", want " << want;
}

class Gpu : public testing::Test {
protected:
	static inline std::unique_ptr<qemu_machine> machine;
	static inline elf_image elf;
	static inline std::string error;

	static void boot()
	{
		qemu_config c;
		c.kernel = VT_KERNEL_ELF;
		c.qmp = true;
		machine = boot_to_prompt(c, &error);
	}

	static void SetUpTestSuite()
	{
		ASSERT_TRUE(elf_load(elf, VT_KERNEL_ELF, &error)) << error;
		boot();
	}

	static void TearDownTestSuite() { machine.reset(); }

	void SetUp() override { ASSERT_TRUE(machine) << error; }
	// a case that failed part way leaves the line at the prompt, or a
	// fresh machine, for the next
	void TearDown() override
	{
		if (HasFailure() && machine && !drain_to_prompt(machine->serial))
			boot();
	}

	static void type(const std::string &line)
	{
		ASSERT_TRUE(serial_send(machine->serial, line + "\r"));
		serial_read r = serial_read_exact_quiet(machine->serial, line.size() + 2, QUIET_MS);
		ASSERT_EQ(r.bytes, line + "\r\n") << "echo";
	}

	// the reply to one line, without its echo and the prompt after it
	static std::string run(const std::string &line)
	{
		type(line);
		serial_read r = read_to_prompt(machine->serial);
		EXPECT_TRUE(r.ok()) << line << ": " << r.bytes;
		return r.bytes.substr(0, r.bytes.size() - std::min(r.bytes.size(), PROMPT.size()));
	}

	// "gpu ppm": the message, then exactly one stream, then the prompt
	static std::string dump()
	{
		type("gpu ppm");
		EXPECT_EQ(serial_read_exact_quiet(machine->serial, DUMPING.size(), QUIET_MS).bytes, DUMPING);
		serial_read r = serial_read_exact_quiet(machine->serial, PPM_HEADER.size() + RASTER + 1, QUIET_MS);
		EXPECT_TRUE(r.ok());
		EXPECT_EQ(serial_read_exact_quiet(machine->serial, PROMPT.size(), QUIET_MS).bytes, PROMPT);
		return r.bytes;
	}

	static std::string raster_of(const std::string &stream) { return stream.substr(PPM_HEADER.size(), RASTER); }

	static uint64_t symbol(const std::string &name)
	{
		std::optional<uint64_t> a = elf_symbol_address(elf, name);
		EXPECT_TRUE(a) << name;
		return a.value_or(0);
	}

	static int64_t read_int(const std::string &name, int size = 4, uint64_t offset = 0)
	{
		std::optional<uint64_t> v = qmp_read_le(machine->qmp, symbol(name) + offset, size);
		EXPECT_TRUE(v) << name;
		return size == 4 ? (int32_t)v.value_or(0) : (int64_t)v.value_or(0);
	}

	static std::vector<float> read_floats(const std::string &name, uint64_t offset, int n)
	{
		std::optional<std::string> b = qmp_read_phys(machine->qmp, symbol(name) + offset, 4 * n);
		EXPECT_TRUE(b && b->size() == (size_t)4 * n) << name;
		std::vector<float> f(n);
		if (b && b->size() == (size_t)4 * n)
			std::memcpy(f.data(), b->data(), 4 * n);
		return f;
	}

	static std::vector<float> model() { return read_floats("gpu_ctx", CTX_MODEL, 16); }

	// the colour buffer as the last render left it, read from memory: far
	// quicker than a dump over the serial line
	static std::string frame()
	{
		std::optional<std::string> b = qmp_read_phys(machine->qmp, symbol("gpu_color"), RASTER);
		EXPECT_TRUE(b && b->size() == RASTER);
		return b.value_or("");
	}
};

// --- the command's words ---

struct reply_case {
	const char *line;
	std::string reply;
};

TEST_F(Gpu, RepliesToEveryFormOfTheCommand)
{
	const reply_case cases[] = {
		{ "gpu", USAGE },
		{ "gpu    ", USAGE },
		{ "gpu infox", UNKNOWN_SUB },
		{ "gpu inf", UNKNOWN_SUB },
		{ "gpu INFO", UNKNOWN_SUB },
		{ "gpu cubes 30", UNKNOWN_SUB },
		{ "gpu cubeaaaaaaaaaaa", UNKNOWN_SUB },       // 15 characters
		{ "gpu cubeaaaaaaaaaaaa 30", UNKNOWN_SUB },   // 16: cut to 15, no match
		{ "gpu cubeaaaaaaaaaaa 30 40 50 60 70", UNKNOWN_SUB },
		{ "gpu info", INFO },
		{ "gpu info extra words", INFO },
		{ "  gpu   info  ", INFO },
		{ "gpu cube 0", rendered(2) },
		{ "gpu cube", rendered(4) },
		{ "gpu     cube     30", rendered(4) },
		{ "gpu cube 90", rendered(2) },
	};
	for (const reply_case &c : cases)
		EXPECT_EQ(run(c.line), c.reply) << "line: " << c.line;
}

// each line must turn the cube exactly as its reference does
TEST_F(Gpu, ReadsTheAngleAsTheReferenceLineDoes)
{
	const char *cases[][2] = {
		{ "gpu cube abc", "gpu cube 0" },         { "gpu cube -30", "gpu cube 0" },
		{ "gpu cube +30", "gpu cube 0" },         { "gpu cube 45x", "gpu cube 45" },
		{ "gpu cube 22.5", "gpu cube 22" },       { "gpu cube 30 40", "gpu cube 30" },
		{ "gpu cube 4294967306", "gpu cube 10" },   // wraps modulo 2^32
		{ "gpu cube    ", "gpu cube" },             // spaces only: the default
	};
	for (auto &c : cases) {
		std::string want_reply = run(c[1]);
		std::vector<float> want = model();
		EXPECT_EQ(run(c[0]), want_reply) << c[0];
		EXPECT_EQ(model(), want) << c[0] << " against " << c[1];
	}
}

TEST_F(Gpu, DefaultAngleIsTheShellsOwnConstant)
{
	run("gpu cube");
	std::vector<float> m = model();
	expect_close(m[0], 0.70742792f, "cos");
	expect_close(m[10], 0.70742792f, "cos");
	expect_close(m[8], 0.70714432f, "sin");
	expect_close(m[2], -0.70714432f, "-sin");
	EXPECT_EQ(m[5], 1.0f);
	EXPECT_EQ(m[15], 1.0f);
}

// whole turns, half turns and the extremes of the shell's range turn the
// cube without squeezing or growing it
TEST_F(Gpu, LargeAnglesTurnWithoutDistortion)
{
	const char *lines[] = {
		"gpu cube 180", "gpu cube 270",        "gpu cube 360",        "gpu cube 405",
		"gpu cube 720", "gpu cube 2147483647", "gpu cube 2147483648", "gpu cube 99999999999",
	};
	for (const char *line : lines) {
		std::string reply = run(line);
		EXPECT_TRUE(reply.rfind("gpu: rendered ", 0) == 0) << line << ": " << reply;
		std::vector<float> m = model();
		float c = m[0], s = m[8];
		EXPECT_EQ(m[10], c) << line;
		EXPECT_EQ(m[2], -s) << line;
		// the polynomials' own error peaks at a quarter turn: |(c, s)| < 1.005
		float len2 = c * c + s * s;
		EXPECT_GT(len2, 0.99f) << line;
		EXPECT_LT(len2, 1.011f) << line;
	}
}

TEST_F(Gpu, HalfTurnShowsTheBackFace)
{
	EXPECT_EQ(run("gpu cube 180"), rendered(2));
	std::string r = frame();
	EXPECT_TRUE(within_rule(pixel(r, 200, 200), BACK));
	EXPECT_EQ(pixel(r, 0, 0), CLEAR);
}

// the shell's whole turn, 360 x K_DEG_TO_RAD, is 2.6e-6 rad more than 2 pi, and
// so small a turn moves the truncated last step of many channels: the same
// picture, each byte within one step, but for a few pixels on face edges
TEST_F(Gpu, WholeTurnsGiveThePictureOfTheAngleWithin)
{
	const char *cases[][2] = {
		{ "gpu cube 360", "gpu cube 0" },
		{ "gpu cube 405", "gpu cube 45" },
		{ "gpu cube 750", "gpu cube 30" },
		{ "gpu cube 4294967116", "gpu cube 180" },   // wraps to -180: the same half turn
	};
	for (auto &c : cases) {
		std::string want_reply = run(c[1]);
		std::string want = frame();
		EXPECT_EQ(run(c[0]), want_reply) << c[0];
		std::string got = frame();
		int far = 0;
		for (size_t i = 0; i < RASTER; i++)
			far += std::abs((uint8_t)got[i] - (uint8_t)want[i]) > 1;
		EXPECT_LE(far, 30) << c[0] << " draws another picture than " << c[1];
	}
}

// --- the frame stream ---

TEST_F(Gpu, EveryPixelIsTheClearColourOrAFaceColour)
{
	const std::vector<rgb> faces = { FRONT, BACK, RIGHT, LEFT, TOP };
	for (const char *line : { "gpu cube 30", "gpu cube 135", "gpu cube 300" }) {
		run(line);
		std::string r = frame();
		ASSERT_EQ(r.size(), RASTER) << line;
		EXPECT_EQ(pixels_outside_rule((const uint8_t *)r.data(), faces), 0) << line;
	}
}

// the stream is the colour buffer, unchanged, in a header that netpbm's
// own reader takes as a 400 x 400 image, 8 bits a channel
TEST_F(Gpu, StreamsTheFrameByteForByte)
{
	EXPECT_EQ(run("gpu cube 0"), rendered(2));
	std::string s = dump();
	ASSERT_EQ(s.size(), CONSOLE_FRAME_BYTES);
	EXPECT_EQ(s.substr(0, PPM_HEADER.size()), PPM_HEADER);
	EXPECT_EQ(s.back(), '\n');
	std::string r = raster_of(s);
	EXPECT_TRUE(r == frame()) << "the raster is not the colour buffer";
	EXPECT_EQ(pixel(r, 0, 0), CLEAR);
	EXPECT_EQ(pixel(r, 399, 399), CLEAR);
	EXPECT_EQ(pixel(r, 200, 200), FRONT);
	EXPECT_EQ(s.substr(PPM_HEADER.size() + 240600, 3), std::string("\xff\x2d\x55"));

	std::string path = qemu_file(*machine, "frame.ppm");
	std::ofstream(path, std::ios::binary) << s;
	std::string info = run_command("pamfile " + path);
	EXPECT_NE(info.find("PPM raw, 400 by 400  maxval 255"), std::string::npos) << info;
	std::string pnm = run_command("pamtopnm " + path);
	ASSERT_GE(pnm.size(), RASTER);
	EXPECT_TRUE(pnm.substr(pnm.size() - RASTER) == r) << "decoded pixels differ";
}

// --- the records behind the command, before and after first use ---

class GpuFresh : public Gpu {};

TEST_F(GpuFresh, InitialisesLazilyAndSetsUpTheScene)
{
	EXPECT_EQ(read_int("gpu_ready"), 0);
	EXPECT_EQ(read_int("cube_n"), 0);

	EXPECT_EQ(run("gpu info"), INFO);
	EXPECT_EQ(read_int("gpu_ready"), 0) << "info must not initialise";

	// a dump before any render: an all-black frame, and the renderer set up
	std::string s = dump();
	EXPECT_EQ(s.substr(0, PPM_HEADER.size()), PPM_HEADER);
	EXPECT_TRUE(raster_of(s) == std::string(RASTER, '\0'));
	EXPECT_EQ(s.back(), '\n');
	EXPECT_EQ(read_int("gpu_ready"), 1);
	EXPECT_EQ(read_int("cube_n"), 36);
	EXPECT_EQ(read_int("gpu_ctx", 4, CTX_MVP_DIRTY), 1);

	std::vector<float> v0 = read_floats("cube", 0, 3), v35 = read_floats("cube", 35 * VERTEX_SIZE, 3);
	EXPECT_EQ(v0, (std::vector<float>{ -0.8f, -0.8f, 0.8f }));
	EXPECT_EQ(v35, (std::vector<float>{ -0.8f, -0.8f, 0.8f }));
	EXPECT_EQ(read_int("cube", 4, 12) & 0xffffff, 0x552dff);   // r, g, b of slot 0
	EXPECT_EQ(read_int("cube", 4, 35 * VERTEX_SIZE + 12) & 0xffffff, 0x120c28);

	const float view[16] = {
		0.99999994f,   0,           0, 0, 0, 0.98287213f, 0.18428855f, 0, 0, -0.18428853f, 0.98287219f, 0, 0,
		2.0708491e-8f, -3.2557642f, 1
	};
	std::vector<float> got = read_floats("gpu_ctx", CTX_VIEW, 16);
	for (int i = 0; i < 16; i++)
		expect_close(got[i], view[i], "view[" + std::to_string(i) + "]");

	const uint32_t proj[16] = { 0x3FF60CFA, 0, 0,          0,          0, 0x3FF60CFA, 0,          0,
				    0,          0, 0xBF80419A, 0xBF800000, 0, 0,          0xBE4D0148, 0 };
	std::vector<float> p = read_floats("gpu_ctx", CTX_PROJ, 16);
	for (int i = 0; i < 16; i++) {
		uint32_t bits;
		std::memcpy(&bits, &p[i], 4);
		EXPECT_EQ(bits, proj[i]) << "proj[" << i << "]";
	}

	// the first render rebuilds the combined matrix and clears the flag
	EXPECT_EQ(run("gpu cube 0"), rendered(2));
	EXPECT_EQ(read_int("gpu_ctx", 4, CTX_MVP_DIRTY), 0);
	const float mvp[16] = { 1.9222709f,
				0,
				0,
				0,
				0,
				1.8893466f,
				-0.1846575f,
				-0.18428855f,
				0,
				-0.35425249f,
				-0.98483992f,
				-0.98287219f,
				0,
				3.9807333e-8f,
				3.0620823f,
				3.2557642f };
	got = read_floats("gpu_ctx", CTX_MVP, 16);
	for (int i = 0; i < 16; i++)
		expect_close(got[i], mvp[i], "mvp[" + std::to_string(i) + "]");
	EXPECT_EQ(read_int("cube_n"), 36);
	EXPECT_EQ(run("gpu info"), INFO) << "the status text does not follow the state";
}
