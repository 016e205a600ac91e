// the Pi images entered at EL2 by a firmware that set nothing up there for
// EL1: the firmware stand-in, run at EL3 as QEMU starts the ELF, leaves
// CNTHCTL_EL2 at 0 (EL1's reads of the counter and its physical timer
// trapped), CNTVOFF_EL2 not 0 and CPTR_EL2 trapping FP, SIMD and
// CPACR_EL1, then enters the image at EL2 as the Pi's firmware does.
// QEMU's own entry leaves all three as EL1 needs them (its CNTHCTL_EL2
// resets to 3), so without the stand-in nothing here could fail. the
// kernel must set them up itself and start the session it starts when
// QEMU enters it, taking no exception (the Pi 3's pull sequence reads the
// counter at EL1, the renderer uses FP); read through QEMU's gdb stub,
// they are then as the start code sets them. the serial loader must set
// them up for the image it enters at EL2: a probe image reads them there.
// a board this machine's QEMU lacks is skipped, with why
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/elf_symbols.h"
#include "host/loader_link.h"
#include "host/qemu.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/run_program.h"
#include "tests/firmware/loader_boot.h"

namespace {

// what the stand-in leaves in CNTVOFF_EL2: anything but 0
const uint64_t LEFT_CNTVOFF = 0x123456789abc;
// what el2.S sets: CNTHCTL_EL2's EL1PCTEN and EL1PCEN, no virtual
// offset, CPTR_EL2's RES1 bits and no trap
const uint64_t CNTHCTL_FOR_EL1 = 3, CPTR_FOR_EL1 = 0x33ff;

const char *const PI_BOARDS[] = { "raspi3b", "raspi4b" };

class pi_el2 : public testing::TestWithParam<const char *> {
protected:
	void SetUp() override
	{
		std::string why;
		if (!qemu_has_board(*qemu_board_named(GetParam()), &why))
			GTEST_SKIP() << why;
	}

	std::string image(const char *file) const
	{
		return qemu_board_image(*qemu_board_named(GetParam()), VT_IMAGES_DIR, file);
	}

	// the ELF's entry, where the stand-in enters it, or a symbol's address
	static uint64_t address_in(const std::string &elf_path, const char *symbol = nullptr)
	{
		elf_image elf;
		std::string error;
		EXPECT_TRUE(elf_load(elf, elf_path, &error)) << error;
		if (!symbol)
			return elf.entry;
		std::optional<uint64_t> a = elf_symbol_address(elf, symbol);
		EXPECT_TRUE(a) << symbol << " missing from " << elf_path;
		return a.value_or(0);
	}

	// the ELF on every core at EL3, as QEMU starts it, but core 0 first in
	// the stand-in, which leaves EL2 trapping EL1 and enters the ELF at EL2;
	// QEMU's gdb stub on a socket in the machine's folder
	std::unique_ptr<qemu_machine> boot_behind_the_stand_in(const std::string &elf_path)
	{
		loader_params p;
		p.entry = address_in(elf_path);
		p.el2_traps = LEFT_CNTVOFF;
		qemu_config c;
		c.board = GetParam();
		c.kernel = elf_path;
		c.extra = { "-gdb", "unix:{dir}/gdb,server=on,wait=off" };
		std::string error;
		auto m = loader_boot(c, p, &error);
		EXPECT_TRUE(m) << error;
		return m;
	}
};

// the exception log once QEMU has quit: the stand-in's entry at EL2 and
// what follows it; "" when it holds exactly want's events, else what differs
std::string exceptions_but(qemu_machine &m, const std::string &want)
{
	EXPECT_TRUE(qmp_quit(m.qmp));
	EXPECT_NE(qemu_wait_exit(m, BOOT_MS), -1);
	const std::string log = loader_int_log(m);
	const std::vector<qemu_int_event> got = qemu_int_events(log), wanted = qemu_int_events(want);
	std::string mismatch = qemu_int_mismatch(got, wanted);
	if (mismatch.empty() && got.size() != wanted.size())
		mismatch = std::to_string(got.size()) + " events, wanted " + std::to_string(wanted.size());
	return mismatch.empty() ? "" : mismatch + "; the log:\n" + log;
}

std::string entered_at_el2(uint64_t entry)
{
	return "Exception return from AArch64 EL3 to AArch64 EL2 PC " + qemu_hex(entry) + "\n";
}

struct el2_controls {
	uint64_t cnthctl = ~0ull, cntvoff = ~0ull, cptr = ~0ull;
};

// core 0's, read by gdb through QEMU's stub, which stops the machine while
// it looks and lets it go on when it detaches
el2_controls core_0_controls(const qemu_machine &m, std::string *said)
{
	const temp_dir dir("vt-pi-el2-gdb");
	program_run r = run_program(
		"/usr/bin/env",
		{ "gdb-multiarch", "-batch", "-nx", "-ex", "target remote " + qemu_file(m, "gdb"), "-ex", "thread 1",
		  "-ex", "printf \"controls %lx %lx %lx\\n\", $CNTHCTL_EL2, $CNTVOFF_EL2, $CPTR_EL2", "-ex", "detach" },
		dir.path);
	*said = r.out + r.err;
	el2_controls c;
	const size_t at = r.out.find("controls ");
	if (r.status != 0 || at == std::string::npos ||
	    sscanf(r.out.c_str() + at, "controls %lx %lx %lx", &c.cnthctl, &c.cntvoff, &c.cptr) != 3)
		return {};
	return c;
}

TEST_P(pi_el2, kernel_sets_el2_up_for_el1_itself_and_starts_its_session)
{
	const std::vector<std::string> lines = { "about", "agents", "gpu cube 30", "gpu cube 45" };
	const std::string elf = image("kernel.elf");
	qemu_config direct;
	direct.board = GetParam();
	direct.kernel = elf;
	std::string error, want;
	{
		auto d = boot_to_prompt(direct, &error, &want);
		ASSERT_TRUE(d) << error;
		for (const std::string &line : lines) {
			ASSERT_TRUE(serial_send(d->serial, line + "\r"));
			serial_read r = read_to_prompt(d->serial);
			ASSERT_TRUE(r.ok()) << line;
			want += r.bytes;
		}
	}
	ASSERT_NE(want.find("gpu: rendered"), std::string::npos) << want;

	auto m = boot_behind_the_stand_in(elf);
	ASSERT_TRUE(m);
	serial_read banner = serial_read_until(m->serial, CONSOLE_PROMPT, BOOT_MS);
	ASSERT_TRUE(banner.ok()) << "no prompt: " << banner.bytes << "\n" << loader_int_log(*m);
	std::string got = banner.bytes;
	for (const std::string &line : lines) {
		ASSERT_TRUE(serial_send(m->serial, line + "\r"));
		serial_read r = read_to_prompt(m->serial);
		ASSERT_TRUE(r.ok()) << line << ": " << r.bytes;
		got += r.bytes;
	}
	EXPECT_TRUE(got == want) << "the session differs:\n" << got;

	std::string said;
	const el2_controls c = core_0_controls(*m, &said);
	EXPECT_EQ(c.cnthctl, CNTHCTL_FOR_EL1) << said;
	EXPECT_EQ(c.cntvoff, 0u) << said;
	EXPECT_EQ(c.cptr, CPTR_FOR_EL1) << said;

	// entered at EL2, dropped to EL1 (boot.S), and nothing taken since
	EXPECT_EQ(exceptions_but(*m, entered_at_el2(address_in(elf)) +
					     "Exception return from AArch64 EL2 to AArch64 EL1 PC " +
					     qemu_hex(address_in(elf, "in_el1")) + "\n"),
		  "");
}

// the probe the loader enters: EL2's three controls and CurrentEL in x0
// to x3, then b .
const uint32_t PROBE[] = {
	0xd53ce100,   // mrs x0, cnthctl_el2
	0xd53ce061,   // mrs x1, cntvoff_el2
	0xd53c1142,   // mrs x2, cptr_el2
	0xd5384243,   // mrs x3, CurrentEL
	0x14000000,   // b .
};

TEST_P(pi_el2, loader_sets_el2_up_for_the_image_it_enters)
{
	const std::string elf = image("loader.elf");
	auto m = boot_behind_the_stand_in(elf);
	ASSERT_TRUE(m);
	ASSERT_TRUE(serial_read_until(m->serial, "\r\n", BOOT_MS).ok()) << "no announcement\n" << loader_int_log(*m);
	const uint64_t at = qemu_board_named(GetParam())->raw_at;
	const std::string probe(reinterpret_cast<const char *>(PROBE), sizeof PROBE);
	ASSERT_TRUE(serial_send(m->serial, loader_request(at, probe, at) + probe));
	ASSERT_TRUE(serial_read_until_quiet(m->serial, "GO\r\n", QUIET_MS, ANSWER_MAX).ok());

	const uint64_t spin = at + sizeof PROBE - 4;
	std::optional<qmp_cpu_registers> r;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	while (!(r && r->pc == spin) && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		r = qmp_registers(m->qmp, 0);
	}
	ASSERT_TRUE(r && r->pc == spin) << "the probe not entered";
	EXPECT_EQ(r->x[3], 2u << 2) << "entered at EL2";
	EXPECT_EQ(r->x[0], CNTHCTL_FOR_EL1) << "CNTHCTL_EL2";
	EXPECT_EQ(r->x[1], 0u) << "CNTVOFF_EL2";
	EXPECT_EQ(r->x[2], CPTR_FOR_EL1) << "CPTR_EL2";
	EXPECT_EQ(exceptions_but(*m, entered_at_el2(address_in(elf))), "");
}

INSTANTIATE_TEST_SUITE_P(boards, pi_el2, testing::ValuesIn(PI_BOARDS),
			 [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}   // namespace
