// the host library's parsers and the QEMU command line, without a machine
#include <gtest/gtest.h>

#include <algorithm>

#include "host/json.h"
#include "host/qemu.h"
#include "host/qmp.h"

TEST(Json, ReadsAQmpReplyWithEscapes)
{
	auto v = json_parse("{\"return\": \"\\r\\nCPU#0\\r\\n\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\t\","
			    " \"n\": [1, -2.5e1, true, false, null, {}], \"id\": 18446744073709551615}\r\n");
	ASSERT_TRUE(v);
	EXPECT_EQ(v->kind, JSON_OBJECT);
	EXPECT_EQ(v->get("return")->text, "\r\nCPU#0\r\n\xc3\xa9\xf0\x9f\x98\x80\"\\/\t");
	const json_value &n = *v->get("n");
	ASSERT_EQ(n.items.size(), 6u);
	EXPECT_EQ(n.items[1].number, -25);
	EXPECT_TRUE(n.items[2].boolean);
	EXPECT_EQ(n.items[3].kind, JSON_BOOL);
	EXPECT_EQ(n.items[4].kind, JSON_NULL);
	EXPECT_EQ(n.items[5].kind, JSON_OBJECT);
	EXPECT_EQ(v->get("id")->text, "18446744073709551615");   // kept as written, past double precision
	EXPECT_EQ(v->get("missing"), nullptr);
}

TEST(Json, RefusesMalformedText)
{
	for (const char *bad : { "", "{", "{\"a\" 1}", "{\"a\": 1,}", "[1 2]", "\"open", "tru", "nul",
				 "{} {}", "\"\\x\"", "\"\\u12\"", "-", "1.2.3", "[" }) {
		EXPECT_FALSE(json_parse(bad)) << bad;
	}
	EXPECT_FALSE(json_parse(std::string(100, '[') + std::string(100, ']')));   // too deep
}

TEST(Json, QuotedTextReadsBackUnchanged)
{
	std::string all;
	for (int c = 1; c < 256; c++)
		all += (char)c;
	auto v = json_parse(json_quote(all));
	ASSERT_TRUE(v);
	EXPECT_EQ(v->text, all);
}

// as QEMU 7.2 prints them: a running core with the FP registers, and a
// core that never started
static const char *const BOOT_CPU =
	"CPU#0\r\n"
	" PC=0000000040080e68 X00=00000000400811da X01=0000000000000191\r\n"
	"X02=0000000000000007 X03=0000000000000000 X04=0000000000000000\r\n"
	"X05=0000000000000000 X06=0000000000000000 X07=0000000000000000\r\n"
	"X08=0000000009000018 X09=0000000000000090 X10=000000000000000d\r\n"
	"X11=0000000000000000 X12=0000000000000090 X13=0000000000000000\r\n"
	"X14=0000000000000000 X15=0000000000000000 X16=0000000000000000\r\n"
	"X17=0000000000000000 X18=0000000000000000 X19=0000000000000000\r\n"
	"X20=0000000000000000 X21=0000000000000000 X22=0000000000000000\r\n"
	"X23=0000000000000000 X24=0000000000000000 X25=0000000000000000\r\n"
	"X26=0000000000000000 X27=0000000000000000 X28=0000000000000000\r\n"
	"X29=0000000040085520 X30=0000000040080cfc  SP=0000000040085490\r\n"
	"PSTATE=800003c5 N--- EL1h     FPCR=00000000 FPSR=00000000\r\n"
	"Q00=0000000000000000:0000000000000000 Q01=0000000000000000:0000000000000000\r\n";

static const char *const PARKED_CPU =
	"CPU#1\n"
	" PC=0000000040080000 X00=0000000000000000 X01=0000000000000000\n"
	"X02=0000000000000000 X03=0000000000000000 X04=0000000000000000\n"
	"X05=0000000000000000 X06=0000000000000000 X07=0000000000000000\n"
	"X08=0000000000000000 X09=0000000000000000 X10=0000000000000000\n"
	"X11=0000000000000000 X12=0000000000000000 X13=0000000000000000\n"
	"X14=0000000000000000 X15=0000000000000000 X16=0000000000000000\n"
	"X17=0000000000000000 X18=0000000000000000 X19=0000000000000000\n"
	"X20=0000000000000000 X21=0000000000000000 X22=0000000000000000\n"
	"X23=0000000000000000 X24=0000000000000000 X25=0000000000000000\n"
	"X26=0000000000000000 X27=0000000000000000 X28=0000000000000000\n"
	"X29=0000000000000000 X30=000000000000000d  SP=0000000000000000\n"
	"PSTATE=0000000d ---- EL3h    FPU disabled\n";

TEST(QmpRegisters, ParsesInfoRegistersOfOneCpu)
{
	auto r = qmp_parse_registers(BOOT_CPU);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->pc, 0x40080e68u);
	EXPECT_EQ(r->x[0], 0x400811dau);
	EXPECT_EQ(r->x[8], 0x9000018u);
	EXPECT_EQ(r->x[10], 0xdu);
	EXPECT_EQ(r->x[29], 0x40085520u);
	EXPECT_EQ(r->x[30], 0x40080cfcu);
	EXPECT_EQ(r->sp, 0x40085490u);
	EXPECT_EQ(r->pstate, 0x800003c5u);
	EXPECT_EQ(r->current_el, 1);
	EXPECT_TRUE(r->sp_elx);

	auto p = qmp_parse_registers(PARKED_CPU);
	ASSERT_TRUE(p);
	EXPECT_EQ(p->current_el, 3);
	EXPECT_EQ(p->x[30], 0xdu);
	EXPECT_EQ(p->sp, 0u);
}

TEST(QmpRegisters, IncompleteOutputIsRefused)
{
	std::string text = BOOT_CPU;
	for (const char *name : { " PC=", "X17=", "PSTATE=", " SP=" }) {
		std::string cut = text;
		cut.replace(cut.find(name), strlen(name), " ZZ=");
		EXPECT_FALSE(qmp_parse_registers(cut)) << name;
	}
	EXPECT_FALSE(qmp_parse_registers(""));
}

static bool has_pair(const std::vector<std::string> &a, const std::string &opt, const std::string &val)
{
	for (size_t i = 0; i + 1 < a.size(); i++)
		if (a[i] == opt && a[i + 1] == val)
			return true;
	return false;
}

TEST(QemuCommandLine, EntryLevelPicksTheMachine)
{
	const struct {
		int el;
		const char *machine;
	} cases[] = { { 1, "virt" }, { 2, "virt,virtualization=on" }, { 3, "virt,secure=on" } };
	for (const auto &k : cases) {
		qemu_config c;
		c.el = k.el;
		EXPECT_TRUE(has_pair(qemu_command_line(c, "/d"), "-M", k.machine)) << k.el;
	}
}

TEST(QemuCommandLine, HoldsTheBoardTheSocketsAndTheExtras)
{
	qemu_config c;
	c.kernel = "/k.elf";
	c.smp = 4;
	c.extra = { "-d", "int", "-D", "{dir}/int.log", "-S" };
	auto a = qemu_command_line(c, "/tmp/x");
	EXPECT_EQ(a.front(), "qemu-system-aarch64");
	EXPECT_EQ(a[1], "-nodefaults");
	EXPECT_TRUE(has_pair(a, "-cpu", "cortex-a53"));
	EXPECT_TRUE(has_pair(a, "-smp", "4"));
	EXPECT_TRUE(has_pair(a, "-m", "128M"));
	EXPECT_TRUE(has_pair(a, "-display", "none"));
	EXPECT_TRUE(has_pair(a, "-kernel", "/k.elf"));
	EXPECT_TRUE(has_pair(a, "-serial", "unix:/tmp/x/serial,server=on,wait=on"));
	EXPECT_EQ(std::find(a.begin(), a.end(), "-qmp"), a.end());
	EXPECT_TRUE(has_pair(a, "-D", "/tmp/x/int.log"));
	EXPECT_EQ(a.back(), "-S");

	c.qmp = true;
	c.kernel.clear();
	a = qemu_command_line(c, "/tmp/x");
	EXPECT_TRUE(has_pair(a, "-qmp", "unix:/tmp/x/qmp,server=on,wait=off"));
	EXPECT_EQ(std::find(a.begin(), a.end(), "-kernel"), a.end());
}
