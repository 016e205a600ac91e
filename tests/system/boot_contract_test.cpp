// the entry contract under QEMU, at EL1, EL2 and EL3 on four cores, behind
// the test loader: RAM around the image, .bss and the stack full of a
// pattern, garbage in x0..x3, alignment checking on. one boot per entry
// level, looked at through QMP at the first prompt and again after a
// workload of every command, a render and a whole frame dump.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "host/elf_symbols.h"
#include "kernel/kernel.h"
#include "loader_boot.h"

namespace {

const uint64_t LOAD_ADDR = 0x40080000;
const uint64_t PATTERN = 0xa55a3cc35aa5c33c;
const uint64_t MARGIN = 0x10000;   // patterned RAM below the image and above the stack
const int CORES = 4;
const uint64_t STACK_LIMIT = 2048;

const std::string PROMPT = "vantrope> ";
const std::string BANNER_LINE = "  Bare metal. Agents online. GPU ready.\r\n";
const std::string BANNER = "\r\n  Vantrope NG v0.1\r\n" + BANNER_LINE
			   + "  Type 'help' for the commands.\r\n\r\n" + PROMPT;
const std::string PPM_LINE = "gpu: dumping PPM frame...\r\n";
const size_t PPM_BYTES = 480017;
const int BOOT_MS = 5000, REPLY_MS = 5000, PPM_MS = 30000;

struct entry_case {
	const char *name;
	int el;              // the level QEMU enters at
	int run_el;          // the level the kernel must run at
	uint64_t cores;      // cores the loader leaves running (it starts the secondaries by PSCI)
	const char *psci;    // how one CPU_ON of the loader shows in the exception log
	bool drops;          // the kernel leaves EL2 by ERET
};

const entry_case CASES[] = {
	{ "el1", 1, 1, CORES,
	  "Taking exception 11 [Hypervisor Call] on CPU 0\n...from EL1 to EL2\n"
	  "...with ESR 0x16/0x5a000000\n...handled as PSCI call\n",
	  false },
	{ "el2", 2, 1, CORES,
	  "Taking exception 13 [Secure Monitor Call] on CPU 0\n...from EL2 to EL3\n"
	  "...with ESR 0x17/0x5e000000\n...handled as PSCI call\n",
	  true },
	// with EL3 QEMU has no PSCI to offer and starts every core at the ELF entry
	{ "el3", 3, 3, 1, "", false },
};

void PrintTo(const entry_case &k, std::ostream *os)
{
	*os << k.name;
}

// the addresses the checks need, from the image's symbol table
struct layout {
	uint64_t bss_start = 0, bss_end = 0, stack_top = 0;
	uint64_t halt = 0, in_el1 = 0, getc = 0, getc_end = 0;
	uint64_t nagents = 0, agents = 0;
	elf_image img;
};

bool load_layout(layout &l, std::string *error)
{
	if (!elf_load(l.img, VT_KERNEL_ELF, error))
		return false;
	struct want { const char *name; uint64_t *at; };
	for (const want &w : { want{ "_bss_start", &l.bss_start }, want{ "_bss_end", &l.bss_end },
			       want{ "_stack_top", &l.stack_top }, want{ "halt", &l.halt },
			       want{ "in_el1", &l.in_el1 }, want{ "uart_getc", &l.getc },
			       want{ "vt_nagents", &l.nagents }, want{ "vt_agents", &l.agents } }) {
		auto a = elf_symbol_address(l.img, w.name);
		if (!a) {
			*error = std::string(w.name) + " missing from " VT_KERNEL_ELF;
			return false;
		}
		*w.at = *a;
	}
	l.getc_end = l.getc + l.img.symbols.at("uart_getc").size;
	return true;
}

// in the entry code's idle loop: wfe, b halt
bool idles(const layout &l, uint64_t pc)
{
	return pc >= l.halt && pc < l.halt + 8;
}

// the object of the image at a, for messages
std::string object_at(const layout &l, uint64_t a)
{
	for (const auto &[name, s] : l.img.symbols)
		if (s.type == 1 && a >= s.value && a < s.value + s.size)
			return name + "+" + std::to_string(a - s.value);
	return "no object";
}

uint8_t pattern_byte(uint64_t a)
{
	return (uint8_t)(PATTERN >> 8 * (a % 8));
}

// the first byte of [start, end) that lost its pattern, or end
uint64_t first_unpatterned(qemu_machine &m, uint64_t start, uint64_t end)
{
	auto mem = qmp_read_phys(m.qmp, start, end - start);
	EXPECT_TRUE(mem) << "pmemsave of " << loader_hex(start);
	if (!mem)
		return start;
	for (uint64_t i = 0; i < mem->size(); i++)
		if ((uint8_t)(*mem)[i] != pattern_byte(start + i))
			return start + i;
	return end;
}

void expect_patterned(qemu_machine &m, const layout &l, uint64_t start, uint64_t end)
{
	uint64_t bad = first_unpatterned(m, start, end);
	EXPECT_EQ(bad, end) << "written at " << loader_hex(bad) << " (" << object_at(l, bad) << ")";
}

// RAM the kernel has no business writing: below the image, above the
// stack, and the doubleword at the bottom of the stack, which the .bss
// clear must not reach
void expect_outside_untouched(qemu_machine &m, const layout &l)
{
	expect_patterned(m, l, LOAD_ADDR - MARGIN, LOAD_ADDR);
	expect_patterned(m, l, l.stack_top, l.stack_top + MARGIN);
	expect_patterned(m, l, l.bss_end, l.bss_end + 8);
}

// core 0 waits for input in the shell at the level the case wants, with
// D, A, I and F masked (the kernel's doing after EL2, the loader's reset
// state otherwise); the others wait in the entry code's idle loop
void expect_cores(qemu_machine &m, const entry_case &k, const layout &l)
{
	auto r = qmp_registers(m.qmp, 0);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->current_el, k.run_el);
	EXPECT_TRUE(r->sp_elx) << "runs on SP_EL0";
	EXPECT_EQ(r->pstate & 0x10, 0u) << "not AArch64";
	EXPECT_EQ(r->pstate & 0x3c0, 0x3c0u) << "D, A, I, F not all masked: PSTATE " << loader_hex(r->pstate);
	EXPECT_TRUE(r->pc >= l.getc && r->pc < l.getc_end) << "core 0 at " << loader_hex(r->pc) << ", not in uart_getc";
	for (int cpu = 1; cpu < CORES; cpu++) {
		auto s = qmp_registers(m.qmp, cpu);
		ASSERT_TRUE(s);
		EXPECT_TRUE(idles(l, s->pc)) << "core " << cpu << " at " << loader_hex(s->pc);
	}
}

// PSCI starts a core asynchronously: it may not have taken its first step
// when core 0 is already at the prompt
void wait_secondaries_parked(qemu_machine &m, const layout &l)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	for (int cpu = 1; cpu < CORES; cpu++) {
		for (;;) {
			auto s = qmp_registers(m.qmp, cpu);
			if (!s || idles(l, s->pc) || std::chrono::steady_clock::now() > deadline)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
}

// at the first prompt every byte of .bss is zero but for what the start-up
// has written since: the agent count and, in each registered record, the
// fields up to the name's terminator
void expect_bss_cleared(qemu_machine &m, const layout &l)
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
	size_t nz = b.find_first_not_of('\0');
	EXPECT_EQ(nz, std::string::npos) << "not cleared: " << loader_hex(l.bss_start + nz) << " ("
					 << object_at(l, l.bss_start + nz) << ")";
}

// a command line and what comes back up to the next prompt
std::string command(qemu_machine &m, const std::string &line)
{
	EXPECT_TRUE(serial_send(m.serial, line + "\r"));
	serial_read r = serial_read_until(m.serial, PROMPT, REPLY_MS);
	EXPECT_TRUE(r.ok()) << line << ": no prompt after " << r.bytes.size() << " bytes";
	return r.bytes;
}

// every command, a render and a whole frame; the text that came back
std::string run_workload(qemu_machine &m)
{
	std::string text;
	for (const char *line : { "help", "about", "agents", "clear", "gpu info", "gpu cube 30" })
		text += command(m, line);

	EXPECT_TRUE(serial_send(m.serial, "gpu ppm\r"));
	serial_read head = serial_read_until(m.serial, PPM_LINE, REPLY_MS);
	EXPECT_TRUE(head.ok()) << "no frame announced";
	if (!head.ok())
		return text + head.bytes;
	serial_read frame = serial_read_exact(m.serial, PPM_BYTES, PPM_MS);
	EXPECT_TRUE(frame.ok()) << "frame cut short at " << frame.bytes.size() << " bytes";
	serial_read tail = serial_read_until(m.serial, PROMPT, REPLY_MS);
	EXPECT_EQ(tail.bytes, PROMPT) << "the frame is not exactly " << PPM_BYTES << " bytes";
	return text + head.bytes + tail.bytes;
}

// how far below _stack_top the kernel ever wrote
uint64_t stack_depth(qemu_machine &m, const layout &l)
{
	return l.stack_top - first_unpatterned(m, l.bss_end, l.stack_top);
}

class boot_contract : public testing::TestWithParam<entry_case> {};

TEST_P(boot_contract, holds_from_the_first_prompt_through_a_workload)
{
	const entry_case &k = GetParam();
	layout l;
	std::string error;
	ASSERT_TRUE(load_layout(l, &error)) << error;

	loader_params p;
	p.entry = LOAD_ADDR;
	p.pattern = PATTERN;
	p.cores = k.cores;
	const uint64_t garbage[4] = { 0x40000001, ~0ull, 0xdeadbeefdeadbeef, PATTERN };
	std::memcpy(p.regs, garbage, sizeof garbage);
	p.ranges[0] = { LOAD_ADDR - MARGIN, LOAD_ADDR };
	p.ranges[1] = { l.bss_start, l.stack_top + MARGIN };

	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	c.el = k.el;
	c.smp = CORES;
	auto m = loader_boot(c, p, &error);
	ASSERT_TRUE(m) << error;

	ASSERT_EQ(serial_read_until(m->serial, PROMPT, BOOT_MS).bytes, BANNER);
	{
		SCOPED_TRACE("at the first prompt");
		wait_secondaries_parked(*m, l);
		ASSERT_TRUE(qmp_stop(m->qmp));
		expect_cores(*m, k, l);
		expect_bss_cleared(*m, l);
		expect_outside_untouched(*m, l);
		ASSERT_TRUE(qmp_cont(m->qmp));
	}

	std::string text = run_workload(*m);
	EXPECT_EQ(text.find(BANNER_LINE), std::string::npos) << "a second banner";
	EXPECT_EQ(serial_read_idle(m->serial, 100, 1000).bytes, "") << "output after the prompt";
	{
		SCOPED_TRACE("after the workload");
		ASSERT_TRUE(qmp_stop(m->qmp));
		expect_cores(*m, k, l);
		expect_outside_untouched(*m, l);
		uint64_t depth = stack_depth(*m, l);
		std::cout << "[ stack    ] " << k.name << ": " << depth << " bytes below _stack_top\n";
		RecordProperty("stack_depth", std::to_string(depth));
		EXPECT_GT(depth, 0u);
		EXPECT_LE(depth, STACK_LIMIT);
	}

	// nothing but the loader's PSCI calls, and the kernel's one drop from EL2
	ASSERT_TRUE(qmp_quit(m->qmp));
	std::string want;
	for (uint64_t i = 1; i < k.cores; i++)
		want += k.psci;
	if (k.drops)
		want += "Exception return from AArch64 EL2 to AArch64 EL1 PC " + loader_hex(l.in_el1) + "\n";
	EXPECT_EQ(loader_int_log(*m), want);
}

INSTANTIATE_TEST_SUITE_P(entry_levels, boot_contract, testing::ValuesIn(CASES),
			 [](const testing::TestParamInfo<entry_case> &i) { return std::string(i.param.name); });

}  // namespace
