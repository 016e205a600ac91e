// the real image's frames against the image with the full-scan renderer
// it replaced (kernel_full_scan.elf): the target's own code, its vector
// lanes and conversions, under QEMU. at whole degrees round the turn and
// at hostile ones, and on meshes of hostile triangles that gdb writes into
// both images, the reply with its count, the colour buffer and the depth
// buffer bit for bit, read through QEMU's memory; and the colour
// conversion alone against fcvtzu, on the target
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "listening_port.h"
#include "run_command.h"
#include "tests/common/line_waits.h"
#include "tests/common/steps.h"
#include "tests/reference/hostile_mesh.h"

static const std::string PROMPT(CONSOLE_PROMPT);
static const uint64_t PIXELS = CONSOLE_FRAME_W * CONSOLE_FRAME_H;

struct booted_image {
	std::unique_ptr<qemu_machine> machine;
	elf_image elf;
	int gdb_port = 0;   // QEMU's gdb stub, by which meshes are written
	std::string error;
};

static void boot(booted_image &b, const std::string &kernel)
{
	if (!elf_load(b.elf, kernel, &b.error))
		return;
	b.gdb_port = free_port();
	qemu_config c;
	c.kernel = kernel;
	c.qmp = true;
	c.extra = { "-gdb", "tcp:127.0.0.1:" + std::to_string(b.gdb_port) };
	b.machine = boot_to_prompt(c, &b.error);
}

// the reply to one line, up to and with the prompt after it
static std::string run(booted_image &b, const std::string &line)
{
	if (!serial_send(b.machine->serial, line + "\r"))
		return "(not sent)";
	return read_to_prompt(b.machine->serial).bytes;
}

// a record's bytes; empty when it cannot be read whole
static std::string record(booted_image &b, const std::string &name, uint64_t size)
{
	std::optional<uint64_t> a = elf_symbol_address(b.elf, name);
	std::optional<std::string> bytes = a ? qmp_read_phys(b.machine->qmp, *a, size) : std::nullopt;
	return bytes && bytes->size() == size ? *bytes : "";
}

static testing::AssertionResult same_record(booted_image &a, booted_image &b, const std::string &name, uint64_t size)
{
	std::string mine = record(a, name, size), theirs = record(b, name, size);
	if (mine.empty() || theirs.empty())
		return testing::AssertionFailure() << name << " unreadable";
	if (mine != theirs)
		return testing::AssertionFailure() << name << " differs";
	return testing::AssertionSuccess();
}

class Frames : public testing::Test {
protected:
	static inline booted_image spans, full_scan;

	static void SetUpTestSuite()
	{
		boot(spans, VT_KERNEL_ELF);
		boot(full_scan, VT_FULL_SCAN_ELF);
	}

	static void TearDownTestSuite()
	{
		spans.machine.reset();
		full_scan.machine.reset();
	}

	void SetUp() override
	{
		ASSERT_TRUE(spans.machine) << spans.error;
		ASSERT_TRUE(full_scan.machine) << full_scan.error;
	}
	// a case that failed part way leaves both lines at the prompt, or
	// fresh machines, for the next
	void TearDown() override
	{
		if (!HasFailure())
			return;
		for (auto [b, kernel] : { std::pair{ &spans, VT_KERNEL_ELF }, std::pair{ &full_scan, VT_FULL_SCAN_ELF } })
			if (b->machine && !drain_to_prompt(b->machine->serial))
				boot(*b, kernel);
	}
};

// the host build draws every whole degree bit for bit as the full scan
// does (unit_ossel); here the target's own code does, every 15 degrees
// (one face in view, then two, in each quarter turn: a second face comes
// in at 15 degrees and goes at 76), either side of those two changes, and
// at the angles either side of a quarter turn and past the whole ones
TEST_F(Frames, TheImageDrawsTheFullScansFramesBitForBit)
{
	std::vector<int64_t> degrees;
	for (int64_t d = 0; d < 360; d += 15)
		degrees.push_back(d);
	for (int64_t d : std::vector<int64_t>{ 14, 76, 1, 29, 31, 89, 91, 359, -1, -90, -179, 405, 3690, 1000000,
					       2147483647, -2147483648LL })
		degrees.push_back(d);
	std::set<std::string> counts;
	for (int64_t d : degrees) {
		std::string line = "gpu cube " + std::to_string(d);
		test_step(line + " on both images");
		std::string reply = run(spans, line);
		ASSERT_EQ(reply, run(full_scan, line));
		ASSERT_NE(reply.find("rendered"), std::string::npos) << reply;
		ASSERT_TRUE(same_record(spans, full_scan, "gpu_color", 3 * PIXELS)) << line;
		ASSERT_TRUE(same_record(spans, full_scan, "gpu_depth", 4 * PIXELS)) << line;
		counts.insert(reply.substr(reply.find("rendered"), reply.find(" tris") - reply.find("rendered")));
	}
	EXPECT_EQ(counts, (std::set<std::string>{ "rendered 2/12", "rendered 4/12" }))
		<< "the angles see one face and two";
}

namespace {

// the renderer's vertex record, as the image lays it out
struct mesh_vertex {
	float x, y, z;
	uint8_t r, g, b;
};
static_assert(sizeof(mesh_vertex) == 16);

const int MESH_SLOTS = 36;

// writes the mesh into the image through its gdb stub, which holds the
// machine while it is attached: every slot, then the count
testing::AssertionResult write_mesh(booted_image &b, const std::filesystem::path &file)
{
	std::optional<uint64_t> cube = elf_symbol_address(b.elf, "cube");
	std::optional<uint64_t> count = elf_symbol_address(b.elf, "cube_n");
	if (!cube || !count)
		return testing::AssertionFailure() << "no cube or cube_n";
	std::string said = run_command(
		"gdb-multiarch -nx -batch -ex 'set architecture aarch64' "
		"-ex 'target remote 127.0.0.1:" +
		std::to_string(b.gdb_port) + "' " + "-ex 'restore " + file.string() + " binary " +
		std::to_string(*cube) + "' " + "-ex 'set {int}" + std::to_string(*count) + " = " +
		std::to_string(MESH_SLOTS) + "' -ex 'print {int}" + std::to_string(*count) + "' -ex detach 2>&1");
	if (said.find("= " + std::to_string(MESH_SLOTS)) == std::string::npos)
		return testing::AssertionFailure() << "gdb did not write the mesh: " << said;
	return testing::AssertionSuccess();
}

}   // namespace

TEST_F(Frames, HostileMeshesDrawTheFullScansFramesBitForBit)
{
	std::filesystem::path file = std::filesystem::path(spans.machine->dir) / "mesh.bin";
	std::mt19937 rng(1717);
	int drawn = 0;
	for (int m = 0; m < 12; m++) {
		mesh_vertex mesh[MESH_SLOTS];
		for (int t = 0; t < MESH_SLOTS / 3; t++)
			hostile_triangle(rng, &mesh[3 * t]);
		std::ofstream(file, std::ios::binary).write((const char *)mesh, sizeof mesh);
		test_step("mesh " + std::to_string(m) + " written into both images and drawn");
		ASSERT_TRUE(write_mesh(spans, file));
		ASSERT_TRUE(write_mesh(full_scan, file));
		std::string line = "gpu cube " + std::to_string(rng() % 360);
		std::string reply = run(spans, line);
		ASSERT_EQ(reply, run(full_scan, line)) << "mesh " << m;
		ASSERT_TRUE(same_record(spans, full_scan, "gpu_color", 3 * PIXELS)) << "mesh " << m;
		ASSERT_TRUE(same_record(spans, full_scan, "gpu_depth", 4 * PIXELS)) << "mesh " << m;
		drawn += reply.find("rendered 0/") == std::string::npos;
	}
	EXPECT_GT(drawn, 6) << "the meshes draw: the comparison is not one of empty frames";
}

// the conversion's integer steps against fcvtzu on the target itself, over
// the float bit patterns: negative, NaN and saturating lanes included, which
// no frame reaches
TEST(ColourConversion, TheTargetsIntegerStepsAreFcvtzu)
{
	qemu_config c;
	c.kernel = VT_TRUNCATE_CHECK_ELF;
	std::string error;
	auto m = qemu_start(c, &error);
	ASSERT_TRUE(m) << error;
	serial_read r = serial_read_until(m->serial, "\r\n", 120000);
	ASSERT_TRUE(r.ok()) << r.bytes;
	EXPECT_EQ(r.bytes, "truncate_u32: 00000000 lanes differ from fcvtzu, the first at 00000000\r\n");
}
