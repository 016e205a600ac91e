// the shell of the real image, byte for byte through the serial line
#include <gtest/gtest.h>

#include "host/console.h"
#include "host/qemu.h"
#include "tests/common/line_waits.h"

static const std::string PROMPT(CONSOLE_PROMPT);
// after a reply of the length wanted, how long the line must stay silent
// to show that nothing more comes: more would follow at once
static const int AFTER_MS = 20;

static const std::string BANNER =
	"\r\n"
	"  Vantrope NG v0.1\r\n"
	"  Bare metal. Agents online. GPU ready.\r\n"
	"  Type 'help' for the commands.\r\n"
	"\r\n" +
	PROMPT;

static const std::string ABOUT =
	"Vantrope NG v0.1\r\n"
	"Bare-metal ARM64. Agents + GPU + GUI.\r\n"
	"One core, no MMU, no interrupts: everything you see is polled.\r\n";

static const std::string HELP =
	"commands:\r\n"
	"  about    - about this kernel\r\n"
	"  agents   - list the agent crew\r\n"
	"  gpu      - Ossel GPU: info | cube [angle] | ppm\r\n"
	"  help     - this help\r\n"
	"  clear    - clear screen\r\n";

static const std::string AGENTS =
	"agent crew:\r\n"
	"  dapo [101] dapo / idle (eta 972)\r\n"
	"  tesk [102] tesk / idle (eta 972)\r\n"
	"  quavel [103] quavel / idle (eta 972)\r\n"
	"  ilmor [104] ilmor / idle (eta 972)\r\n"
	"  swarn-00 [201] swarn / idle (eta 972)\r\n"
	"  swarn-01 [202] swarn / idle (eta 972)\r\n"
	"  swarn-02 [203] swarn / idle (eta 972)\r\n"
	"  swarn-03 [204] swarn / idle (eta 972)\r\n"
	"  fenwix [301] fenwix / idle (eta 972)\r\n"
	"  rumo [401] rumo / idle (eta 972)\r\n";

static const std::string GPU_USAGE = "gpu: info | cube [angle] | ppm\r\n";

// one machine for the whole program: every case ends at the prompt with
// an empty line, so the cases compose; one that fails leaves the line at
// the prompt too, or a fresh machine
class Shell : public testing::Test {
protected:
	static inline std::unique_ptr<qemu_machine> machine;
	static inline std::string boot_output, boot_error;

	static void boot()
	{
		qemu_config c;
		c.kernel = VT_KERNEL_ELF;
		machine = boot_to_prompt(c, &boot_error, &boot_output);
	}

	static void SetUpTestSuite()
	{
		if (!machine)
			boot();
	}

	void SetUp() override { ASSERT_TRUE(machine) << boot_error; }
	void TearDown() override
	{
		if (HasFailure() && machine && !drain_to_prompt(machine->serial))
			boot();
	}

	// what the kernel sends for the input: exactly want.size() bytes are
	// read, then whatever else comes at once
	static std::string reply(const std::string &in, size_t n)
	{
		EXPECT_TRUE(serial_send(machine->serial, in));
		std::string got = serial_read_exact_quiet(machine->serial, n, QUIET_MS).bytes;
		return got + serial_read_idle(machine->serial, AFTER_MS, QUIET_MS).bytes;
	}
};

TEST_F(Shell, FirstOutputIsTheBannerAndThePrompt)
{
	EXPECT_EQ(boot_output, BANNER);
}

TEST_F(Shell, GpuInfoPrintsTheStatusText)
{
	ASSERT_TRUE(serial_send(machine->serial, "gpu info\r"));
	serial_read r = read_to_prompt(machine->serial);
	ASSERT_TRUE(r.ok()) << testing::PrintToString(r.bytes);
	EXPECT_TRUE(r.bytes.starts_with("gpu info\r\nOssel GPU v0.1 on NESK bare metal\r\n"))
		<< testing::PrintToString(r.bytes);
}

struct shell_case {
	const char *name;
	std::string in;
	std::string out;   // everything the kernel sends back, to the prompt
};

static void PrintTo(const shell_case &c, std::ostream *os)
{
	*os << c.name;
}

// the reply to a line typed as echo and ended with a carriage return
static std::string line(const std::string &echo, const std::string &output)
{
	return echo + "\r\n" + output + PROMPT;
}

// bytes the editor drops: control bytes but backspace, line feed and
// carriage return; everything from 128 up
static std::string dropped_bytes()
{
	std::string s;
	for (int b = 0; b < 256; b++)
		if ((b < 32 && b != 8 && b != 10 && b != 13) || b >= 128)
			s += (char)b;
	return s;
}

static const std::string X127(127, 'x');

static const shell_case cases[] = {
	// commands
	{ "About", "about\r", line("about", ABOUT) },
	{ "Agents", "agents\r", line("agents", AGENTS) },
	{ "Help", "help\r", line("help", HELP) },
	{ "Clear", "clear\r", "clear\r\n\033[2J\033[H" + PROMPT },
	{ "GpuWithoutSubcommand", "gpu\r", line("gpu", GPU_USAGE) },
	{ "GpuWithSpacesOnly", "gpu   \r", line("gpu   ", GPU_USAGE) },
	{ "AboutIgnoresSpacesAndArgument", "  about   x\r", line("  about   x", ABOUT) },
	{ "HelpIgnoresArgument", "help me\r", line("help me", HELP) },

	// command words match whole and case-sensitively
	{ "UpperCaseWord", "ABOUT\r", line("ABOUT", "unknown: ABOUT\r\n") },
	{ "PrefixOfWord", "abou\r", line("abou", "unknown: abou\r\n") },
	{ "LongerWord", "aboutx\r", line("aboutx", "unknown: aboutx\r\n") },
	{ "UnknownWordAlone", "  foo   bar\r", line("  foo   bar", "unknown: foo\r\n") },

	// line ends
	{ "LineFeedEndsALine", "about\n", line("about", ABOUT) },
	{ "CarriageReturnLineFeedGivesASecondPrompt", "help\r\n", line("help", HELP) + "\r\n" + PROMPT },
	{ "EmptyLine", "\r", "\r\n" + PROMPT },
	{ "SpacesOnlyLine", "   \r", "   \r\n" + PROMPT },
	{ "EmptyLinesInARow", "\n\r\r\n", "\r\n" + PROMPT + "\r\n" + PROMPT + "\r\n" + PROMPT + "\r\n" + PROMPT },

	// editing
	{ "Echo", "hello world\r", line("hello world", "unknown: hello\r\n") },
	{ "Backspace", "abc\b\bx\r", line("abc\b \b\b \bx", "unknown: ax\r\n") },
	{ "Delete", "abc\x7f\x7fx\r", line("abc\b \b\b \bx", "unknown: ax\r\n") },
	{ "BackspaceAndDeleteOnEmptyLineSendNothing", "\b\x7f\b\x7f\r", "\r\n" + PROMPT },
	{ "EraseBeyondTheStartSendsNothing", "a\b\x7f\bhelp\r", line("a\b \bhelp", HELP) },
	{ "EraseToAWordThatRuns", "aboutx\b\r", line("aboutx\b \b", ABOUT) },
	{ "LineOf127Characters", X127 + "\r", line(X127, "unknown: " + X127 + "\r\n") },
	{ "The128thCharacterIsDropped", X127 + "yz\r", line(X127, "unknown: " + X127 + "\r\n") },
	{ "OneBackspaceMakesRoomForOne", X127 + "\byz\r",
	  line(X127 + "\b \by", "unknown: " + std::string(126, 'x') + "y\r\n") },

	// dropped bytes
	{ "TabIsDroppedAndSeparatesNothing", "about\tx\r", line("aboutx", "unknown: aboutx\r\n") },
	{ "EscapeOfAnArrowKeyIsDropped", "\033[A\r", line("[A", "unknown: [A\r\n") },
	{ "ControlAndHighBytesAreDropped", "he" + dropped_bytes() + "lp\r", line("help", HELP) },
	{ "DroppedBytesAloneGiveAnEmptyLine", dropped_bytes() + "\r", "\r\n" + PROMPT },
};

class ShellLines : public Shell, public testing::WithParamInterface<shell_case> {};

TEST_P(ShellLines, ReplyIsExact)
{
	const shell_case &c = GetParam();
	EXPECT_EQ(reply(c.in, c.out.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellLines, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<shell_case> &i) { return std::string(i.param.name); });
