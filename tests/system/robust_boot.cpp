#include "robust_boot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "host/fault.h"
#include "kernel/kernel.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"

// RAM is patterned from its start up to the image, and this far above the stack
static const uint64_t ABOVE = 0x100000;
static const uint64_t PATTERN = 0xa55a3cc35aa5c33c;
static const int CORES = 4;
static const uint64_t STACK_LIMIT = 2048;

static const char SMC_PSCI[] =
	"Taking exception 13 [Secure Monitor Call] on CPU 0\n...from EL2 to EL3\n"
	"...with ESR 0x17/0x5e000000\n...handled as PSCI call\n";

const hostile_entry HOSTILE_ENTRIES[4] = {
	{ "el1", 1, 1, CORES,
	  "Taking exception 11 [Hypervisor Call] on CPU 0\n...from EL1 to EL2\n"
	  "...with ESR 0x16/0x5a000000\n...handled as PSCI call\n",
	  false },
	{ "el2", 2, 1, CORES, SMC_PSCI, true },
	// with EL3 QEMU has no PSCI to offer and starts every core at the ELF entry
	{ "el3", 3, 3, 1, "", false },
	{ "el2_screen", 2, 1, CORES, SMC_PSCI, true, true },
};

// the Pi's ELF entry: QEMU starts every core there at EL3, as on virt
const hostile_entry HOSTILE_PI_BOARDS[2] = {
	{ "raspi3b_el3", 3, 3, 1, "", false, false, "raspi3b" },
	{ "raspi4b_el3", 3, 3, 1, "", false, false, "raspi4b" },
};

void PrintTo(const hostile_entry &k, std::ostream *os)
{
	*os << k.name;
}

bool hostile_load_layout(hostile_layout &l, const std::string &elf_path, std::string *error)
{
	l.path = elf_path;
	if (!elf_load(l.img, elf_path, error))
		return false;
	struct want {
		const char *name;
		uint64_t *at;
	};
	for (const want &w :
	     { want{ "_bss_start", &l.bss_start }, want{ "_bss_end", &l.bss_end }, want{ "_stack_top", &l.stack_top },
	       want{ "halt", &l.halt }, want{ "in_el1", &l.in_el1 }, want{ "uart_getc", &l.getc },
	       want{ "vt_nagents", &l.nagents }, want{ "vt_agents", &l.agents } }) {
		auto a = elf_symbol_address(l.img, w.name);
		if (!a) {
			*error = std::string(w.name) + " missing from " + elf_path;
			return false;
		}
		*w.at = *a;
	}
	l.getc_end = l.getc + l.img.symbols.at("uart_getc").size;
	const qemu_board *board = qemu_board_holding(l.img.entry);
	if (!board) {
		*error = elf_path + " is linked at " + qemu_hex(l.img.entry) + ", in no board's RAM";
		return false;
	}
	l.load_addr = l.img.entry;
	l.ram_start = board->ram_start;

	const std::string file = read_file(elf_path);
	for (const elf_segment &s : l.img.segments) {
		if (s.type == 1 && s.paddr == l.load_addr && s.offset + s.filesz <= file.size()) {
			l.file_bytes = file.substr(s.offset, s.filesz);
			return true;
		}
	}
	*error = "no loadable segment at " + qemu_hex(l.load_addr) + " in " + elf_path;
	return false;
}

std::string hostile_object_at(const hostile_layout &l, uint64_t a)
{
	for (const auto &[name, s] : l.img.symbols)
		if (s.type == 1 && a >= s.value && a < s.value + s.size)
			return name + "+" + std::to_string(a - s.value);
	return "no object";
}

std::unique_ptr<qemu_machine> hostile_boot(const hostile_layout &l, const hostile_entry &k, std::string *error)
{
	loader_params p;
	p.entry = l.load_addr;
	p.pattern = PATTERN;
	p.cores = k.cores;
	const uint64_t garbage[4] = { 0x40000001, ~0ull, 0xdeadbeefdeadbeef, PATTERN };
	std::memcpy(p.regs, garbage, sizeof garbage);
	p.ranges[0] = { l.ram_start, l.load_addr };
	p.ranges[1] = { l.bss_start, l.stack_top + ABOVE };

	qemu_config c;
	c.board = k.board;
	c.kernel = l.path;
	c.el = k.el;
	c.smp = CORES;
	c.one_thread = true;
	if (k.screen)
		c.extra = { "-device", "ramfb" };
	return loader_boot(c, p, error);
}

// in the entry code's idle loop: wfe, b halt
static bool idles(const hostile_layout &l, uint64_t pc)
{
	return pc >= l.halt && pc < l.halt + 8;
}

static bool polls_for_input(const hostile_layout &l, uint64_t pc)
{
	return pc >= l.getc && pc < l.getc_end;
}

// where every core is once the machine has nothing to do
static bool settled(qemu_machine &m, const hostile_layout &l)
{
	auto r = qmp_registers(m.qmp, 0);
	if (!r || !polls_for_input(l, r->pc))
		return false;
	for (int cpu = 1; cpu < CORES; cpu++) {
		auto s = qmp_registers(m.qmp, cpu);
		if (!s || !idles(l, s->pc))
			return false;
	}
	return true;
}

void hostile_stop_settled(qemu_machine &m, const hostile_layout &l)
{
	// registers read from a running machine may be a little old, so they
	// only say when to stop it and look again; stopping it again and again
	// would starve the cores that single-threaded TCG runs in turn
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	for (;;) {
		bool timed_out = std::chrono::steady_clock::now() > deadline;
		if (timed_out || settled(m, l)) {
			ASSERT_TRUE(qmp_stop(m.qmp));
			if (timed_out || settled(m, l))
				return;
			ASSERT_TRUE(qmp_cont(m.qmp));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

void hostile_expect_cores(qemu_machine &m, const hostile_entry &k, const hostile_layout &l)
{
	auto r = qmp_registers(m.qmp, 0);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->current_el, k.run_el);
	EXPECT_TRUE(r->sp_elx) << "runs on SP_EL0";
	EXPECT_EQ(r->pstate & 0x10, 0u) << "not AArch64";
	EXPECT_EQ(r->pstate & 0x3c0, 0x3c0u) << "D, A, I, F not all masked: PSTATE " << qemu_hex(r->pstate);
	EXPECT_TRUE(polls_for_input(l, r->pc)) << "core 0 at " << qemu_hex(r->pc) << ", not in uart_getc";
	for (int cpu = 1; cpu < CORES; cpu++) {
		auto s = qmp_registers(m.qmp, cpu);
		ASSERT_TRUE(s);
		EXPECT_TRUE(idles(l, s->pc)) << "core " << cpu << " at " << qemu_hex(s->pc);
	}
}

static uint8_t pattern_byte(uint64_t a)
{
	return (uint8_t)(PATTERN >> 8 * (a % 8));
}

// the first byte of [start, end) that lost its pattern, or end
static uint64_t first_unpatterned(qemu_machine &m, uint64_t start, uint64_t end)
{
	auto mem = qmp_read_phys(m.qmp, start, end - start);
	EXPECT_TRUE(mem) << "pmemsave of " << qemu_hex(start);
	if (!mem)
		return start;
	for (uint64_t i = 0; i < mem->size(); i++)
		if ((uint8_t)(*mem)[i] != pattern_byte(start + i))
			return start + i;
	return end;
}

static void expect_patterned(qemu_machine &m, const hostile_layout &l, uint64_t start, uint64_t end)
{
	uint64_t bad = first_unpatterned(m, start, end);
	EXPECT_EQ(bad, end) << "written at " << qemu_hex(bad) << " (" << hostile_object_at(l, bad) << ")";
}

void hostile_expect_untouched(qemu_machine &m, const hostile_layout &l)
{
	expect_patterned(m, l, l.ram_start, l.load_addr);
	expect_patterned(m, l, l.stack_top, l.stack_top + ABOVE);
	expect_patterned(m, l, l.bss_end, l.bss_end + 8);
	auto image = qmp_read_phys(m.qmp, l.load_addr, l.file_bytes.size());
	ASSERT_TRUE(image);
	auto diff = std::mismatch(image->begin(), image->end(), l.file_bytes.begin());
	EXPECT_TRUE(diff.first == image->end())
		<< "the image was written at " << qemu_hex(l.load_addr + (diff.first - image->begin()));
}

void hostile_finish(qemu_machine &m, const hostile_entry &k, const hostile_layout &l)
{
	SCOPED_TRACE("at the end of the run");
	hostile_stop_settled(m, l);
	hostile_expect_cores(m, k, l);
	hostile_expect_untouched(m, l);

	// the deepest byte the kernel ever wrote below _stack_top: below it the
	// whole stack still holds the pattern
	uint64_t depth = l.stack_top - first_unpatterned(m, l.bss_end, l.stack_top);
	std::cout << "[ stack    ] " << k.name << ": " << depth << " bytes below _stack_top\n";
	testing::Test::RecordProperty("stack_depth", std::to_string(depth));
	EXPECT_GT(depth, 0u);
	EXPECT_LE(depth, STACK_LIMIT);

	EXPECT_TRUE(qmp_quit(m.qmp));
	std::string want;
	for (uint64_t i = 1; i < k.cores; i++)
		want += k.psci;
	if (k.drops)
		want += "Exception return from AArch64 EL2 to AArch64 EL1 PC " + qemu_hex(l.in_el1) + "\n";
	std::string log = loader_int_log(m);
	std::vector<qemu_int_event> events = qemu_int_events(log);
	EXPECT_EQ(qemu_int_mismatch(events, qemu_int_events(want)), "") << "the kernel took an exception:\n" << log;
	// nor may vtcon, which watches the same log, take an exception of the
	// boot's for a fault of the kernel's
	for (const qemu_int_event &e : events)
		EXPECT_FALSE(fault_from_int_event(e)) << "taken for a fault: " << e.head;
}

// at the first prompt every byte of .bss is zero but for what the start-up
// has written since: the agent count and, in each registered record, the
// fields up to the name's terminator
void hostile_expect_bss_cleared(qemu_machine &m, const hostile_layout &l)
{
	auto bss = qmp_read_phys(m.qmp, l.bss_start, l.bss_end - l.bss_start);
	ASSERT_TRUE(bss);
	std::string &b = *bss;
	int32_t n;
	std::memcpy(&n, b.data() + (l.nagents - l.bss_start), sizeof n);
	ASSERT_TRUE(n >= 0 && n <= VT_MAX_AGENTS) << "vt_nagents " << n;
	std::memset(b.data() + (l.nagents - l.bss_start), 0, sizeof n);
	for (int i = 0; i < n; i++) {
		char *rec = b.data() + (l.agents - l.bss_start) + i * sizeof(vt_agent);
		char *name = rec + offsetof(vt_agent, name);
		std::memset(rec, 0, (size_t)(name - rec) + strnlen(name, sizeof(vt_agent::name)));
	}
	// the divisors a Pi's start-up works out for the rate the firmware
	// runs the UART's clock at
	for (const char *divisor : { "board_uart_ibrd", "board_uart_fbrd" })
		if (auto a = elf_symbol_address(l.img, divisor))
			std::memset(b.data() + (*a - l.bss_start), 0, 4);
	size_t nz = b.find_first_not_of('\0');
	EXPECT_EQ(nz, std::string::npos) << "not cleared: " << qemu_hex(l.bss_start + nz) << " ("
					 << hostile_object_at(l, l.bss_start + nz) << ")";
}
