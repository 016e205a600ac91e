// vtcon names the fault a kernel takes, as a learner meets one: each fault
// that kernel_plant.elf plants from inside its shell (tests/target/
// plant_fault.h), on every board, reported by a plain `vtcon --cmd` at
// once rather than after the silence it would otherwise wait out; a
// session without one reports nothing; and Ctrl-A w on the console says
// where a kernel that hangs is now
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "pty_run.h"
#include "run_vtcon.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/plant_source.h"
#include "tests/common/socket_relay.h"
#include "tests/target/plant_fault.h"

namespace fs = std::filesystem;

namespace {

const std::string PROMPT(CONSOLE_PROMPT);
// far longer than a report takes: a run that reports only once the line
// has been silent this long cannot pass
const int TIMEOUT_S = 60;

// the first line of every report
const std::string REPORTED = "vtcon: the kernel took a fault on CPU 0: ";

struct planted {
	const char *name;
	char byte;
	const char *words;      // the class, in the report's first line
	const char *function;   // the first the report names with a source line
	bool at_nothing;        // the faulting instruction's own address is PLANT_NOTHING_AT
	// the fault address the report gives, from the image's symbols; empty
	// for a fault that has none
	std::function<std::string(const elf_image &)> address;
	const char *hint;   // a hint the report must give, or nullptr
	int qemu_since;     // the QEMU release whose core faults on it
};

void PrintTo(const planted &k, std::ostream *os)
{
	*os << k.name;
}

std::string nothing_at(const elf_image &)
{
	return qemu_hex(PLANT_NOTHING_AT);
}

const planted PLANTED[] = {
	{ "undefined_instruction", PLANT_UNDEFINED_INSTRUCTION, "undefined instruction", "plant_undefined_instruction",
	  false, nullptr, nullptr, 0 },
	{ "store_outside_ram", PLANT_STORE_OUTSIDE_RAM, "data abort (same level): synchronous external abort, write",
	  "plant_store_outside_ram", false, nothing_at, "nothing answers at", 0 },
	// a real core takes an alignment fault on Device memory, which is all
	// there is with the MMU off; QEMU models that from 10.0 on
	{ "unaligned_store", PLANT_UNALIGNED_STORE, "data abort (same level): alignment fault, write",
	  "plant_unaligned_store", false,
	  [](const elf_image &img) {
		  auto keep = plant_symbol(img, "plant_keep");
		  return keep ? qemu_hex(keep->value + 1) : "no plant_keep in the image";
	  },
	  nullptr, 10 },
	// the call is the function's last act, so a branch: its caller's
	// line is the one the backtrace names
	{ "branch_to_nothing", PLANT_BRANCH_TO_NOTHING, "instruction abort (same level)", "__wrap_uart_getc", true,
	  nothing_at, "outside its code", 0 },
	// the stack runs down over the image's own code, which then faults
	{ "stack_overflow", PLANT_STACK_OVERFLOW, "undefined instruction", "plant_stack_overflow", false, nullptr,
	  "the stack ran off its end", 0 },
};

const std::string BOARDS[] = { "virt", "raspi3b", "raspi4b" };

// the major number of this machine's QEMU, 0 when it cannot be told
int qemu_major()
{
	static const int major = [] {
		FILE *p = popen("qemu-system-aarch64 --version 2>/dev/null", "r");
		int v = 0;
		if (p && fscanf(p, "QEMU emulator version %d", &v) != 1)
			v = 0;
		if (p)
			pclose(p);
		return v;
	}();
	return major;
}

using fault_case = std::tuple<planted, std::string>;

class planted_fault : public testing::TestWithParam<fault_case> {
protected:
	temp_dir tmp{ "vtcon-fault" };
};

// the report said as a learner's run of vtcon meets it: exit status 3, on
// stderr and again in the console, in place of the failure that the
// silence after it would have been; the fault in words, the function and
// its source line, the address, the hint
TEST_P(planted_fault, is_reported_at_once_with_its_place)
{
	const auto &[k, board_name] = GetParam();
	const qemu_board &board = *qemu_board_named(board_name);
	std::string why;
	if (!qemu_has_board(board, &why))
		GTEST_SKIP() << why;
	if (qemu_major() < k.qemu_since)
		GTEST_SKIP() << "QEMU " << qemu_major() << " runs on past an unaligned store to Device memory as if "
			     << "nothing were wrong; from QEMU " << k.qemu_since
			     << " on its core faults, as a real one does";
	const std::string image = qemu_board_image(board, VT_IMAGES_DIR, "kernel_plant.elf");
	elf_image img;
	ASSERT_TRUE(elf_load(img, image, &why)) << why;

	auto start = std::chrono::steady_clock::now();
	vtcon_run r = run_vtcon({ "--kernel", image, "--board", board_name, "--cmd", std::string(1, k.byte),
				  "--timeout", std::to_string(TIMEOUT_S) },
				tmp.path);
	auto took = std::chrono::steady_clock::now() - start;
	ASSERT_EQ(r.status, 3) << r.err;
	EXPECT_LT(took, std::chrono::seconds(TIMEOUT_S)) << "reported only once the line had been silent";
	RecordProperty("seconds", std::to_string(std::chrono::duration<double>(took).count()));
	EXPECT_EQ(r.err.find("no prompt"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("serial line closed"), std::string::npos) << r.err;

	size_t at = r.err.find(REPORTED);
	ASSERT_NE(at, std::string::npos) << r.err;
	const std::string report = r.err.substr(at);
	EXPECT_NE(r.out.find(report), std::string::npos) << "not in the console:\n" << r.out;
	EXPECT_EQ(report.substr(REPORTED.size(), strlen(k.words)), k.words) << report;

	// the faulting instruction, inside the function the image's symbols
	// say it is in, or at the address it jumped to
	std::smatch m;
	ASSERT_TRUE(std::regex_search(report, m, std::regex("\n  at (0x[0-9a-f]+)  (\\S+)"))) << report;
	uint64_t pc = std::stoull(m[1], nullptr, 16);
	if (k.at_nothing) {
		EXPECT_EQ(pc, PLANT_NOTHING_AT) << report;
	} else {
		auto f = plant_symbol(img, k.function);
		ASSERT_TRUE(f) << k.function;
		EXPECT_TRUE(pc >= f->value && pc < f->value + f->size) << qemu_hex(pc) << " is not in " << k.function;
	}
	// the function and its source line, inside its body
	ASSERT_TRUE(std::regex_search(
		report, m, std::regex(std::string(k.function) + "(\\+0x[0-9a-f]+)?  " + PLANT_SOURCE + ":([0-9]+)")))
		<< report;
	const plant_function body = plant_function_named(k.function);
	int line = std::stoi(m[2]);
	EXPECT_TRUE(line > body.first && line < body.last)
		<< "line " << line << " is not in " << k.function << "'s body, lines " << body.first + 1 << " to "
		<< body.last - 1;
	if (k.address)
		EXPECT_NE(report.find("address " + k.address(img)), std::string::npos) << report;
	if (k.hint)
		EXPECT_NE(report.find(k.hint), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(faults, planted_fault, testing::Combine(testing::ValuesIn(PLANTED), testing::ValuesIn(BOARDS)),
			 [](const testing::TestParamInfo<fault_case> &i) {
				 return std::get<0>(i.param).name + ("_" + std::get<1>(i.param));
			 });

// a session that takes no fault reports none, though vtcon watches for
// one in every run it starts QEMU for
TEST(vtcon_fault, session_without_one_reports_none)
{
	temp_dir tmp("vtcon-fault");
	vtcon_run r = run_vtcon({ "--kernel", VT_KERNEL_ELF, "--cmd", "gpu cube 30" }, tmp.path);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out.find("fault"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("gpu: rendered 4/12 tris"), std::string::npos) << r.out;
}

// a fault on the console: the report once the terminal is itself again
// (its line feeds turned into CR LF by the terminal, not left bare as raw
// mode leaves them), once, stdout and stderr being one terminal; exit 3
TEST(vtcon_fault, on_the_console_is_reported_once_the_terminal_is_restored)
{
	temp_dir tmp("vtcon-fault");
	pty_run p;
	ASSERT_TRUE(pty_start(
		p, { "--kernel", qemu_board_image(*qemu_board_named("virt"), VT_IMAGES_DIR, "kernel_plant.elf") },
		tmp.path, false));
	ASSERT_TRUE(pty_read_until(p, PROMPT, 0)) << p.seen;
	ASSERT_EQ(write(p.master, "\x03", 1), 1);
	EXPECT_EQ(pty_wait(p), 3) << p.seen;
	size_t at = p.seen.find(REPORTED);
	ASSERT_NE(at, std::string::npos) << p.seen;
	EXPECT_EQ(p.seen.find(REPORTED, at + 1), std::string::npos) << "told twice: " << p.seen;
	const std::string report = p.seen.substr(at);
	EXPECT_NE(report.find("plant_store_outside_ram"), std::string::npos) << report;
	EXPECT_NE(report.find("\r\n  backtrace:\r\n"), std::string::npos) << "said on a raw terminal: " << report;
}

// Ctrl-A w on the console, typed while the kernel waits for a key: where
// it is, its function and source line (the PL011's read, inlined there,
// may be the line), and the kernel runs on after it
TEST(vtcon_fault, where_now_key_names_the_kernels_place_and_lets_it_run_on)
{
	temp_dir tmp("vtcon-fault");
	pty_run p;
	ASSERT_TRUE(pty_start(p, { "--kernel", VT_KERNEL_ELF }, tmp.path, false));
	ASSERT_TRUE(pty_read_until(p, PROMPT, 0)) << p.seen;
	size_t from = p.seen.size();
	ASSERT_EQ(write(p.master, "\x01w", 2), 2);
	ASSERT_TRUE(pty_read_until(p, "  LR 0x", from)) << p.seen;
	ASSERT_TRUE(pty_read_until(p, "\r\n", p.seen.find("  LR 0x", from))) << p.seen;
	const std::string said = p.seen.substr(from);
	EXPECT_TRUE(std::regex_search(said, std::regex("vtcon: the kernel is at 0x[0-9a-f]+  (uart_getc|kernel_main)"
						       "(\\+0x[0-9a-f]+)?  [a-z0-9_/]+\\.(cpp|h):[0-9]+\r\n")))
		<< said;
	from = p.seen.size();
	ASSERT_EQ(write(p.master, "about\r", 6), 6);
	EXPECT_TRUE(pty_read_until(p, "One core, no MMU", from)) << "the kernel did not run on: " << p.seen;
	ASSERT_EQ(write(p.master, "\x01x", 2), 2);
	EXPECT_EQ(pty_wait(p), 0) << p.seen;
}

// on a line vtcon did not start there is no QEMU to ask
TEST(vtcon_fault, where_now_key_on_an_attached_line_says_it_cannot_tell)
{
	temp_dir tmp("vtcon-fault");
	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	std::string error;
	auto m = boot_to_prompt(c, &error);
	ASSERT_TRUE(m) << error;
	relay line(tmp.path, m->serial, untouched);
	pty_run p;
	ASSERT_TRUE(pty_start(p, { "--attach", "unix:" + line.path }, tmp.path, false));
	ASSERT_TRUE(pty_read_until(p, PROMPT, 0)) << p.seen;
	ASSERT_EQ(write(p.master, "\x01w", 2), 2);
	EXPECT_TRUE(pty_read_until(p, "cannot tell\r\n", 0)) << p.seen;
	ASSERT_EQ(write(p.master, "\x01x", 2), 2);
	EXPECT_EQ(pty_wait(p), 0) << p.seen;
}

}   // namespace
