// a Pi kernel's fault line, on QEMU's model of the board as on a board no
// debugger watches: each fault of tests/target/plant_fault.h planted in
// kernel_plant.elf, entered as QEMU enters an ELF (EL3, every core) and as
// the firmware enters kernel8.img (EL2, the kernel going on at EL1). the
// line's values against the image's symbols and against the registers QMP
// reads once the core has parked; and vtcon attached to the line telling
// the fault by function and source line. a board this machine's QEMU
// lacks is skipped, with why
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "host/arm64_image.h"
#include "host/elf_symbols.h"
#include "host/fault_line.h"
#include "host/qemu.h"
#include "run_vtcon.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/plant_source.h"
#include "tests/common/socket_relay.h"
#include "tests/target/plant_fault.h"

namespace {

namespace fs = std::filesystem;

// the syndrome's classes the planted faults take (ESR_ELx.EC)
enum : unsigned {
	EC_UNKNOWN = 0x00,   // an undefined instruction
	EC_INSTRUCTION_ABORT = 0x21,
	EC_DATA_ABORT = 0x25,
};
// the vector of a synchronous exception at the level the core runs at
const int SAME_LEVEL_SYNC = 4;

struct planted {
	const char *name;
	char byte;
	std::vector<unsigned> classes;   // the syndrome's class, one of these
	const char *elr_in;              // the function that faults; nullptr: the jump's target
	const char *lr_in;               // the function its return address lies in
	const char *far_at;              // the symbol whose address + 1 FAR is; "": nothing's, nullptr: no abort
	bool stack_gone;                 // SP below the stack's bottom, else inside the stack
	int qemu_since;                  // the QEMU release from which it faults
};

void PrintTo(const planted &p, std::ostream *os)
{
	*os << p.name;
}

const planted PLANTED[] = {
	{ "undefined_instruction",
	  PLANT_UNDEFINED_INSTRUCTION,
	  { EC_UNKNOWN },
	  "plant_undefined_instruction",
	  "__wrap_uart_getc",
	  nullptr,
	  false,
	  0 },
	{ "store_outside_ram",
	  PLANT_STORE_OUTSIDE_RAM,
	  { EC_DATA_ABORT },
	  "plant_store_outside_ram",
	  "__wrap_uart_getc",
	  "",
	  false,
	  0 },
	// a real core faults it; QEMU checks alignment on Device memory from 10
	{ "unaligned_store",
	  PLANT_UNALIGNED_STORE,
	  { EC_DATA_ABORT },
	  "plant_unaligned_store",
	  "__wrap_uart_getc",
	  "plant_keep",
	  false,
	  10 },
	// the planted function branches there without a call of its own
	{ "branch_to_nothing", PLANT_BRANCH_TO_NOTHING, { EC_INSTRUCTION_ABORT }, nullptr, "__wrap_uart_getc", "", false, 0 },
	// no guard below the stack: it runs on down over the image, until it
	// writes over an instruction the recursion runs or leaves the RAM
	{ "stack_overflow",
	  PLANT_STACK_OVERFLOW,
	  { EC_UNKNOWN, EC_DATA_ABORT },
	  "plant_stack_overflow",
	  "plant_stack_overflow",
	  nullptr,
	  true,
	  0 },
};

// how the kernel is entered: its ELF as QEMU enters one, or the raw image
// as the firmware does
struct entry {
	const char *name;
	bool raw;
	int el;   // the level the kernel runs at, where its faults go
};

void PrintTo(const entry &e, std::ostream *os)
{
	*os << e.name;
}

const entry ENTRIES[] = { { "elf_at_el3", false, 3 }, { "raw_image_at_el1", true, 1 } };

const char *const BOARDS[] = { "raspi3b", "raspi4b" };

std::string plant_elf(const std::string &board)
{
	return qemu_board_image(*qemu_board_named(board), VT_IMAGES_DIR, "kernel_plant.elf");
}

// the symbol of that name, a failure of the case where there is none
elf_symbol symbol_named(const elf_image &img, const std::string &name)
{
	std::optional<elf_symbol> s = plant_symbol(img, name);
	if (!s)
		ADD_FAILURE() << "no symbol " << name;
	return s.value_or(elf_symbol{});
}

uint64_t symbol(const elf_image &img, const std::string &name)
{
	return symbol_named(img, name).value;
}

// [start, end) of the function of that name
std::pair<uint64_t, uint64_t> function_range(const elf_image &img, const std::string &name)
{
	elf_symbol s = symbol_named(img, name);
	EXPECT_EQ(s.type, 2) << name << " is no function";
	return { s.value, s.value + s.size };
}

bool inside(uint64_t address, std::pair<uint64_t, uint64_t> range)
{
	return address >= range.first && address < range.second;
}

// the ELF's loadable bytes behind the arm64 header, as make builds
// kernel8.img from kernel.elf
std::string raw_image_of(const std::string &elf_path, const fs::path &dir)
{
	elf_image img;
	EXPECT_TRUE(elf_load(img, elf_path));
	const std::string file = read_file(elf_path);
	std::string header, error, raw;
	for (const elf_segment &s : img.segments)
		if (s.type == 1) {
			EXPECT_EQ(s.vaddr, symbol(img, "_start")) << "the code first";
			raw = file.substr(s.offset, s.filesz);
		}
	EXPECT_TRUE(arm64_image_header(symbol(img, "_start"), symbol(img, "_stack_top"), &header, &error)) << error;
	std::string path = (dir / "kernel_plant8.img").string();
	std::ofstream(path, std::ios::binary) << header << raw;
	return path;
}

qemu_config on(const std::string &board, const std::string &image)
{
	qemu_config c;
	c.board = board;
	c.kernel = image;
	c.qmp = true;
	return c;
}

// the fault line, once the kernel has sent it whole; what came on the
// line in *seen
std::optional<fault_line> read_fault_line(serial_session &s, std::string *seen)
{
	test_step("the fault line");
	fault_line_scanner scanner;
	for (;;) {
		serial_read r = serial_read_some(s, QUIET_MS);
		*seen += r.bytes;
		if (std::optional<fault_line> f = fault_line_feed(scanner, r.bytes))
			return f;
		if (!r.ok())
			return std::nullopt;
	}
}

// core 0's registers once its PC is in [park), stopped there; nullopt
// if it does not get there within a boot's time
std::optional<qmp_cpu_registers> parked(qemu_machine &m, std::pair<uint64_t, uint64_t> park)
{
	test_step("core 0 parked");
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	do {
		if (!qmp_stop(m.qmp))
			return std::nullopt;
		std::optional<qmp_cpu_registers> r = qmp_registers(m.qmp, 0);
		if (!r || inside(r->pc, park))
			return r;
		if (!qmp_cont(m.qmp))
			return std::nullopt;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	} while (std::chrono::steady_clock::now() < deadline);
	return std::nullopt;
}

using fault_param = std::tuple<const char *, entry, planted>;

std::string fault_name(const testing::TestParamInfo<fault_param> &i)
{
	return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name + "_" + std::get<2>(i.param).name;
}

class pi_fault : public testing::TestWithParam<fault_param> {
protected:
	void SetUp() override
	{
		std::string why;
		if (!qemu_has_board(*qemu_board_named(std::get<0>(GetParam())), &why))
			GTEST_SKIP() << why;
		int since = std::get<2>(GetParam()).qemu_since;
		if (qemu_major_version() < since)
			GTEST_SKIP() << "QEMU faults " << std::get<2>(GetParam()).name << " from release " << since
				     << " on; this machine has " << qemu_major_version();
	}
};

TEST_P(pi_fault, line_tells_the_fault_as_the_image_and_the_parked_core_have_it)
{
	const auto &[board, e, p] = GetParam();
	const std::string elf_path = plant_elf(board);
	elf_image img;
	ASSERT_TRUE(elf_load(img, elf_path));
	const temp_dir dir("vt-pi-fault");
	std::string error, seen;
	auto m = boot_to_prompt(on(board, e.raw ? raw_image_of(elf_path, dir.path) : elf_path), &error);
	ASSERT_TRUE(m) << error;
	ASSERT_TRUE(serial_send(m->serial, std::string(1, p.byte)));
	std::optional<fault_line> f = read_fault_line(m->serial, &seen);
	ASSERT_TRUE(f) << "no fault line; the line said: " << seen;

	EXPECT_EQ(f->vector, SAME_LEVEL_SYNC);
	const unsigned ec = f->exception.esr >> 26 & 0x3f;
	EXPECT_NE(std::find(p.classes.begin(), p.classes.end(), ec), p.classes.end())
		<< "class 0x" << std::hex << ec << ", ESR 0x" << f->exception.esr;
	if (p.elr_in)
		EXPECT_TRUE(inside(f->exception.elr, function_range(img, p.elr_in)))
			<< std::hex << "ELR 0x" << f->exception.elr << " outside " << p.elr_in;
	else
		EXPECT_EQ(f->exception.elr, PLANT_NOTHING_AT);
	EXPECT_TRUE(inside(f->registers.lr, function_range(img, p.lr_in)))
		<< std::hex << "LR 0x" << f->registers.lr << " outside " << p.lr_in;
	if (p.far_at)
		EXPECT_EQ(f->exception.far, *p.far_at ? symbol(img, p.far_at) + 1 : PLANT_NOTHING_AT);
	const uint64_t bottom = symbol(img, "_stack_bottom"), top = symbol(img, "_stack_top");
	if (p.stack_gone)
		EXPECT_LT(f->registers.sp, bottom);
	else
		EXPECT_TRUE(f->registers.sp >= bottom && f->registers.sp < top) << std::hex << f->registers.sp;

	// what the handler left: the core in its park, sp, x29 and x30 the
	// fault's, at the level the kernel ran at
	std::optional<qmp_cpu_registers> r = parked(*m, function_range(img, "board_fault_park"));
	ASSERT_TRUE(r) << "core 0 is not parked";
	EXPECT_TRUE(inside(r->pc, function_range(img, "board_fault_park"))) << std::hex << r->pc;
	EXPECT_EQ(r->current_el, e.el);
	EXPECT_EQ(r->sp, f->registers.sp);
	EXPECT_EQ(r->x[29], f->registers.fp);
	EXPECT_EQ(r->x[30], f->registers.lr);
}

INSTANTIATE_TEST_SUITE_P(boards, pi_fault,
			 testing::Combine(testing::ValuesIn(BOARDS), testing::ValuesIn(ENTRIES),
					  testing::ValuesIn(PLANTED)),
			 fault_name);

// the source line of the planted store, as the source has it
int store_line()
{
	int n = plant_line_with("*NOTHING = 42u;");
	if (n == 0)
		ADD_FAILURE() << "no store in " << PLANT_SOURCE;
	return n;
}

// vtcon attached to the board's line, as to a real Pi: the image it is
// told the board runs, or one it cannot read
struct attached_kernel {
	const char *name;
	bool readable;
};

void PrintTo(const attached_kernel &k, std::ostream *os)
{
	*os << k.name;
}

const attached_kernel ATTACHED[] = { { "told_by_its_image", true }, { "with_no_image_to_read", false } };

using attach_param = std::tuple<const char *, attached_kernel>;

std::string attach_name(const testing::TestParamInfo<attach_param> &i)
{
	return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name;
}

class pi_fault_vtcon : public testing::TestWithParam<attach_param> {
protected:
	void SetUp() override
	{
		std::string why;
		if (!qemu_has_board(*qemu_board_named(std::get<0>(GetParam())), &why))
			GTEST_SKIP() << why;
	}
};

TEST_P(pi_fault_vtcon, attached_vtcon_explains_the_fault_line_and_ends_with_status_3)
{
	const auto &[board, k] = GetParam();
	const temp_dir dir("vt-pi-fault-vtcon");
	std::string error;
	auto m = boot_to_prompt(on(board, plant_elf(board)), &error);
	ASSERT_TRUE(m) << error;
	relay line(dir.path, m->serial, untouched);
	const std::string kernel = k.readable ? plant_elf(board) : (dir.path / "no-such.elf").string();
	vtcon_run r = run_vtcon({ "--attach", "unix:" + line.path, "--board", board, "--kernel", kernel, "--cmd",
				  std::string(1, PLANT_STORE_OUTSIDE_RAM) },
				dir.path);
	EXPECT_EQ(r.status, 3) << r.err;
	EXPECT_NE(r.out.find("\r\nvantrope: fault 4 ESR 96"), std::string::npos) << "the line itself:\n" << r.out;
	const std::string where = k.readable ? "plant_store_outside_ram" : "no function or line to name: ";
	const std::string at = k.readable ? PLANT_SOURCE + ":" + std::to_string(store_line()) : kernel;
	for (const std::string &said : { r.out, r.err }) {
		EXPECT_NE(said.find("vtcon: the kernel took a fault on CPU 0: data abort"), std::string::npos) << said;
		EXPECT_NE(said.find(where), std::string::npos) << said;
		EXPECT_NE(said.find(at), std::string::npos) << said;
		EXPECT_NE(said.find("address 0xc0000000"), std::string::npos) << said;
	}
}

INSTANTIATE_TEST_SUITE_P(boards, pi_fault_vtcon,
			 testing::Combine(testing::ValuesIn(BOARDS), testing::ValuesIn(ATTACHED)), attach_name);

}   // namespace
