// the host library's parsers, its QMP client against a scripted peer, its
// ELF reader on this very program, and the QEMU command line, without a
// machine
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <thread>

#include "host/arm64_image.h"
#include "host/elf_symbols.h"
#include "host/loader_link.h"
#include "host/pl011_divisors.h"
#include "host/qemu.h"
#include "host/qmp.h"
#include "host/ymodem.h"
#include "loader_boot.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;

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
	EXPECT_EQ(std::find(a.begin(), a.end(), "ramfb"), a.end());

	// a screen, and a window or a VNC server to show it in
	c.screen = true;
	for (const auto &[display, arg] : { std::pair{ "gtk", "gtk" }, std::pair{ "vnc", "vnc=localhost:0" } }) {
		c.display = display;
		a = qemu_command_line(c, "/tmp/x");
		EXPECT_TRUE(has_pair(a, "-device", "ramfb"));
		EXPECT_TRUE(has_pair(a, "-display", arg)) << display;
	}
}

// a Pi is a fixed machine: no core count, CPU model or memory size to
// give (QEMU refuses them but for its own: the Pi 4 wants its 2 GiB said),
// its framebuffer is built in, and its cores share one host thread
TEST(QemuCommandLine, PiBoardsAreFixedMachinesWithTheirOwnScreen)
{
	for (const char *board : { "raspi3b", "raspi4b" }) {
		SCOPED_TRACE(board);
		qemu_config c;
		c.board = board;
		c.kernel = "/k8.img";
		c.el = 2;
		c.smp = 4;
		c.screen = true;
		auto a = qemu_command_line(c, "/tmp/x");
		EXPECT_TRUE(has_pair(a, "-M", board));
		EXPECT_TRUE(has_pair(a, "-accel", "tcg,thread=single"));
		for (const char *virt_only : { "-smp", "-cpu", "ramfb" })
			EXPECT_EQ(std::find(a.begin(), a.end(), virt_only), a.end()) << virt_only;
		if (board == std::string("raspi4b"))
			EXPECT_TRUE(has_pair(a, "-m", "2G"));
		else
			EXPECT_EQ(std::find(a.begin(), a.end(), "-m"), a.end());
		EXPECT_TRUE(has_pair(a, "-serial", "unix:/tmp/x/serial,server=on,wait=on"));
		EXPECT_TRUE(has_pair(a, "-kernel", "/k8.img"));
	}

	EXPECT_EQ(qemu_board_holding(0x80000), qemu_board_named("raspi3b"));
	EXPECT_EQ(qemu_board_holding(0x40080000), qemu_board_named("virt"));
	EXPECT_EQ(qemu_board_holding(0x3c000000), nullptr) << "the VideoCore's memory";
}

// the divisors make builds a Pi's kernel with for BAUD, the speed they
// give, and the speeds vtcon's --baud is held to
TEST(Pl011Divisors, TheClockOverSixteenTimesTheSpeedInSixtyFourths)
{
	const struct {
		uint32_t clock, baud;
		uint32_t ibrd, fbrd;
		double rate;
	} cases[] = {
		// the Pi's 48 MHz (init_uart_clock): 26 + 3/64 for 115200 baud
		{ 48000000, 115200, 26, 3, 115177.0 },
		{ 48000000, 230400, 13, 1, 230492.2 },
		{ 48000000, 460800, 6, 33, 460431.7 },
		{ 48000000, 921600, 3, 16, 923076.9 },
		{ 48000000, 1000000, 3, 0, 1000000 },
		{ 48000000, 2000000, 1, 32, 2000000 },
		{ 48000000, 3000000, 1, 0, 3000000 },   // the divisor's least, 1
		{ 48000000, 9600, 312, 32, 9600 },
		{ 48000000, 46, 65217, 25, 46.0 },
		// 26.995: the fraction rounds up to a whole, carried into IBRD
		{ 48000000, 111132, 27, 0, 111111.1 },
		// the firmware's old 3 MHz clock
		{ 3000000, 115200, 1, 40, 115384.6 },
		// the divisor's most, 65535 and no fraction
		{ 4194240, 4, 65535, 0, 4 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.clock) + " Hz, " + std::to_string(c.baud) + " baud");
		pl011_divisors d;
		ASSERT_TRUE(pl011_divisors_for(c.clock, c.baud, &d));
		EXPECT_EQ(d.ibrd, c.ibrd);
		EXPECT_EQ(d.fbrd, c.fbrd);
		EXPECT_NEAR(d.rate, c.rate, 0.05);
		EXPECT_NEAR(d.error, c.rate / c.baud - 1, 1e-6);
	}
}

TEST(Pl011Divisors, SpeedsOutsideTheDivisorsRangeAreRefusedWithTheNearestThatWork)
{
	const struct {
		uint32_t clock, baud;
		const char *reason;
	} cases[] = {
		{ 48000000, 4000000,
		  "divisor would be 0.75, outside 1 to 65535; the nearest standard speeds it makes: 3000000, 2000000" },
		// a divisor that rounds to 63/64
		{ 48000000, 3047619, "the nearest standard speeds it makes: 3000000, 2000000" },
		{ 48000000, 45,
		  "divisor would be 66666.7, outside 1 to 65535; the nearest standard speeds it makes: 1200, 2400" },
		{ 3000000, 921600, "the nearest standard speeds it makes: 115200, 57600" },
		// 65535 and a 64th: past the most
		{ 4194241, 4, "at 4194241 Hz the PL011 cannot make 4 baud" },
		{ 1000, 1200, "it makes no standard speed" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.clock) + " Hz, " + std::to_string(c.baud) + " baud");
		EXPECT_FALSE(pl011_divisors_for(c.clock, c.baud, nullptr));
		std::string why = pl011_refusal(c.clock, c.baud);
		EXPECT_NE(why.find(c.reason), std::string::npos) << why;
	}
	EXPECT_FALSE(pl011_divisors_for(48000000, 0, nullptr));
}

// rounded to a 64th of a divisor of 1 or more, no speed the range holds
// is more than 1% off: the tolerance the line's framing allows
TEST(Pl011Divisors, EverySpeedAt48MHzFrom46To3000000BaudIsWithinOnePercent)
{
	double worst = 0;
	for (uint32_t baud = 46; baud <= 3000000; baud++) {
		pl011_divisors d;
		ASSERT_TRUE(pl011_divisors_for(48000000, baud, &d)) << baud;
		worst = std::max(worst, std::abs(d.error));
	}
	EXPECT_LE(worst, 0.01);
}

// a QMP client on one end of a socket pair; the test plays QEMU on the other
struct fake_qemu {
	qmp_client q;
	serial_session far;

	fake_qemu()
	{
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		serial_adopt_fd(q.line, sv[0], true);
		serial_adopt_fd(far, sv[1], true);
		q.timeout_ms = 300;
	}
	void say(const std::string &text) { EXPECT_TRUE(serial_send(far, text)); }
	// the next message the client sent, parsed
	nlohmann::json heard()
	{
		return nlohmann::json::parse(serial_read_until(far, "\n", 1000).bytes, nullptr, false);
	}
};

static uint64_t le_at(const std::string &s, size_t at, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | (uint8_t)s[at + (size_t)i];
	return v;
}

// the header just below the code, text_offset from the 2 MiB boundary
// below it, the size from the header to the end of the stack
TEST(Arm64ImageHeader, PutsTheCodeWhereItIsLinked)
{
	const struct {
		const char *what;
		uint64_t at, end;
		uint64_t text_offset, image_size;
	} cases[] = {
		{ "virt", 0x40080000, 0x401994b0, 0x7ffc0, 0x1194f0 },
		{ "a Pi", 0x80000, 0x199760, 0x7ffc0, 0x1197a0 },
		{ "code on a 2 MiB boundary", 0x200000, 0x201000, 0x1fffc0, 0x1040 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		std::string h, error;
		ASSERT_TRUE(arm64_image_header(k.at, k.end, &h, &error)) << error;
		ASSERT_EQ(h.size(), 64u);
		EXPECT_EQ(le_at(h, 0, 4), 0x14000010u) << "b . + 64";
		EXPECT_EQ(le_at(h, 4, 4), 0u);
		EXPECT_EQ(le_at(h, 8, 8), k.text_offset);
		EXPECT_EQ(le_at(h, 16, 8), k.image_size);
		EXPECT_EQ(le_at(h, 24, 8), 2u) << "little-endian, 4 KiB pages";
		EXPECT_EQ(h.substr(32, 24), std::string(24, '\0'));
		EXPECT_EQ(h.substr(56, 4), "ARM\x64");
		EXPECT_EQ(le_at(h, 60, 4), 0u);
	}
	std::string h, error;
	EXPECT_FALSE(arm64_image_header(32, 0x1000, &h, &error)) << "no room for the header below the code";
	EXPECT_FALSE(arm64_image_header(0x80000, 0x80000, &h, &error)) << "no image";
}

// read back: the header's placement of the code in RAM at or above the 2
// MiB boundary, and the serial loader's read of a raw image, which sends
// the code alone to that place, and one without a header to the board's
TEST(Arm64ImageHeader, ReadBackPlacesTheCodeAndTheLoaderSendsItWithoutTheHeader)
{
	const std::string code = "\x01\x02\x03\x04\x05\x06\x07\x08";
	for (uint64_t at : { 0x80000ull, 0x40080000ull }) {
		std::string h, error;
		ASSERT_TRUE(arm64_image_header(at, at + 0x1000, &h, &error)) << error;
		uint64_t placed = 0;
		EXPECT_TRUE(arm64_image_code_at(h + code, at, &placed));
		EXPECT_EQ(placed, at);
		EXPECT_FALSE(arm64_image_code_at(h, at, &placed)) << "a header and nothing behind it";
		EXPECT_FALSE(arm64_image_code_at(std::string(64, '\0') + code, at, &placed)) << "no magic";
	}
	const std::filesystem::path dir =
		std::filesystem::temp_directory_path() / ("vt-arm64-" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	std::string h, error;
	ASSERT_TRUE(arm64_image_header(0x80000, 0x81000, &h, &error));
	const struct {
		const char *name;
		std::string file;
	} images[] = { { "with.img", h + code }, { "without.img", code } };
	for (const auto &i : images) {
		SCOPED_TRACE(i.name);
		std::ofstream(dir / i.name, std::ios::binary) << i.file;
		loader_image img;
		ASSERT_TRUE(loader_image_read(dir / i.name, 0x80000, &img, &error)) << error;
		EXPECT_EQ(img.bytes, code);
		EXPECT_EQ(img.at, 0x80000u);
		EXPECT_EQ(img.entry, 0x80000u);
	}
	std::filesystem::remove_all(dir);
}

// the two ends of a line, the test writing on one
struct line_pair {
	serial_session near, far;
	line_pair()
	{
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
		serial_adopt_fd(near, sv[0], true);
		serial_adopt_fd(far, sv[1], true);
	}
};

// a quiet read's deadline moves with every byte: an answer that takes
// longer than it in all, but never pauses that long, comes whole
TEST(SerialQuietReads, AnswerLongerThanTheQuietTimeComesWhole)
{
	const int quiet_ms = 500;
	const std::string answer = std::string(60, 'x') + "vantrope> ";
	for (bool until : { false, true }) {
		SCOPED_TRACE(until ? "until the marker" : "exactly");
		line_pair p;
		std::thread writer([&] {
			for (char c : answer) {
				serial_send(p.far, std::string(1, c));
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		});
		auto start = std::chrono::steady_clock::now();
		serial_read r = until ? serial_read_until_quiet(p.near, "vantrope> ", quiet_ms, 1000)
				      : serial_read_exact_quiet(p.near, answer.size(), quiet_ms);
		writer.join();
		EXPECT_TRUE(r.ok());
		EXPECT_EQ(r.bytes, answer);
		EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(quiet_ms))
			<< "the answer did not outlast the quiet time";
	}
}

TEST(SerialQuietReads, SilenceTooManyBytesAndAClosedLineEndTheRead)
{
	line_pair silent;
	serial_send(silent.far, "par");
	serial_read r = serial_read_exact_quiet(silent.near, 10, 100);
	EXPECT_EQ(r.status, SERIAL_TIMEOUT);
	EXPECT_EQ(r.bytes, "par");

	line_pair noisy;
	serial_send(noisy.far, std::string(100, '?'));
	r = serial_read_until_quiet(noisy.near, "vantrope> ", 10000, 50);
	EXPECT_EQ(r.status, SERIAL_TIMEOUT) << "more bytes than the answer holds";
	EXPECT_EQ(r.bytes.size(), 100u);

	line_pair closed;
	serial_send(closed.far, "bye");
	closed.far = serial_session();
	r = serial_read_until_quiet(closed.near, "vantrope> ", 10000, 50);
	EXPECT_EQ(r.status, SERIAL_CLOSED);
	EXPECT_EQ(r.bytes, "bye");
}

TEST(Ymodem, BlocksAreNumberedPaddedAndCrcChecked)
{
	EXPECT_EQ(ymodem_crc16("123456789"), 0x31c3) << "CRC-16/XMODEM's check value";
	std::string b = ymodem_data_block(255, "abc");
	ASSERT_EQ(b.size(), 3 + YMODEM_BLOCK + 2);
	EXPECT_EQ(b.substr(0, 3), std::string("\x02\xff\x00", 3));
	EXPECT_EQ(b.substr(3, 4), "abc\x1a") << "the rest SUB";
	uint16_t crc = ymodem_crc16(b.substr(3, YMODEM_BLOCK));
	EXPECT_EQ((uint8_t)b[3 + YMODEM_BLOCK], crc >> 8) << "high byte first";
	EXPECT_EQ((uint8_t)b[4 + YMODEM_BLOCK], crc & 0xff);
	std::string h = ymodem_header_block("Image", 14320);
	ASSERT_EQ(h.size(), 3 + 128 + 2);
	EXPECT_EQ(h.substr(0, 3), std::string("\x01\x00\xff", 3));
	EXPECT_EQ(h.substr(3, 12), std::string("Image\0"
					       "14320\0",
					       12));
	EXPECT_EQ(ymodem_header_block("", 0).substr(3, 128), std::string(128, '\0')) << "the batch's end";
}

// the sender against a receiver the test plays on the other end of the
// line: what it sends, as the receiver takes each block out of it
struct ymodem_receiver {
	std::string said;   // the receiver's answers, in turn
	std::vector<std::string> blocks;

	void serve(serial_session &far)
	{
		size_t next = 0;
		auto answer = [&] {
			for (; next < said.size() && said[next] != '|'; next++)
				serial_send(far, std::string(1, said[next]));
			next++;
		};
		answer();   // 'C' before the first block
		for (;;) {
			serial_read kind = serial_read_exact(far, 1, 2000);
			if (!kind.ok())
				return;
			size_t rest = kind.bytes[0] == YMODEM_SOH   ? 2 + 128 + 2
				      : kind.bytes[0] == YMODEM_STX ? 2 + 1024 + 2
								    : 0;
			blocks.push_back(kind.bytes + serial_read_exact(far, rest, 2000).bytes);
			answer();
		}
	}
};

TEST(Ymodem, SendsAgainOnNakAndStopsOnCancel)
{
	const std::string file(1500, 'k');
	const struct {
		const char *what;
		std::string said;   // after each block, '|' between
		bool sent;
		size_t blocks;   // the blocks and EOTs sent
	} cases[] = {
		// octal: ACK \006, NAK \025, CAN \030
		{ "taken at once", "C|\006C|\006|\006|\025|\006C|\006", true, 6 },
		{ "a block refused once", "C|\006C|\025|\006|\006|\006C|\006", true, 6 },
		{ "text before the first ask", "## Ready\r\nC|\006C|\006|\006|\006C|\006", true, 5 },
		{ "cancelled", "C|\006C|\030\030", false, 2 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		line_pair p;
		ymodem_receiver r{ k.said, {} };
		std::thread receiver([&] { r.serve(p.far); });
		std::string why;
		bool sent = ymodem_send(
			p.near, "k.img", file, 2000, [](size_t) {}, &why);
		p.near = serial_session();
		receiver.join();
		EXPECT_EQ(sent, k.sent) << why;
		EXPECT_EQ(r.blocks.size(), k.blocks);
		if (k.sent) {
			EXPECT_EQ(r.blocks.front(), ymodem_header_block("k.img", file.size()));
			EXPECT_EQ(r.blocks.back(), ymodem_header_block("", 0));
		}
	}
}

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

// this test program itself: an ELF file of the host's that is running
extern "C" int vt_elf_probe(int x)
{
	return x * 3 + 1;
}

TEST(ElfReader, ThisProgramAgreesWithItsRunningImage)
{
	elf_image img;
	std::string err;
	ASSERT_TRUE(elf_load(img, "/proc/self/exe", &err)) << err;
	const elf_symbol &probe = img.symbols.at("vt_elf_probe");
	EXPECT_EQ(probe.type, 2);   // a function
	EXPECT_EQ(probe.bind, 1);   // global
	EXPECT_GT(probe.size, 0u);
	// the symbol and the entry are off by the same load bias in memory
	EXPECT_EQ((uintptr_t)&vt_elf_probe - probe.value, getauxval(AT_ENTRY) - img.entry);
	// the function lies inside the section its symbol names, code that is loaded
	ASSERT_LT(probe.shndx, img.sections.size());
	const elf_section &text = img.sections[probe.shndx];
	EXPECT_EQ(text.name, ".text");
	EXPECT_EQ(text.flags & 6, 6u);   // SHF_ALLOC | SHF_EXECINSTR
	EXPECT_GE(probe.value, text.addr);
	EXPECT_LE(probe.value + probe.size, text.addr + text.size);
	EXPECT_EQ(img.elf_class, 2);   // ELFCLASS64, as this test runs
	EXPECT_TRUE(std::any_of(img.segments.begin(), img.segments.end(),
				[](const elf_segment &s) { return s.type == 1 && s.filesz <= s.memsz; }));
}

TEST(ElfReader, CutCopiesAreRefusedWithTheReason)
{
	temp_dir tmp("vt-elf");
	const std::string t = tmp.path.string();
	const std::string whole = read_file("/proc/self/exe");
	ASSERT_GT(whole.size(), 4096u);
	// whole; nothing; amid the file header; the file header alone; amid the
	// program headers (they follow it); then the section headers, at the end
	// of the file, cut away or cut short
	for (size_t size :
	     { whole.size(), (size_t)0, (size_t)16, (size_t)64, (size_t)100, whole.size() / 2, whole.size() - 1 }) {
		const std::string path = t + "/cut" + std::to_string(size);
		std::ofstream(path, std::ios::binary) << whole.substr(0, size);
		elf_image img;
		std::string err;
		bool whole_file = size == whole.size();
		EXPECT_EQ(elf_load(img, path, &err), whole_file) << size;
		EXPECT_EQ(err.empty(), whole_file) << size << ": " << err;
		if (!whole_file)
			EXPECT_NE(err.find(path), std::string::npos) << err;
	}
}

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
