// the raw images as Linux arm64 Images (virt's build/Image, the Pis'
// kernel8.img and loader8.img): each header against the ELF it was made
// from; then virt's: QEMU's -kernel, which boots it as Linux (its
// own boot stub, the device tree in x0, the header's offset honoured);
// and U-Boot, the loader most boards ship, by booti, at EL1 and EL2: each
// starts the same session as the ELF, byte for byte
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "host/arm64_image.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "host/qemu_fault_watch.h"
#include "host/ymodem.h"
#include "run_vtcon.h"
#include "tests/common/files.h"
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

// a raw image and the ELF it is made from: the header places the code at
// the symbol `code`, the memory it takes runs to the symbol `end`; on a
// board whose firmware takes a raw image (raw_at), the header lies where
// the firmware puts it, the code after it
struct raw_image {
	std::string image, elf;
	const char *code, *end;
	const qemu_board *board = nullptr;
};

void PrintTo(const raw_image &r, std::ostream *os)
{
	*os << r.image;
}

std::vector<raw_image> raw_images()
{
	std::vector<raw_image> all = { { IMAGE, VT_KERNEL_ELF, "_start", "_stack_top" } };
	for (const char *board : { "raspi3b", "raspi4b" }) {
		const qemu_board &b = *qemu_board_named(board);
		// the loader is placed where the kernel would be, and moves itself
		all.push_back({ qemu_board_image(b, VT_IMAGES_DIR, "kernel8.img"), qemu_board_image(b, VT_IMAGES_DIR),
				"_start", "_stack_top", &b });
		all.push_back({ qemu_board_image(b, VT_IMAGES_DIR, "loader8.img"),
				qemu_board_image(b, VT_IMAGES_DIR, "loader.elf"), "_loader_load_at", "_loader_load_end",
				&b });
	}
	return all;
}

uint64_t first_paddr(const elf_image &elf)
{
	uint64_t first = UINT64_MAX;
	for (const elf_segment &s : elf.segments)
		if (s.type == PT_LOAD && s.filesz > 0)
			first = std::min(first, s.paddr);
	return first;
}

// the ELF's loaded bytes, from its first loaded byte to its last
std::string loadable_bytes(const elf_image &elf, const std::string &file)
{
	std::string bytes;
	const uint64_t first = first_paddr(elf);
	for (const elf_segment &s : elf.segments)
		if (s.type == PT_LOAD && s.filesz > 0) {
			bytes.resize(std::max<size_t>(bytes.size(), s.paddr - first + s.filesz));
			bytes.replace(s.paddr - first, s.filesz, file, s.offset, s.filesz);
		}
	return bytes;
}

class header : public testing::TestWithParam<raw_image> {};

TEST_P(header, is_in_front_of_the_elfs_loadable_bytes_and_places_them_where_linked)
{
	const raw_image &r = GetParam();
	elf_image elf;
	std::string error;
	ASSERT_TRUE(elf_load(elf, r.elf, &error)) << error;
	const std::string image = read_file(r.image), file = read_file(r.elf);
	ASSERT_GT(image.size(), ARM64_IMAGE_HEADER_SIZE) << r.image;
	EXPECT_TRUE(image.substr(ARM64_IMAGE_HEADER_SIZE) == loadable_bytes(elf, file)) << "the code and data";
	const uint64_t code_at = *elf_symbol_address(elf, r.code), header_at = code_at - ARM64_IMAGE_HEADER_SIZE;
	EXPECT_EQ(le_at(image, 0, 4), 0x14000000u | ARM64_IMAGE_HEADER_SIZE / 4) << "b . + 64, onto the code";
	EXPECT_EQ(le_at(image, 56, 4), ARM64_IMAGE_MAGIC);
	EXPECT_EQ(le_at(image, 8, 8), header_at % ARM64_IMAGE_ALIGN) << "text_offset";
	EXPECT_EQ(le_at(image, 16, 8), *elf_symbol_address(elf, r.end) - header_at) << "image_size";
	EXPECT_EQ(le_at(image, 24, 8), ARM64_IMAGE_FLAGS);
	EXPECT_EQ(elf.entry, first_paddr(elf)) << "the code begins with the entry";
	if (r.board) {
		EXPECT_EQ(header_at, r.board->raw_at) << "the header where the firmware puts a raw image";
		EXPECT_EQ(le_at(image, 8, 8), r.board->raw_at % ARM64_IMAGE_ALIGN) << "text_offset: there";
	}
	uint64_t placed = 0;
	EXPECT_TRUE(arm64_image_code_at(image, code_at, &placed));
	EXPECT_EQ(placed, code_at) << "as the host's loaders read it";
}

INSTANTIATE_TEST_SUITE_P(images, header, testing::ValuesIn(raw_images()), [](const testing::TestParamInfo<raw_image> &i) {
	std::string name = i.param.image.substr(strlen(VT_IMAGES_DIR) + 1);
	for (char &c : name)
		if (!isalnum((unsigned char)c))
			c = '_';
	return name;
});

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

// U-Boot's own exceptions (its PSCI calls, its drop to the kernel's
// level) are no fault of the kernel's: vtcon, which watches QEMU's
// exception log, must report none in a whole session
void expect_no_fault(const qemu_machine &m)
{
	std::optional<fault_exception> f = qemu_fault(m);
	EXPECT_FALSE(f) << "taken for a fault: ESR " << qemu_hex(f->esr) << " at " << qemu_hex(f->elr) << ", EL"
			<< f->from_el << " to EL" << f->to_el;
}

// U-Boot on the virt board at its prompt, its autoboot stopped by a key,
// its exceptions watched; nullptr (the test skipped or failed) where it
// cannot be
std::unique_ptr<qemu_machine> uboot_at_prompt(qemu_config c)
{
	c.extra.insert(c.extra.begin(), { "-bios", UBOOT });
	c.watch_faults = true;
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
	expect_no_fault(*m);
}

// the Image sent over the line with loady, as a serial terminal sends it
TEST_P(uboot, loady_takes_the_image_by_ymodem_and_booti_starts_it)
{
	const std::string want = session(VT_KERNEL_ELF, GetParam());
	const std::string image = read_file(IMAGE);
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
	expect_no_fault(*m);
}

// vtcon --load --uboot on a line U-Boot waits on: the ELF sent as its
// Image by loady, started by booti, and vtcon its console, the session
// the ELF's own when vtcon boots it
TEST_P(uboot, vtcon_sends_the_kernel_to_uboot_and_is_its_console)
{
	temp_dir tmp("vt-uboot");
	const std::filesystem::path &dir = tmp.path;
	const std::vector<std::string> session_lines = { "--cmd", "about", "--cmd", "gpu cube 30" };
	std::vector<std::string> direct = { "--kernel", VT_KERNEL_ELF, "--el", std::to_string(GetParam()) };
	direct.insert(direct.end(), session_lines.begin(), session_lines.end());
	vtcon_run want = run_vtcon(direct, dir);
	ASSERT_EQ(want.status, 0) << want.err;

	qemu_config c;
	c.el = GetParam();
	c.extra = { "-bios", UBOOT };
	c.watch_faults = true;
	std::string error;
	auto m = qemu_start(c, &error);
	ASSERT_TRUE(m) << error;
	vtcon_run got;
	{
		relay r(dir, m->serial, untouched);
		std::vector<std::string> load = { "--attach", "unix:" + r.path, "--load", VT_KERNEL_ELF,
						  "--uboot",  "--timeout",      "10" };
		load.insert(load.end(), session_lines.begin(), session_lines.end());
		got = run_vtcon(load, dir);
	}
	EXPECT_EQ(got.status, 0) << got.err;
	EXPECT_EQ(got.out, want.out);
	EXPECT_NE(got.err.find("100%"), std::string::npos) << "no progress shown:\n" << got.err;
	expect_no_fault(*m);
}

INSTANTIATE_TEST_SUITE_P(entry_levels, uboot, testing::Values(1, 2),
			 [](const testing::TestParamInfo<int> &i) { return "el" + std::to_string(i.param); });

// Debian's U-Boot for the 64-bit Pi and the Pi 3's device tree, fetched
// once as make sdcard fetches them, into its cache; empty, with why, where
// this machine cannot get them
struct pi_uboot {
	std::string uboot, tree, why;
};

const pi_uboot &pi_uboot_files()
{
	static const pi_uboot files = [] {
		pi_uboot f;
		const char *home = getenv("HOME");
		const std::string cache = std::string(home ? home : "/tmp") + "/.cache/vantrope/sdcard";
		const temp_dir dir("vt-pi-uboot");
		const std::string out = (dir.path / "fetched").string(), err = (dir.path / "said").string();
		const std::string fetch = std::string(VT_SOURCE_DIR) +
					  "/scripts/make-sdcard --fetch --board raspi3b --cache '" + cache + "' >'" +
					  out + "' 2>'" + err + "'";
		const bool fetched = system(fetch.c_str()) == 0;
		std::istringstream lines(read_file(out));
		const std::string said = read_file(err);
		std::string firmware, trees, uboot;
		if (fetched && std::getline(lines, firmware) && std::getline(lines, trees) && std::getline(lines, uboot)) {
			f.uboot = uboot;
			f.tree = trees + "/broadcom/bcm2837-rpi-3-b.dtb";
		} else
			f.why = "Debian's u-boot-rpi and the Pi 3's device tree not fetched: " + said;
		return f;
	}();
	return files;
}

// U-Boot on QEMU's Pi 3, its console on the mini UART (QEMU's second
// line), given the Pi 3's device tree as the firmware would: booti of
// kernel8.img, which it moves to where its header says, starts the
// kernel's session on the PL011, as the firmware's start of it does
TEST(uboot_pi, booti_starts_kernel8_img_to_its_session)
{
	const qemu_board &board = *qemu_board_named("raspi3b");
	std::string why;
	if (!qemu_has_board(board, &why))
		GTEST_SKIP() << why;
	const pi_uboot &files = pi_uboot_files();
	if (files.uboot.empty())
		GTEST_SKIP() << files.why;
	const std::string kernel8 = qemu_board_image(board, VT_IMAGES_DIR, "kernel8.img");
	qemu_config direct;
	direct.board = "raspi3b";
	direct.kernel = kernel8;
	std::string error, banner_want, want;
	{
		auto m = boot_to_prompt(direct, &error, &banner_want);
		ASSERT_TRUE(m) << error;
		want = answers(*m);
	}

	qemu_config c;
	c.board = "raspi3b";
	c.kernel = files.uboot;
	c.extra = { "-dtb",    files.tree,
		    "-serial", "unix:{dir}/mini,server=on,wait=off",
		    "-device", "loader,file=" + kernel8 + ",addr=0x1000000,force-raw=on" };
	c.watch_faults = true;
	auto m = qemu_start(c, &error);
	ASSERT_TRUE(m) << error;
	serial_session mini;
	ASSERT_TRUE(serial_connect_unix(mini, qemu_file(*m, "mini"), BOOT_MS, &error)) << error;
	serial_read r = serial_read_until(mini, "Hit any key to stop autoboot", BOOT_MS);
	ASSERT_TRUE(r.ok()) << r.bytes << qemu_stderr(*m);
	ASSERT_TRUE(serial_send(mini, " "));
	ASSERT_TRUE(serial_read_until_quiet(mini, "U-Boot> ", QUIET_MS, ANSWER_MAX).ok());
	ASSERT_TRUE(serial_send(mini, "booti 0x1000000 - ${fdtcontroladdr}\r"));
	r = serial_read_until_quiet(mini, STARTING, QUIET_MS, ANSWER_MAX);
	ASSERT_TRUE(r.ok()) << r.bytes;
	// its header where the firmware would put it, at RAM's start plus
	// text_offset, and the code after it where it is linked
	EXPECT_NE(r.bytes.find(" to " + qemu_hex(board.raw_at) + ","), std::string::npos)
		<< "not moved where the header says: " << r.bytes;
	// the PL011 carries U-Boot's first lines, before its console moves to
	// the mini UART, and then the kernel's session
	serial_read banner = read_to_prompt(m->serial);
	ASSERT_TRUE(banner.ok()) << banner.bytes;
	EXPECT_TRUE(banner.bytes.ends_with(banner_want)) << banner.bytes;
	// a line end alone first: U-Boot 2025 runs the PL011 with FIFOs on, and
	// QEMU 10's PL011 then takes the first bytes after the kernel turns
	// them off as if they were still on, overflowing its holding register;
	// the kernel's read of one byte makes QEMU's serial backend ask again
	ASSERT_TRUE(serial_send(m->serial, "\r"));
	ASSERT_TRUE(read_to_prompt(m->serial).ok());
	EXPECT_EQ(answers(*m), want);
	expect_no_fault(*m);
}

}   // namespace
