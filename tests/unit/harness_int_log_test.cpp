// the test harness's own reader of QEMU's interrupt log (tests/firmware),
// which the boot tests compare a fault by
#include <gtest/gtest.h>

#include "loader_boot.h"

// an alignment fault as QEMU 7.2 logs it, and as 10.0 does with its SPSR line
static const char FAULT_7_2[] =
	"Taking exception 4 [Data Abort] on CPU 0\n"
	"...from EL2 to EL2\n"
	"...with ESR 0x25/0x97c08021\n"
	"...with FAR 0x40200101\n"
	"...with ELR 0x40100000\n"
	"...to EL2 PC 0x40000a00 PSTATE 0x3c9\n";
static const char FAULT_10_0[] =
	"Taking exception 4 [Data Abort] on CPU 0\n"
	"...from EL2 to EL2\n"
	"...with ESR 0x25/0x96000021\n"
	"...with SPSR 0x3c9\n"
	"...with FAR 0x40200101\n"
	"...with ELR 0x40100000\n"
	"...to EL2 PC 0x40000a00 PSTATE 0x3c9\n";

TEST(QemuIntLog, EventsAreReadFieldByField)
{
	std::vector<qemu_int_event> e = qemu_int_events(
		std::string(FAULT_10_0) + "Exception return from AArch64 EL2 to AArch64 EL1 PC 0x40080040\n");
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].head, "Taking exception 4 [Data Abort] on CPU 0");
	EXPECT_EQ(e[0].fields, (std::map<std::string, std::string>{ { "from", "EL2 to EL2" },
								    { "ESR", "0x25/0x96000021" },
								    { "SPSR", "0x3c9" },
								    { "FAR", "0x40200101" },
								    { "ELR", "0x40100000" },
								    { "to", "EL2 PC 0x40000a00 PSTATE 0x3c9" } }));
	EXPECT_EQ(e[1].head, "Exception return from AArch64 EL2 to AArch64 EL1 PC 0x40080040");
	EXPECT_TRUE(e[1].fields.empty());
	EXPECT_TRUE(qemu_int_events("").empty());
}

TEST(QemuIntLog, ComparesOnlyTheFieldsWanted)
{
	auto want = [](std::map<std::string, std::string> f) {
		return std::vector<qemu_int_event>{ { "Taking exception 4 [Data Abort] on CPU 0", f } };
	};
	const struct {
		const char *log;
		std::vector<qemu_int_event> want;
		const char *mismatch;
	} cases[] = {
		// a field the wanted log lacks (SPSR) is not compared
		{ FAULT_10_0, qemu_int_events(FAULT_7_2 + std::string()),
		  "event 1: ESR \"0x25/0x96000021\", wanted \"0x25/0x97c08021\"" },
		{ FAULT_10_0, want({ { "FAR", "0x40200101" }, { "to", "EL2 PC 0x40000a00 PSTATE 0x3c9" } }), "" },
		{ FAULT_7_2, want({ { "FAR", "0x40200101" } }), "" },
		{ FAULT_7_2, want({ { "SPSR", "0x3c9" } }), "event 1: no SPSR, wanted \"0x3c9\"" },
		{ FAULT_7_2, want({ { "ELR", "0x40100004" } }), "event 1: ELR \"0x40100000\", wanted \"0x40100004\"" },
		{ FAULT_7_2, {}, "event 1: \"Taking exception 4 [Data Abort] on CPU 0\", wanted none" },
		{ "", want({}), "event 1: missing, wanted \"Taking exception 4 [Data Abort] on CPU 0\"" },
		{ "Taking exception 1 [Undefined Instruction] on CPU 0\n", want({}),
		  "event 1: \"Taking exception 1 [Undefined Instruction] on CPU 0\", wanted \"Taking exception 4 [Data Abort] on CPU 0\"" },
	};
	for (const auto &k : cases)
		EXPECT_EQ(qemu_int_mismatch(qemu_int_events(k.log), k.want), k.mismatch) << k.log;
}
