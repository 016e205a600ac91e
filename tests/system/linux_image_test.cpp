// the virt image as a Linux arm64 Image (build/Image): its header against
// the ELF it was made from; QEMU's -kernel, which boots it as Linux (its
// own boot stub, the device tree in x0, the header's offset honoured);
// and U-Boot, the loader most boards ship, by booti, at EL1 and EL2: each
// starts the same session as the ELF, byte for byte
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "host/arm64_image.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "host/ymodem.h"
#include "run_vtcon.h"
#include "tests/common/line_waits.h"
#include "tests/common/socket_relay.h"

namespace {

const std::string IMAGE = VT_IMAGES_DIR "/Image";

uint64_t le_at(const std::string &s, size_t at, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | (uint8_t)s[at + (size_t)i];
	return v;
}

TEST(linux_image, is_the_elfs_loadable_bytes_behind_a_header_that_places_them_where_linked)
{
	elf_image elf;
	std::string error;
	ASSERT_TRUE(elf_load(elf, VT_KERNEL_ELF, &error)) << error;
	std::ifstream in(IMAGE, std::ios::binary), kernel(VT_KERNEL_ELF, std::ios::binary);
	std::string image{ std::istreambuf_iterator<char>(in), {} }, file{ std::istreambuf_iterator<char>(kernel), {} };
	ASSERT_GT(image.size(), ARM64_IMAGE_HEADER_SIZE) << IMAGE;
	ASSERT_EQ(elf.segments.size(), 1u);
	const elf_segment &s = elf.segments[0];
	EXPECT_EQ(image.substr(ARM64_IMAGE_HEADER_SIZE), file.substr(s.offset, s.filesz)) << "the code and data";
	const uint64_t header_at = s.paddr - ARM64_IMAGE_HEADER_SIZE;
	EXPECT_EQ(le_at(image, 56, 4), ARM64_IMAGE_MAGIC);
	EXPECT_EQ(le_at(image, 8, 8), header_at % ARM64_IMAGE_ALIGN) << "text_offset";
	EXPECT_EQ(le_at(image, 16, 8), *elf_symbol_address(elf, "_stack_top") - header_at) << "image_size";
	EXPECT_EQ(le_at(image, 24, 8), ARM64_IMAGE_FLAGS);
	EXPECT_EQ(elf.entry, s.paddr) << "the header's branch lands on the entry";
}

// what the line carries for these lines after the kernel's first prompt
std::string answers(qemu_machine &m)
{
	std::string seen;
	for (const char *line : { "help", "about", "agents", "gpu info", "gpu cube 30", "frobnicate" }) {
		EXPECT_TRUE(serial_send(m.serial, std::string(line) + "\r"));
		serial_read r = read_to_prompt(m.serial);
		EXPECT_TRUE(r.ok()) << line;
		seen += r.bytes;
	}
	return seen;
}

// everything the line carries for those lines, from the banner on
std::string session(const std::string &kernel, int el = 1)
{
	qemu_config c;
	c.kernel = kernel;
	c.el = el;
	std::string error, seen;
	auto m = boot_to_prompt(c, &error, &seen);
	EXPECT_TRUE(m) << error;
	return m ? seen + answers(*m) : "";
}

TEST(linux_image, boots_through_qemus_kernel_loader_to_the_elfs_session)
{
	const std::string want = session(VT_KERNEL_ELF);
	ASSERT_NE(want.find("gpu: rendered 4/12 tris"), std::string::npos) << want;
	EXPECT_EQ(session(IMAGE), want);
}

const std::string UBOOT = "/usr/lib/u-boot/qemu_arm64/u-boot.bin";
// where QEMU puts the Image for U-Boot, which moves it to where its
// header says
const std::string STAGED_AT = "0x44000000";
const std::string UBOOT_PROMPT = "=> ";
const std::string STARTING = "Starting kernel ...\r\n\r\n";
// the PL011 set as the kernel sets it up, FIFOs off, before booti, and a
// line end alone after, as vtcon does: QEMU 10's PL011 takes bytes by the
// FIFO depth it had when its serial backend last asked, so that the first
// bytes after the FIFOs go off overflow its one-byte holding register,
// and U-Boot 2025 runs it with FIFOs on. a single byte, read, makes the
// backend ask again
const std::string FIFOS_OFF = "mw.l " + qemu_hex(qemu_board_named("virt")->uart + 0x2c) + " 0x60\r";

// U-Boot on the virt board at its prompt, its autoboot stopped by a key;
// nullptr (the test skipped or failed) where it cannot be
std::unique_ptr<qemu_machine> uboot_at_prompt(qemu_config c)
{
	c.extra.insert(c.extra.begin(), { "-bios", UBOOT });
	std::string error;
	auto m = qemu_start(c, &error);
	EXPECT_TRUE(m) << error;
	if (!m)
		return m;
	serial_read r = serial_read_until(m->serial, "Hit any key to stop autoboot", BOOT_MS);
	EXPECT_TRUE(r.ok()) << r.bytes;
	EXPECT_TRUE(serial_send(m->serial, " "));
	EXPECT_TRUE(serial_read_until_quiet(m->serial, UBOOT_PROMPT, QUIET_MS, ANSWER_MAX).ok());
	return r.ok() ? std::move(m) : nullptr;
}

// booti of the Image at STAGED_AT with U-Boot's own device tree: the
// kernel's session from its banner on
std::string booti(qemu_machine &m)
{
	for (const std::string &line : { FIFOS_OFF, std::string("\r") }) {
		EXPECT_TRUE(serial_send(m.serial, line));
		EXPECT_TRUE(serial_read_until_quiet(m.serial, UBOOT_PROMPT, QUIET_MS, ANSWER_MAX).ok());
	}
	EXPECT_TRUE(serial_send(m.serial, "booti " + STAGED_AT + " - ${fdtcontroladdr}\r"));
	serial_read r = serial_read_until_quiet(m.serial, STARTING, QUIET_MS, ANSWER_MAX);
	EXPECT_TRUE(r.ok()) << r.bytes;
	serial_read banner = read_to_prompt(m.serial);
	EXPECT_TRUE(banner.ok()) << banner.bytes;
	return banner.bytes + answers(m);
}

class uboot : public testing::TestWithParam<int> {
protected:
	void SetUp() override
	{
		if (access(UBOOT.c_str(), R_OK) != 0)
			GTEST_SKIP() << "no " << UBOOT
				     << ": Debian's u-boot-qemu (scripts/install-deps test installs it)";
	}
};

// the Image placed in RAM by QEMU, as a board's storage would hold it
TEST_P(uboot, booti_starts_the_image_to_the_elfs_session)
{
	const std::string want = session(VT_KERNEL_ELF, GetParam());
	qemu_config c;
	c.el = GetParam();
	c.extra = { "-device", "loader,file=" + IMAGE + ",addr=" + STAGED_AT + ",force-raw=on" };
	auto m = uboot_at_prompt(c);
	ASSERT_TRUE(m);
	EXPECT_EQ(booti(*m), want);
}

// the Image sent over the line with loady, as a serial terminal sends it
TEST_P(uboot, loady_takes_the_image_by_ymodem_and_booti_starts_it)
{
	const std::string want = session(VT_KERNEL_ELF, GetParam());
	std::ifstream in(IMAGE, std::ios::binary);
	const std::string image{ std::istreambuf_iterator<char>(in), {} };
	qemu_config c;
	c.el = GetParam();
	auto m = uboot_at_prompt(c);
	ASSERT_TRUE(m);
	ASSERT_TRUE(serial_send(m->serial, "loady " + STAGED_AT + "\r"));
	size_t reported = 0;
	std::string why;
	ASSERT_TRUE(ymodem_send(
		m->serial, "Image", image, QUIET_MS, [&](size_t n) { reported = n; }, &why))
		<< why;
	EXPECT_EQ(reported, image.size());
	serial_read r = serial_read_until_quiet(m->serial, UBOOT_PROMPT, QUIET_MS, ANSWER_MAX);
	ASSERT_TRUE(r.ok()) << r.bytes;
	EXPECT_NE(r.bytes.find("Total Size"), std::string::npos) << r.bytes;
	EXPECT_EQ(booti(*m), want);
}

// vtcon --load --uboot on a line U-Boot waits on: the ELF sent as its
// Image by loady, started by booti, and vtcon its console, the session
// the ELF's own when vtcon boots it
TEST_P(uboot, vtcon_sends_the_kernel_to_uboot_and_is_its_console)
{
	const std::filesystem::path dir =
		std::filesystem::temp_directory_path() / ("vt-uboot-" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	const std::vector<std::string> session_lines = { "--cmd", "about", "--cmd", "gpu cube 30" };
	std::vector<std::string> direct = { "--kernel", VT_KERNEL_ELF, "--el", std::to_string(GetParam()) };
	direct.insert(direct.end(), session_lines.begin(), session_lines.end());
	vtcon_run want = run_vtcon(direct, dir, 60);
	ASSERT_EQ(want.status, 0) << want.err;

	qemu_config c;
	c.el = GetParam();
	c.extra = { "-bios", UBOOT };
	std::string error;
	auto m = qemu_start(c, &error);
	ASSERT_TRUE(m) << error;
	vtcon_run got;
	{
		relay r(dir, m->serial, untouched);
		std::vector<std::string> load = { "--attach", "unix:" + r.path, "--load", VT_KERNEL_ELF,
						  "--uboot",  "--timeout",      "10" };
		load.insert(load.end(), session_lines.begin(), session_lines.end());
		got = run_vtcon(load, dir, 120);
	}
	std::filesystem::remove_all(dir);
	EXPECT_EQ(got.status, 0) << got.err;
	EXPECT_EQ(got.out, want.out);
	EXPECT_NE(got.err.find("100%"), std::string::npos) << "no progress shown:\n" << got.err;
}

INSTANTIATE_TEST_SUITE_P(entry_levels, uboot, testing::Values(1, 2),
			 [](const testing::TestParamInfo<int> &i) { return "el" + std::to_string(i.param); });

}   // namespace
