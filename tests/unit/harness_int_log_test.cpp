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

// the log as a stream: an event is handed out once its last line has come,
// however the bytes are cut, and the same events as the whole log's
TEST(QemuIntLog, StreamHandsOutEachEventOnceComplete)
{
	const std::string psci =
		"Taking exception 11 [Hypervisor Call] on CPU 0\n...from EL1 to EL2\n"
		"...with ESR 0x16/0x5a000000\n...handled as PSCI call\n";
	const std::string log = psci + FAULT_10_0 + FAULT_7_2;
	for (size_t cut : { (size_t)1, (size_t)7, log.size() - 1 }) {
		qemu_int_stream s;
		std::vector<qemu_int_event> got;
		for (size_t at = 0; at + 1 < log.size(); at += cut) {
			std::string_view piece = std::string_view(log).substr(at, std::min(cut, log.size() - 1 - at));
			std::vector<qemu_int_event> e = qemu_int_stream_feed(s, piece);
			got.insert(got.end(), e.begin(), e.end());
		}
		// all but the last line end: the last event is still open
		EXPECT_EQ(got.size(), 2u) << "cut " << cut;
		std::vector<qemu_int_event> e = qemu_int_stream_feed(s, "\n");
		got.insert(got.end(), e.begin(), e.end());
		EXPECT_EQ(qemu_int_mismatch(got, qemu_int_events(log)), "") << "cut " << cut;
		EXPECT_EQ(got.size(), 3u);
	}
}
