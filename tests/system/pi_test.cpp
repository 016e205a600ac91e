// the kernel built for each Raspberry Pi board, on each QEMU model that
// runs its image (the board table's: the Pi 3's on the 512 MiB Pi 3 A+
// too): the same shell and the same frames as the virt image, byte for
// byte; every frame on the framebuffer; both ways in (the ELF on every
// core at EL3, the raw kernel8.img on core 0 at EL2 with the others left
// in QEMU's stub); and the pins, the line and the screen programmed as
// the board wants them. a model this machine's QEMU lacks is skipped,
// with why
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "board_models.h"
#include "host/arm64_image.h"
#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/pl011_divisors.h"
#include "host/qemu.h"
#include "screen_frames.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"

namespace {

const std::string PROMPT(CONSOLE_PROMPT);
const size_t RASTER = CONSOLE_FRAME_RASTER;
const int CORES = 4;

struct mmio_write {
	uint64_t addr;
	uint32_t value;
	std::string device;
	bool operator==(const mmio_write &) const = default;
};

void PrintTo(const mmio_write &w, std::ostream *os)
{
	*os << std::hex << "{0x" << w.addr << ", 0x" << w.value << ", " << w.device << "}";
}

// a Pi board, and what its kernel writes to the GPIO block before the UART
struct pi_board {
	const char *name;
	uint64_t peripherals;
	const char *gpio;   // QEMU's name of the GPIO block in its trace
	// GPIO 14 and 15 to ALT0 (GPFSEL1), 30 to 33 to inputs (GPFSEL3),
	// then RX pulled up and TX without a pull: offsets from the block and
	// values
	std::vector<std::pair<uint32_t, uint32_t>> pin_writes;
	// the QEMU model it runs on, one of the board table's: each set by
	// pi_machines
	const char *model = nullptr;
};

const pi_board PI_BOARDS[] = {
	// a pull clocked into each pin: GPPUD (2 up, 0 none), GPPUDCLK0 the
	// pin, both back to 0
	{ "raspi3b",
	  0x3f000000,
	  "'bcm2835_gpio'",
	  { { 0x04, 0x24000 },
	    { 0x0c, 0 },
	    { 0x94, 2 },
	    { 0x98, 0x8000 },
	    { 0x94, 0 },
	    { 0x98, 0 },
	    { 0x94, 0 },
	    { 0x98, 0x4000 },
	    { 0x94, 0 },
	    { 0x98, 0 } } },
	// GPIO_PUP_PDN_CNTRL_REG0 from its reset value 0xaaa95555, pin 14
	// (bits 28, 29) to no pull and 15 (bits 30, 31) to 01, up
	{ "raspi4b", 0xfe000000, "'bcm2838_gpio'", { { 0x04, 0x24000 }, { 0x0c, 0 }, { 0xe4, 0x4aa95555 } } },
};

// each board on each QEMU model that runs its image
std::vector<pi_board> pi_machines()
{
	std::vector<pi_board> machines;
	for (const pi_board &b : PI_BOARDS)
		for (const qemu_model &m : qemu_board_named(b.name)->models) {
			machines.push_back(b);
			machines.back().model = m.name;
		}
	return machines;
}

void PrintTo(const pi_board &b, std::ostream *os)
{
	*os << b.name << " on " << b.model;
}

std::string board_name(const testing::TestParamInfo<pi_board> &i)
{
	return board_on_model_name(i.param.name, i.param.model);
}

std::string elf_of(const pi_board &b)
{
	return qemu_board_image(*qemu_board_named(b.name), VT_IMAGES_DIR);
}

std::string raw_image_of(const pi_board &b)
{
	return qemu_board_image(*qemu_board_named(b.name), VT_IMAGES_DIR, "kernel8.img");
}

// every test of a board this machine's QEMU has, the others skipped
class pi : public testing::TestWithParam<pi_board> {
protected:
	void SetUp() override
	{
		std::string why;
		if (!qemu_has_board(*qemu_board_named(GetParam().name), &why, GetParam().model))
			GTEST_SKIP() << why;
	}
};

uint64_t symbol(const pi_board &b, const std::string &name, uint64_t *size = nullptr)
{
	elf_image img;
	EXPECT_TRUE(elf_load(img, elf_of(b)));
	auto it = img.symbols.find(name);
	EXPECT_NE(it, img.symbols.end()) << name;
	if (it == img.symbols.end())
		return 0;
	if (size)
		*size = it->second.size;
	return it->second.value;
}

qemu_config on(const pi_board &b, const std::string &image)
{
	qemu_config c;
	c.board = b.name;
	c.machine = b.model;
	c.kernel = image;
	c.qmp = true;
	return c;
}

// everything the line carries for these lines, from the banner on
std::string session(const qemu_config &c, const std::vector<std::string> &lines)
{
	std::string error, seen;
	auto m = boot_to_prompt(c, &error, &seen);
	EXPECT_TRUE(m) << c.board << ": " << error;
	if (!m)
		return "";
	for (const std::string &line : lines) {
		EXPECT_TRUE(serial_send(m->serial, line + "\r"));
		serial_read r = read_to_prompt(m->serial);
		EXPECT_TRUE(r.ok()) << c.board << ": " << line;
		seen += r.bytes;
	}
	return seen;
}

TEST_P(pi, shell_answers_every_line_byte_for_byte_as_the_virt_image)
{
	const std::vector<std::string> lines = {
		"help",       "about",          "agents",    "gpu",
		"gpu info",   "gpu cube 30",    "gpu ppm",   "gpu cube 200",
		"gpu ppm",    "gpu cube 45",    "gpu ppm",   "gpu cube 4294967306",
		"frobnicate", "abc\b\bx\x7fyz", "  about  ", std::string(300, 'w'),
		"clear",
	};
	qemu_config virt;
	virt.kernel = VT_KERNEL_ELF;
	// side by side: a dump takes seconds on either
	auto on_virt = std::async(std::launch::async, session, virt, lines);
	std::string on_pi = session(on(GetParam(), elf_of(GetParam())), lines);
	std::string want = on_virt.get();
	EXPECT_GT(want.size(), 3 * RASTER) << "three whole frames";
	ASSERT_EQ(on_pi.size(), want.size());
	EXPECT_TRUE(on_pi == want) << "first difference at byte "
				   << std::mismatch(on_pi.begin(), on_pi.end(), want.begin()).first - on_pi.begin();
}

TEST_P(pi, screen_shows_every_rendered_frame_as_the_colour_buffer_holds_it)
{
	uint64_t color = symbol(GetParam(), "gpu_color");
	for (const std::string &image : { elf_of(GetParam()), raw_image_of(GetParam()) }) {
		SCOPED_TRACE(image);
		std::string error;
		auto m = boot_to_prompt(on(GetParam(), image), &error);
		ASSERT_TRUE(m) << error;
		expect_screen_shows_every_frame(*m, color);
	}
}

// wherever kernel8.img is put it moves itself to where it is linked, its
// header's 64 bytes above where the firmware puts it, and starts the
// session it starts there: its header's text_offset changed, QEMU's
// -kernel places it as a firmware would that put it at 0x200000 (the
// firmware's place for a 64-bit image it takes as headerless, config.txt's
// kernel_address unset), as the old layout had it (the header 64 bytes
// below its place, the code where the header now is), 64 bytes above its
// place, or a page below it (the copies overlapping where it runs)
TEST_P(pi, raw_image_put_elsewhere_moves_itself_and_starts_the_same_session)
{
	const std::vector<std::string> lines = { "about", "gpu cube 30", "agents" };
	const std::string want = session(on(GetParam(), raw_image_of(GetParam())), lines);
	ASSERT_NE(want.find("gpu: rendered"), std::string::npos) << want;
	const std::string image = read_file(raw_image_of(GetParam()));
	const temp_dir dir("vt-pi-moved");
	const uint64_t placed = qemu_board_named(GetParam().name)->raw_at;
	for (uint64_t header_at : { uint64_t{ 0x200000 }, placed - ARM64_IMAGE_HEADER_SIZE,
				    placed + ARM64_IMAGE_HEADER_SIZE, placed - 0x1000 }) {
		SCOPED_TRACE(qemu_hex(header_at));
		std::string moved = image;
		for (int i = 0; i < 8; i++)
			moved[8 + i] = (char)(header_at >> 8 * i);   // text_offset, from 0
		const std::string path = (dir.path / ("kernel8-" + qemu_hex(header_at) + ".img")).string();
		std::ofstream(path, std::ios::binary) << moved;
		EXPECT_EQ(session(on(GetParam(), path), lines), want);
	}
}

// QEMU's stub for a raw image: it enters core 0 at EL2 and keeps the
// others in its own code below the image, waiting for an address in their
// spin-table slots (0xd8 + 8 * core). QEMU places the image by its header,
// as the firmware does: the header where the firmware puts an image, the
// code after it where it is linked, so that it runs there unmoved. the
// kernel drops to EL1 and polls for input; it releases no one
TEST_P(pi, raw_image_enters_core_0_at_el2_and_leaves_the_others_in_the_stub)
{
	uint64_t getc_size = 0;
	uint64_t getc = symbol(GetParam(), "uart_getc", &getc_size);
	std::string error;
	auto m = boot_to_prompt(on(GetParam(), raw_image_of(GetParam())), &error);
	ASSERT_TRUE(m) << error;
	const std::string image = read_file(raw_image_of(GetParam()));
	const uint64_t placed = qemu_board_named(GetParam().name)->raw_at;
	EXPECT_EQ(placed + ARM64_IMAGE_HEADER_SIZE, symbol(GetParam(), "_start")) << "linked past the header";
	auto header = qmp_read_phys(m->qmp, placed, ARM64_IMAGE_HEADER_SIZE);
	ASSERT_TRUE(header);
	EXPECT_TRUE(*header == image.substr(0, ARM64_IMAGE_HEADER_SIZE)) << "the header not at " << qemu_hex(placed);
	// the prompt's last byte leaves core 0 returning through uart_puts,
	// and it gets there sooner than a boot takes
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	std::optional<qmp_cpu_registers> r;
	do {
		ASSERT_TRUE(qmp_stop(m->qmp));
		r = qmp_registers(m->qmp, 0);
		ASSERT_TRUE(r);
		if (r->pc >= getc && r->pc < getc + getc_size)
			break;
		ASSERT_TRUE(qmp_cont(m->qmp));
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	} while (std::chrono::steady_clock::now() < deadline);
	EXPECT_TRUE(r->pc >= getc && r->pc < getc + getc_size) << "core 0 at " << std::hex << r->pc;
	EXPECT_EQ(r->current_el, 1);
	EXPECT_EQ(r->pstate & 0x3c0, 0x3c0u) << "D, A, I, F not all masked";
	for (int cpu = 1; cpu < CORES; cpu++) {
		auto s = qmp_registers(m->qmp, cpu);
		ASSERT_TRUE(s);
		EXPECT_LT(s->pc, 0x1000u) << "core " << cpu << " left the stub";
		EXPECT_EQ(qmp_read_le(m->qmp, 0xd8 + 8 * cpu, 8), 0u) << "core " << cpu << " released";
	}
	ASSERT_TRUE(qmp_cont(m->qmp));
	ASSERT_TRUE(serial_send(m->serial, "about\r"));
	EXPECT_TRUE(serial_read_until_quiet(m->serial, "polled.\r\n" + PROMPT, QUIET_MS, ANSWER_MAX).ok());
}

struct pi_trace {
	std::vector<mmio_write> writes;   // memory_region_ops_write, in order
	std::vector<uint32_t> tags;       // bcm2835_mbox_property, in order
};

// "memory_region_ops_write cpu 0 mr 0x.. addr 0x3f200004 value 0x24000 size 4 name 'bcm2835_gpio'"
// "bcm2835_mbox_property mbox property tag:0x00048003 in_sz:8 out_sz:8"
pi_trace read_trace(const std::string &path)
{
	pi_trace t;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);) {
		std::istringstream w(line);
		std::string event, key, cpu, mr, size;
		w >> event;
		if (event == "memory_region_ops_write") {
			mmio_write m;
			w >> key >> cpu >> key >> mr >> key >> std::hex >> m.addr >> key >> m.value >> key >> size >>
				key >> m.device;
			t.writes.push_back(m);
		} else if (event == "bcm2835_mbox_property") {
			size_t at = line.find("tag:");
			t.tags.push_back((uint32_t)std::stoul(line.substr(at + 4), nullptr, 16));
		}
	}
	return t;
}

// the machine through the lines, each up to its prompt, and quit: what
// the line carried, from the banner on, in *seen, and QEMU's trace of its
// device writes and firmware messages in *t
void run_traced(qemu_config c, const std::vector<std::string> &lines, std::string *seen, pi_trace *t)
{
	c.extra = { "-trace", "memory_region_ops_write", "-trace", "bcm2835_mbox_property", "-D", "{dir}/trace.log" };
	std::string error;
	auto m = boot_to_prompt(c, &error, seen);
	ASSERT_TRUE(m) << error;
	for (const std::string &line : lines) {
		ASSERT_TRUE(serial_send(m->serial, line + "\r"));
		serial_read r = serial_read_until_quiet(m->serial, "\n" + PROMPT, QUIET_MS, ANSWER_MAX);
		ASSERT_TRUE(r.ok()) << line;
		*seen += r.bytes;
	}
	ASSERT_TRUE(qmp_quit(m->qmp));
	ASSERT_EQ(qemu_wait_exit(*m, BOOT_MS) != -1, true);
	*t = read_trace(qemu_file(*m, "trace.log"));
}

const std::string PL011 = "'pl011'";

// the kernel's first writes but the mailbox's: the pins, then the UART
// disabled, its interrupts masked, the divisors, 8N1, and enabled
std::vector<mmio_write> pins_then_line(const pi_board &b, uint32_t ibrd, uint32_t fbrd)
{
	const uint64_t gpio = b.peripherals + 0x200000, uart = b.peripherals + 0x201000;
	std::vector<mmio_write> start;
	for (auto [offset, value] : b.pin_writes)
		start.push_back({ gpio + offset, value, b.gpio });
	for (auto [offset, value] : std::vector<std::pair<uint32_t, uint32_t>>{
		     { 0x30, 0 }, { 0x38, 0 }, { 0x24, ibrd }, { 0x28, fbrd }, { 0x2c, 0x60 }, { 0x30, 0x301 } })
		start.push_back({ uart + offset, value, PL011 });
	return start;
}

// the mailbox's doorbell, where the kernel posts a message to the firmware
uint64_t doorbell(const pi_board &b)
{
	return b.peripherals + 0xb8a0;
}

// a write of a message to the firmware: the doorbell's (its value the
// message's address) or QEMU's firmware taking it
bool to_firmware(const pi_board &b, const mmio_write &w)
{
	return w.addr == doorbell(b) || w.device == "'bcm2835-property'";
}

// the first n writes but those to the firmware
std::vector<mmio_write> first(const pi_board &b, const std::vector<mmio_write> &writes, size_t n)
{
	std::vector<mmio_write> w;
	for (size_t i = 0; i < writes.size() && w.size() < n; i++)
		if (!to_firmware(b, writes[i]))
			w.push_back(writes[i]);
	return w;
}

TEST_P(pi, programs_the_pins_the_line_and_the_screen_once)
{
	const pi_board &b = GetParam();
	std::string seen;
	pi_trace t;
	ASSERT_NO_FATAL_FAILURE(run_traced(on(b, elf_of(b)), { "about", "gpu cube 30", "gpu cube 45" }, &seen, &t));
	// 115200 baud at 48 MHz, the rate the firmware (QEMU's) sets the
	// UART's clock to when asked: 26 and 3/64
	const std::vector<mmio_write> start = pins_then_line(b, 26, 3);
	EXPECT_EQ(first(b, t.writes, start.size()), start);

	// after that, only bytes to send and the messages to the firmware:
	// the UART's clock before the line, the screen at the first frame
	const uint64_t uart = b.peripherals + 0x201000;
	size_t letters = 0, others = 0;
	for (size_t i = 0; i < t.writes.size(); i++) {
		const mmio_write &w = t.writes[i];
		letters += w.addr == doorbell(b);
		if (!to_firmware(b, w) && others++ >= start.size())
			EXPECT_EQ(w.addr, uart) << i;
	}
	EXPECT_EQ(letters, 2u) << "the clock set once, the screen once";
	const std::vector<uint32_t> tags = { 0x38002, 0x48003, 0x48004, 0x48009, 0x48005, 0x48006, 0x40001, 0x40008 };
	EXPECT_EQ(t.tags, tags);
}

// an image built for another line speed (make BOARD=raspi3b BAUD=921600,
// as make test-images builds it, in a folder of its own) sets the PL011's
// divisors for that speed, those vtcon --baud 921600 holds the board to.
// QEMU passes bytes at any speed: the shell answers as the 115200 image's
TEST_P(pi, image_built_for_another_line_speed_sets_its_divisors)
{
	const pi_board &b = GetParam();
	const qemu_board &board = *qemu_board_named(b.name);
	// 48 MHz / (16 * 921600) = 3.255, to the 64th 3 + 16/64: 923077 baud
	const uint32_t baud = 921600, ibrd = 3, fbrd = 16;
	pl011_divisors d;
	ASSERT_TRUE(pl011_divisors_for(board.uart_clock, baud, &d));
	EXPECT_EQ(std::make_pair(d.ibrd, d.fbrd), std::make_pair(ibrd, fbrd)) << "the board table's clock";

	const std::vector<std::string> lines = { "help", "about", "gpu cube 30" };
	auto at_115200 = std::async(std::launch::async, session, on(b, elf_of(b)), lines);
	// make's folder for the board at that speed: build/raspi3b-921600
	std::string image = std::string(VT_IMAGES_DIR) + "/" + board.images + "-" + std::to_string(baud) + "/kernel.elf";
	std::string seen;
	pi_trace t;
	ASSERT_NO_FATAL_FAILURE(run_traced(on(b, image), lines, &seen, &t));
	const std::vector<mmio_write> start = pins_then_line(b, ibrd, fbrd);
	EXPECT_EQ(first(b, t.writes, start.size()), start);
	EXPECT_TRUE(seen == at_115200.get()) << "the shell's bytes differ";
}

INSTANTIATE_TEST_SUITE_P(boards, pi, testing::ValuesIn(pi_machines()), board_name);

}   // namespace
