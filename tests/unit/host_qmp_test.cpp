// the QMP client: registers parsed from HMP's text, and the client against
// a scripted peer that plays QEMU
#include <gtest/gtest.h>

#include "host/qmp.h"
#include "line_pair.h"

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

// a QMP client on one end of a socket pair; the test plays QEMU on the other
struct fake_qemu {
	qmp_client q;
	serial_session far;

	fake_qemu()
	{
		connect_pair(q.line, far);
		q.timeout_ms = 300;
	}
	void say(const std::string &text) { EXPECT_TRUE(serial_send(far, text)); }
	// the next message the client sent, parsed
	nlohmann::json heard()
	{
		return nlohmann::json::parse(serial_read_until(far, "\n", 1000).bytes, nullptr, false);
	}
};

static const std::string STOP_EVENT = "{\"timestamp\": {\"seconds\": 1, \"microseconds\": 2}, \"event\": \"STOP\"}\r\n";
static const std::string RESUME_EVENT =
	"{\"timestamp\": {\"seconds\": 3, \"microseconds\": 4}, \"event\": \"RESUME\"}\r\n";

TEST(QmpClient, EventsBeforeTheReplyAreKeptAndTheReplyParsed)
{
	fake_qemu f;
	const std::string reply = "{\"return\": {\"status\": \"running\", \"running\": true}}\r\n";
	f.say(STOP_EVENT + RESUME_EVENT + reply);
	qmp_reply r = qmp_execute(f.q, "query-status");
	EXPECT_EQ(f.heard(), nlohmann::json({ { "execute", "query-status" } }));
	EXPECT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.json, reply);
	EXPECT_EQ(r.value["return"]["status"], "running");
	EXPECT_EQ(r.value["return"]["running"], true);
	EXPECT_EQ(f.q.events, (std::vector<std::string>{ STOP_EVENT, RESUME_EVENT }));
}

TEST(QmpClient, FailuresComeBackAsFailedRepliesWithTheReason)
{
	const struct {
		const char *what;
		std::string reply;   // what the peer says, then it stays silent
		std::string error;
	} cases[] = {
		{ "error",
		  "{\"error\": {\"class\": \"CommandNotFound\", \"desc\": \"The command nope has not been found\"}}\r\n",
		  "The command nope has not been found" },
		{ "error without desc", "{\"error\": {\"class\": \"GenericError\"}}\r\n",
		  "{\"error\": {\"class\": \"GenericError\"}}\r\n" },
		{ "malformed", "{\"return\": }\r\n", "bad reply: {\"return\": }\r\n" },
		{ "a reply cut short", "{\"return\": {}", "no reply to nope" },
		{ "only an event", STOP_EVENT, "no reply to nope" },
	};
	for (const auto &k : cases) {
		fake_qemu f;
		f.say(k.reply);
		qmp_reply r = qmp_execute(f.q, "nope");
		EXPECT_FALSE(r.ok) << k.what;
		EXPECT_EQ(r.error, k.error) << k.what;
	}
}

TEST(QmpClient, HmpTextIsDecodedAndItsCommandLineSentAsJson)
{
	fake_qemu f;
	f.say("{\"return\": \"\\r\\nCPU#0\\r\\n\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\t\"}\r\n"
	      "{\"return\": {}}\r\n");
	const std::string line = "info \"registers\"\\\t";
	EXPECT_EQ(qmp_hmp(f.q, line, 1), "\r\nCPU#0\r\n\xc3\xa9\xf0\x9f\x98\x80\"\\/\t");
	nlohmann::json sent = f.heard();
	EXPECT_EQ(sent["execute"], "human-monitor-command");
	EXPECT_EQ(sent["arguments"], nlohmann::json({ { "command-line", line }, { "cpu-index", 1 } }));
	EXPECT_EQ(qmp_hmp(f.q, "info registers"), std::nullopt);   // a reply that is no text
	EXPECT_EQ(f.heard()["arguments"], nlohmann::json({ { "command-line", "info registers" } }));
}

TEST(QmpClient, CpuCountIsTheLengthOfTheReturnedList)
{
	fake_qemu f;
	f.say("{\"return\": [{\"cpu-index\": 0}, {\"cpu-index\": 1}, {\"cpu-index\": 2}]}\r\n"
	      "{\"return\": {}}\r\n");
	EXPECT_EQ(qmp_cpu_count(f.q), 3);
	EXPECT_EQ(qmp_cpu_count(f.q), -1);
}
