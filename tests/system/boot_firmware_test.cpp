// the firmware stand-in on its own, without a kernel: it must pattern its ranges,
// hand over x0..x3, and turn alignment checking on at every entry level, or
// the boot tests built on it could not fail. the entry it jumps to is one
// planted instruction, an unaligned load, which must fault at once and park
// the core in the stand-in's vectors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/common/line_waits.h"
#include "tests/firmware/loader_boot.h"

namespace {

const uint64_t PROBE = 0x40100000;       // the planted instruction
const uint32_t LDR_X0_X1 = 0xf9400020;   // ldr x0, [x1]
const uint64_t UNALIGNED = 0x40200101;
const uint64_t PATTERN = 0x0123456789abcdef;
const loader_range FILLED = { 0x40300000, 0x40310000 };

// the vector "current EL, SP_ELx, synchronous", where the fault parks
const uint64_t VECTOR = loader_address("virt") + LOADER_VECTORS + 0x200;

bool parked(const qmp_cpu_registers &r)
{
	return r.pc >= VECTOR && r.pc < VECTOR + 0x80;
}

// EC 0x25, a data abort at the same level, with DFSC 0x21, an alignment
// fault. the instruction syndrome (ISV and ISS bits 23:14) is optional for
// it, and QEMU 7.2 gives it at EL2 where 10.0 does not: it is left out
const uint32_t ESR = 0x96000021, ESR_INSTRUCTION_SYNDROME = 0x01ffc000;

class loader_selftest : public testing::TestWithParam<int> {};

TEST_P(loader_selftest, patterns_hands_over_registers_and_faults_unaligned_loads)
{
	const int el = GetParam();
	loader_params p;
	p.entry = PROBE;
	p.pattern = PATTERN;
	p.regs[0] = 0x1111;
	p.regs[1] = UNALIGNED;
	p.regs[2] = 0x3333;
	p.regs[3] = 0x4444;
	p.ranges[0] = FILLED;

	qemu_config c;
	c.el = el;
	c.extra = { "-device",
		    "loader,addr=" + std::to_string(PROBE) + ",data=" + std::to_string(LDR_X0_X1) + ",data-len=4" };
	std::string error;
	auto m = loader_boot(c, p, &error);
	ASSERT_TRUE(m) << error;

	// parked sooner than a boot takes
	std::optional<qmp_cpu_registers> r;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	while (!(r && parked(*r)) && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		r = qmp_registers(m->qmp, 0);
	}
	ASSERT_TRUE(r);
	EXPECT_TRUE(parked(*r)) << std::hex << "pc 0x" << r->pc;
	EXPECT_EQ(r->current_el, el);
	EXPECT_EQ(r->x[0], p.regs[0]);   // the faulting load never wrote it
	EXPECT_EQ(r->x[1], p.regs[1]);
	EXPECT_EQ(r->x[2], p.regs[2]);
	EXPECT_EQ(r->x[3], p.regs[3]);

	auto mem = qmp_read_phys(m->qmp, FILLED.start, FILLED.end - FILLED.start + 8);
	ASSERT_TRUE(mem);
	std::string pattern(reinterpret_cast<const char *>(&PATTERN), 8), want;
	for (uint64_t a = FILLED.start; a < FILLED.end; a += 8)
		want += pattern;
	want += std::string(8, '\0');   // and not a doubleword more
	EXPECT_TRUE(*mem == want) << "range not patterned as asked";

	ASSERT_TRUE(qmp_quit(m->qmp));
	std::string lv = "EL" + std::to_string(el), log = loader_int_log(*m);
	std::vector<qemu_int_event> events = qemu_int_events(log);
	EXPECT_EQ(qemu_int_mismatch(events, { { "Taking exception 4 [Data Abort] on CPU 0",
						{ { "from", lv + " to " + lv },
						  { "FAR", qemu_hex(UNALIGNED) },
						  { "ELR", qemu_hex(PROBE) },
						  { "to", lv + " PC " + qemu_hex(VECTOR) + " PSTATE " +
								  qemu_hex(0x3c0 | el << 2 | 1) } } } }),
		  "")
		<< log;
	ASSERT_FALSE(events.empty());
	unsigned ec = 0, esr = 0;
	EXPECT_EQ(sscanf(events[0].fields["ESR"].c_str(), "0x%x/0x%x", &ec, &esr), 2) << log;
	EXPECT_EQ(ec, 0x25u);
	EXPECT_EQ(esr & ~ESR_INSTRUCTION_SYNDROME, ESR) << qemu_hex(esr);
}

INSTANTIATE_TEST_SUITE_P(entry_levels, loader_selftest, testing::Values(1, 2, 3),
			 [](const testing::TestParamInfo<int> &i) { return "el" + std::to_string(i.param); });

}   // namespace
