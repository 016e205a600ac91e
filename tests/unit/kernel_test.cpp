// the kernel module and the serial driver, built for the host against the
// fake PL011: console primitives, the printer, the shell and the registry
#include <gtest/gtest.h>

#include "fake_display.h"
#include "fake_pl011.h"
#include "host/console.h"
#include "kernel/kernel.cpp"

class KernelTest : public testing::Test {
protected:
	void SetUp() override { fake_pl011_reset(); }
};

// --- console primitives ---

using PrintUlong = KernelTest;

TEST_F(PrintUlong, SendsTheDigitsAndNothingElse)
{
	const struct {
		uint64_t v;
		std::string sent;
	} cases[] = {
		{ 0, "0" }, { 10, "10" }, { 7, "7" }, { 1000000, "1000000" }, { UINT64_MAX, "18446744073709551615" },
	};
	for (const auto &c : cases) {
		k_print_ulong(c.v);
		EXPECT_EQ(fake_pl011_take_output(), c.sent) << c.v;
	}
}

using UartPuts = KernelTest;

TEST_F(UartPuts, PutsACarriageReturnBeforeEveryLineFeedOnly)
{
	const struct {
		std::string in, sent;
	} cases[] = {
		{ "a\nb", "a\r\nb" }, { "\r\n", "\r\r\n" },   { "\r", "\r" },
		{ "", "" },           { "\n\n", "\r\n\r\n" }, { "\x01\x7f\xff", "\x01\x7f\xff" },
	};
	for (const auto &c : cases) {
		uart_puts(c.in.c_str());
		EXPECT_EQ(fake_pl011_take_output(), c.sent) << testing::PrintToString(c.in);
	}
}

using UartPutc = KernelTest;

TEST_F(UartPutc, SendsEveryByteUnchanged)
{
	for (int b : { 0x0a, 0x00, 0xff, 0x0d }) {
		uart_putc((char)b);
		EXPECT_EQ(fake_pl011_take_output(), std::string(1, (char)b)) << b;
	}
}

using UartInit = KernelTest;

TEST_F(UartInit, WritesTheSixControlRegistersInOrder)
{
	uart_init();
	const std::vector<fake_pl011_write> want = {
		{ 0x30, 0 },       // UARTCR: off while reprogrammed
		{ 0x38, 0 },       // UARTIMSC
		{ 0x24, 0 },       // UARTIBRD
		{ 0x28, 0 },       // UARTFBRD
		{ 0x2c, 0x60 },    // UARTLCR_H: 8N1, FIFOs off, after both divisors
		{ 0x30, 0x301 },   // UARTCR: UARTEN | TXE | RXE
	};
	EXPECT_EQ(fake_pl011_control_writes(), want);
	EXPECT_EQ(fake_pl011_take_output(), "");
}

using UartGetc = KernelTest;

TEST_F(UartGetc, ReturnsTheLowByteWhateverTheErrorFlags)
{
	const struct {
		uint32_t word;
		uint8_t byte;
	} cases[] = {
		{ 0x141, 'A' },   // framing error
		{ 0xf41, 'A' },   // all four error flags
		{ 0x0ff, 0xff },
		{ 0x000, 0x00 },
	};
	for (const auto &c : cases) {
		fake_pl011_feed_word(c.word);
		EXPECT_EQ((uint8_t)uart_getc(), c.byte) << std::hex << c.word;
	}
	EXPECT_EQ(fake_pl011_take_output(), "");   // no echo
}

// --- the shell, byte by byte ---

static const std::string SHELL_PROMPT(CONSOLE_PROMPT);

class ShellTest : public KernelTest {
protected:
	k_shell sh;
	void SetUp() override
	{
		KernelTest::SetUp();
		k_start(&sh);
		fake_pl011_take_output();
	}
	std::string type(const std::string &bytes)
	{
		for (unsigned char b : bytes)
			k_shell_byte(&sh, b);
		return fake_pl011_take_output();
	}
};

TEST_F(KernelTest, StartRegistersTheCrewAndPrintsTheBannerAndPrompt)
{
	k_shell sh;
	vt_nagents = 5;   // k_start must reset the count, not add to it
	k_start(&sh);
	// byte for byte, the prompt's own bytes included: the other cases take
	// it from the kernel's header
	EXPECT_EQ(fake_pl011_take_output(),
		  "\r\n"
		  "  Vantrope NG v0.1\r\n"
		  "  Bare metal. Agents online. GPU ready.\r\n"
		  "  Type 'help' for the commands.\r\n"
		  "\r\n"
		  "vantrope> ");
	EXPECT_EQ(vt_nagents, 10);
	EXPECT_EQ(sh.len, 0);
}

TEST_F(ShellTest, EditsAndDispatchesLines)
{
	const struct {
		std::string in, sent;
	} cases[] = {
		{ "ab\bc\x7f\r", "ab\b \bc\b \b\r\nunknown: a\r\n" + SHELL_PROMPT },
		{ "\b\x7f\r", "\r\n" + SHELL_PROMPT },
		{ "\t\x1b\x80\xff"
		  "x\n",
		  "x\r\nunknown: x\r\n" + SHELL_PROMPT },
		{ "  foo   bar\r", "  foo   bar\r\nunknown: foo\r\n" + SHELL_PROMPT },
		{ "clear\r", "clear\r\n\x1b[2J\x1b[H" + SHELL_PROMPT },
		{ "\r\n", "\r\n" + SHELL_PROMPT + "\r\n" + SHELL_PROMPT },
	};
	for (const auto &c : cases)
		EXPECT_EQ(type(c.in), c.sent) << testing::PrintToString(c.in);
}

// a render goes to the screen; nothing else does
TEST_F(ShellTest, OnlyARenderIsPresented)
{
	const struct {
		const char *line;
		int presents;
	} cases[] = {
		{ "gpu cube 30\r", 1 }, { "gpu cube\r", 1 },  { "gpu ppm\r", 0 }, { "gpu info\r", 0 },
		{ "gpu\r", 0 },         { "gpu cubes\r", 0 }, { "agents\r", 0 },  { "clear\r", 0 },
	};
	for (const auto &c : cases) {
		fake_display_presents = 0;
		type(c.line);
		EXPECT_EQ(fake_display_presents, c.presents) << c.line;
	}
}

TEST_F(ShellTest, LineHoldsAtMost127Characters)
{
	EXPECT_EQ(type(std::string(130, 'x')), std::string(127, 'x'));
	EXPECT_EQ(sh.len, 127);
	EXPECT_EQ(type("\byz"), "\b \by");
	EXPECT_EQ(type("\r"), "\r\nunknown: " + std::string(126, 'x') + "y\r\n" + SHELL_PROMPT);
}

// --- the agent registry ---

class RegistryTest : public KernelTest {
protected:
	void SetUp() override
	{
		KernelTest::SetUp();
		memset(vt_agents, 0, sizeof vt_agents);
		vt_nagents = 0;
	}
	static std::string listing()
	{
		vt_list();
		return fake_pl011_take_output();
	}
};

static const std::string TITLE = "agent crew:\r\n";

TEST_F(RegistryTest, RegistrationFillsEveryFieldOfTheNextSlot)
{
	memset(vt_agents, 0xaa, sizeof vt_agents);
	vt_register("dapo", 101, 0);
	vt_register("tesk", 102, 1);
	ASSERT_EQ(vt_nagents, 2);
	const vt_agent &a = vt_agents[1];
	EXPECT_EQ(a.id, 102u);
	EXPECT_EQ(a.role, 1);
	EXPECT_EQ(a.state, 0);
	EXPECT_EQ(a.flags, 0);
	EXPECT_EQ(a.context, 0u);
	EXPECT_EQ(a.eta, 972u);
	EXPECT_STREQ(a.name, "tesk");
	EXPECT_EQ((unsigned char)vt_agents[2].name[0], 0xaa);   // the next slot untouched
}

TEST_F(RegistryTest, SeventeenthRegistrationChangesNothing)
{
	for (int i = 0; i < 16; i++)
		vt_register("a", (uint32_t)i, 0);
	vt_agent before[VT_MAX_AGENTS];
	memcpy(before, vt_agents, sizeof before);
	vt_register("extra", 999, 1);
	EXPECT_EQ(vt_nagents, 16);
	EXPECT_EQ(memcmp(before, vt_agents, sizeof before), 0);
	EXPECT_EQ(listing().find("extra"), std::string::npos);
}

TEST_F(RegistryTest, NamesAreCutTo15Characters)
{
	const struct {
		std::string name, kept;
	} cases[] = {
		{ "", "" },
		{ "abcdefghijklmno", "abcdefghijklmno" },
		{ "abcdefghijklmnop", "abcdefghijklmno" },
		{ std::string(40, 'z'), std::string(15, 'z') },
	};
	for (const auto &c : cases) {
		vt_nagents = 0;
		memset(vt_agents, 0xaa, sizeof vt_agents);
		vt_register(c.name.c_str(), 1, 0);
		EXPECT_EQ(vt_agents[0].name, c.kept);
		EXPECT_EQ(listing(), TITLE + "  " + c.kept + " [1] dapo / idle (eta 972)\r\n");
	}
}

TEST_F(RegistryTest, ListingLinesForEveryCodeAndNumber)
{
	const struct {
		uint32_t id;
		uint8_t role, state;
		uint32_t eta;
		std::string line;
	} cases[] = {
		{ 1, 5, 0, 972, "  n [1] otti / idle (eta 972)\r\n" },
		{ 1, 6, 1, 972, "  n [1] fenwix / armed (eta 972)\r\n" },
		{ 1, 7, 2, 972, "  n [1] rumo / running (eta 972)\r\n" },
		{ 1, 2, 3, 972, "  n [1] quavel / held (eta 972)\r\n" },
		{ 1, 3, 4, 972, "  n [1] ilmor / done (eta 972)\r\n" },
		{ 1, 8, 5, 972, "  n [1] unknown / ? (eta 972)\r\n" },
		{ 1, 200, 128, 972, "  n [1] unknown / ? (eta 972)\r\n" },
		{ 1, 255, 255, 972, "  n [1] unknown / ? (eta 972)\r\n" },
		{ 0xffffffff, 4, 0, 0, "  n [4294967295] swarn / idle (eta 0)\r\n" },
		{ 0, 1, 0, 0xffffffff, "  n [0] tesk / idle (eta 4294967295)\r\n" },
	};
	std::string all = TITLE;
	int slot = 0;
	for (const auto &c : cases) {
		vt_agent &a = vt_agents[slot++];
		a = vt_agent{ c.id, c.role, c.state, 0, 0, c.eta, "n" };
		all += c.line;
	}
	vt_nagents = slot;
	EXPECT_EQ(listing(), all);
}

TEST_F(RegistryTest, EmptyOrNegativeCountListsOnlyTheTitle)
{
	vt_agents[0] = vt_agent{ 1, 0, 0, 0, 0, 972, "ghost" };
	for (int32_t n : { 0, -1, INT32_MIN }) {
		vt_nagents = n;
		EXPECT_EQ(listing(), TITLE) << n;
	}
}
