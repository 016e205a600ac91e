// make sdcard through the real make target, from a firmware folder the
// test makes (fake firmware files and device trees, each of bytes of its
// own, among files the card must not take), never the network. each card
// is made once and checked in steps, each said on stdout as it starts and
// named in its failures: the card's partition table read from its MBR, its
// file system checked by fsck.fat, every file on it read back out with
// mtools and compared with its source, config.txt's settings, and the
// kernel8.img read back out booted under QEMU beside the image it came
// from, for the kernel and the serial loader; a folder that lacks a file
// the board needs refused, naming the file, before anything is built. a
// board this machine's QEMU lacks has its card checked and its boots
// skipped, with why
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "host/qemu.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/steps.h"

namespace fs = std::filesystem;

namespace {

// a card to make: the board, what goes on it as kernel8.img, and how the
// firmware folder keeps its device trees
struct card_case {
	const char *name;
	const char *board;
	bool loader;           // LOADER=1: the serial loader as kernel8.img
	bool under_broadcom;   // the device trees in broadcom/, as Debian's kernel package has them
	bool firmware_names;   // the Pi 3's by the firmware's own names, as Raspberry Pi OS has them
	bool overlay;          // overlays/disable-bt.dtbo in the folder
};

const card_case CARDS[] = {
	{ "raspi3b_kernel", "raspi3b", false, true, false, false },
	{ "raspi3b_loader_firmware_names_overlay", "raspi3b", true, false, true, true },
	{ "raspi4b_kernel_overlay", "raspi4b", false, false, false, true },
	{ "raspi4b_loader", "raspi4b", true, true, false, false },
};

void PrintTo(const card_case &c, std::ostream *os)
{
	*os << c.name;
}

std::string case_name(const testing::TestParamInfo<card_case> &i)
{
	return i.param.name;
}

// what a board's card holds from the firmware folder, by the names the
// Pi's firmware looks for; the device trees by Linux's name and by the
// firmware's own, the B's first
struct board_files {
	std::vector<std::string> firmware;
	std::vector<std::string> trees, firmware_trees;
	std::string filter;   // config.txt's section for the second tree
};

const std::map<std::string, board_files> BOARD_FILES = {
	{ "raspi3b",
	  { { "bootcode.bin", "start.elf", "fixup.dat" },
	    { "bcm2837-rpi-3-b.dtb", "bcm2837-rpi-3-b-plus.dtb" },
	    { "bcm2710-rpi-3-b.dtb", "bcm2710-rpi-3-b-plus.dtb" },
	    "pi3+" } },
	{ "raspi4b", { { "start4.elf", "fixup4.dat" }, { "bcm2711-rpi-4-b.dtb" }, { "bcm2711-rpi-4-b.dtb" }, "" } },
};

// what a real firmware folder has besides: the other boards' files, a
// Linux kernel8.img, config.txt and cmdline.txt, other overlays
const std::vector<std::string> OTHER_FILES = {
	"start_x.elf",  "fixup_x.dat",      "start4x.elf",
	"fixup4cd.dat", "kernel8.img",      "config.txt",
	"cmdline.txt",  "LICENCE.broadcom", "overlays/miniuart-bt.dtbo",
};
const std::vector<std::string> OTHER_TREES = { "bcm2711-rpi-400.dtb", "bcm2837-rpi-cm3-io3.dtb", "bcm2710-rpi-cm3.dtb" };

std::string quoted(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

struct shell_run {
	int status = -1;
	std::string out;   // stdout and stderr
};

shell_run shell(const std::string &cmd)
{
	shell_run r;
	FILE *p = popen(("MTOOLS_SKIP_CHECK=1 PATH=$PATH:/usr/sbin:/sbin; " + cmd + " 2>&1").c_str(), "r");
	if (!p)
		return r;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
		r.out.append(buf, n);
	int ws = pclose(p);
	r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	return r;
}

// a file of the fixture: its name and bytes of its own, every byte value
// among them, of a length of its own
void put(const fs::path &dir, const std::string &rel)
{
	fs::create_directories((dir / rel).parent_path());
	std::string bytes = "fixture " + rel + "\n";
	size_t seed = std::hash<std::string>{}(rel);
	for (size_t i = 0; i < 300 + seed % 3000; i++)
		bytes += (char)(seed >> (i % 8 * 8) ^ i);
	std::ofstream(dir / rel, std::ios::binary) << bytes;
}

// the firmware folder for a case: every board's firmware, the device
// trees by one set of names, where the case keeps them
void make_firmware(const fs::path &dir, const card_case &c)
{
	for (const auto &[board, files] : BOARD_FILES) {
		for (const std::string &f : files.firmware)
			put(dir, f);
		for (const std::string &t : c.firmware_names ? files.firmware_trees : files.trees)
			put(dir, (c.under_broadcom ? "broadcom/" : "") + t);
	}
	for (const std::string &f : OTHER_FILES)
		put(dir, f);
	for (const std::string &t : OTHER_TREES)
		put(dir, (c.under_broadcom ? "broadcom/" : "") + t);
	if (c.overlay)
		put(dir, "overlays/disable-bt.dtbo");
}

// make sdcard as a user runs it, with the images make test built
// (VT_IMAGES_DIR) unless another build folder is given; no make of the
// test's own run passes its variables on. in make test's folder one at a
// time: ctest runs the cases side by side, and two makes must not remake
// one stale image at once; a folder of the case's own waits for no turn
shell_run make_sdcard(const std::string &board, bool loader, const fs::path &firmware, const fs::path &card,
		      const std::string &build = VT_IMAGES_DIR)
{
	std::string turn = build == VT_IMAGES_DIR ? "flock " + quoted(VT_IMAGES_DIR "/.sdcard-test.lock") + " " : "";
	return shell("env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS " + turn + "make --no-print-directory -C " +
		     quoted(VT_SOURCE_DIR) + " sdcard BUILD=" + quoted(build) + " BOARD=" + board +
		     (loader ? " LOADER=1" : "") + " FIRMWARE=" + quoted(firmware.string()) +
		     " SDCARD_IMG=" + quoted(card.string()));
}

uint32_t le32(const std::string &b, size_t at)
{
	return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
	       (uint32_t)(uint8_t)b[at + 3] << 24;
}

struct mbr_partition {
	uint8_t status, type;
	uint32_t start, sectors;   // in 512-byte sectors
};

// the four entries of the MBR's table, as the disk holds them
std::vector<mbr_partition> mbr_table(const std::string &disk)
{
	std::vector<mbr_partition> t;
	for (size_t i = 0; i < 4; i++) {
		size_t e = 446 + 16 * i;
		t.push_back({ (uint8_t)disk[e], (uint8_t)disk[e + 4], le32(disk, e + 8), le32(disk, e + 12) });
	}
	return t;
}

// config.txt's settings, by section ("all" before any), each key once
using config = std::map<std::string, std::map<std::string, std::string>>;

// the settings, with each that does not follow a comment (or a section
// line after one) in *uncommented
config parse_config(const std::string &text, std::vector<std::string> *uncommented)
{
	config c;
	std::string section = "all";
	bool commented = false;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		if (line.empty()) {
			commented = false;
		} else if (line[0] == '#') {
			commented = true;
		} else if (line[0] == '[') {
			section = line.substr(1, line.find(']') - 1);
		} else {
			size_t eq = line.find('=');
			std::string key = line.substr(0, eq);
			EXPECT_FALSE(c[section].count(key)) << key << " twice in [" << section << "]";
			c[section][key] = eq == std::string::npos ? "" : line.substr(eq + 1);
			if (!commented)
				uncommented->push_back(line);
			commented = false;
		}
	}
	return c;
}

// a case's long step, said with the card it is of
void say(const card_case &c, const std::string &step)
{
	test_step(std::string("sdcard ") + c.name + ": " + step);
}

// the board's session as booted from an image: for the kernel its banner
// and the lines' answers, for the loader its first announcement
std::string boot_session(const card_case &card, const std::string &what, const std::string &image)
{
	say(card, "boot of " + what);
	SCOPED_TRACE("boot of " + what);   // the trace is the thread's own, and the two boots run side by side
	qemu_config c;
	c.board = card.board;
	c.kernel = image;
	std::string error, seen;
	if (card.loader) {
		auto m = qemu_start(c, &error);
		EXPECT_TRUE(m) << error;
		if (!m)
			return "";
		serial_read r = serial_read_until(m->serial, "\r\n", BOOT_MS);
		EXPECT_TRUE(r.ok()) << image << ": no announcement";
		return r.bytes;
	}
	auto m = boot_to_prompt(c, &error, &seen);
	EXPECT_TRUE(m) << error;
	if (!m)
		return "";
	for (const char *line : { "help", "about", "agents", "gpu cube 30" }) {
		EXPECT_TRUE(serial_send(m->serial, std::string(line) + "\r"));
		serial_read r = read_to_prompt(m->serial);
		EXPECT_TRUE(r.ok()) << image << ": " << line;
		seen += r.bytes;
	}
	return seen;
}

class sdcard : public testing::TestWithParam<card_case> {
protected:
	temp_dir tmp{ "vt-sdcard" };
	fs::path dir = tmp.path, firmware = dir / "firmware", card = dir / "sdcard.img";

	void SetUp() override { make_firmware(firmware, GetParam()); }

	std::string image() const
	{
		return qemu_board_image(*qemu_board_named(GetParam().board), VT_IMAGES_DIR,
					GetParam().loader ? "loader8.img" : "kernel8.img");
	}

	// one aspect of the card: said before it starts and named in each of
	// its failures; a step that cannot go on ends there, and the next runs
	void step(const std::string &name, const std::function<void()> &body)
	{
		say(GetParam(), name);
		SCOPED_TRACE(name);
		body();
	}

	// the card made, and its partition's bytes in partition.img; false
	// (with the failures said) when it cannot be
	bool make_card(fs::path *partition)
	{
		shell_run made = make_sdcard(GetParam().board, GetParam().loader, firmware, card);
		EXPECT_EQ(made.status, 0) << made.out;
		std::string disk = read_file(card);
		EXPECT_GE(disk.size(), 512u) << card;
		if (made.status != 0 || disk.size() < 512)
			return false;
		mbr_partition p = mbr_table(disk)[0];
		*partition = dir / "partition.img";
		if ((uint64_t)p.start * 512 + (uint64_t)p.sectors * 512 > disk.size()) {
			ADD_FAILURE() << "the partition ends past the disk's " << disk.size() << " bytes";
			return false;
		}
		std::ofstream(*partition, std::ios::binary)
			<< disk.substr((size_t)p.start * 512, (size_t)p.sectors * 512);
		return true;
	}

	// every file of the partition, by its path there, read back out by mtools
	std::map<std::string, fs::path> files_on(const fs::path &partition)
	{
		fs::path out = dir / "card";
		fs::create_directories(out);
		shell_run r = shell("mcopy -s -n -i " + quoted(partition.string()) + " '::*' " + quoted(out.string()));
		EXPECT_EQ(r.status, 0) << r.out;
		std::map<std::string, fs::path> files;
		for (const auto &e : fs::recursive_directory_iterator(out))
			if (e.is_regular_file())
				files[fs::relative(e.path(), out).string()] = e.path();
		return files;
	}
};

// the card made once, then each of its aspects a step: ctest runs the
// cases side by side and their makes take turns, so a make more a case
// is a wait more for every case behind it
TEST_P(sdcard, made_once_is_a_fat32_card_of_the_boards_files_that_boots_as_its_image)
{
	const card_case &c = GetParam();
	const board_files &b = BOARD_FILES.at(c.board);
	const std::vector<std::string> &trees = c.firmware_names ? b.firmware_trees : b.trees;
	fs::path partition;
	bool made = false;
	step("make sdcard, in turn with the other cases'", [&] { made = make_card(&partition); });
	if (!made)
		return;
	std::string disk = read_file(card);
	std::vector<mbr_partition> table = mbr_table(disk);

	step("the partition table", [&] {
		EXPECT_EQ(disk.substr(510, 2), "\x55\xaa") << "no MBR signature";
		EXPECT_EQ(table[0].status, 0x80) << "not bootable";
		EXPECT_EQ(table[0].type, 0x0c) << "not FAT32 (LBA)";
		EXPECT_GT(table[0].start, 0u);
		EXPECT_EQ(table[0].start % 2048, 0u) << "starts at sector " << table[0].start << ", off a MiB";
		for (size_t i = 1; i < table.size(); i++)
			EXPECT_EQ(table[i].type, 0) << "partition " << i + 1;
	});

	step("fsck.fat", [&] {
		shell_run fsck = shell("fsck.fat -n -v " + quoted(partition.string()));
		EXPECT_EQ(fsck.status, 0) << fsck.out;
		EXPECT_NE(fsck.out.find("32 bit entries"), std::string::npos) << "not FAT32: " << fsck.out;
		EXPECT_NE(fsck.out.find(std::to_string(table[0].start) + " hidden sectors"), std::string::npos)
			<< "the boot sector does not know where it is: " << fsck.out;
	});

	std::map<std::string, fs::path> on_card;
	step("the board's firmware, trees and image read back byte for byte, and nothing else", [&] {
		on_card = files_on(partition);
		std::map<std::string, fs::path> want;
		for (const std::string &f : b.firmware)
			want[f] = firmware / f;
		for (const std::string &t : trees)
			want[t] = firmware / (c.under_broadcom ? "broadcom/" : "") / t;
		if (c.overlay)
			want["overlays/disable-bt.dtbo"] = firmware / "overlays/disable-bt.dtbo";
		want["kernel8.img"] = image();
		std::set<std::string> names, wanted = { "config.txt" };
		for (const auto &[name, path] : on_card)
			names.insert(name);
		for (const auto &[name, path] : want)
			wanted.insert(name);
		EXPECT_EQ(names, wanted);
		for (const auto &[name, source] : want)
			if (on_card.count(name))
				EXPECT_TRUE(read_file(on_card[name]) == read_file(source))
					<< name << " is not " << source;
	});

	step("config.txt sets what the kernel needs and names trees on the card", [&] {
		ASSERT_TRUE(on_card.count("config.txt"));
		std::vector<std::string> uncommented;
		config got = parse_config(read_file(on_card["config.txt"]), &uncommented);
		config want;
		want["all"] = {
			{ "arm_64bit", "1" },
			{ "enable_uart", "1" },
			{ "kernel", "kernel8.img" },
			{ "device_tree", trees[0] },
		};
		if (c.overlay)
			want["all"]["dtoverlay"] = "disable-bt";
		if (!b.filter.empty())
			want[b.filter] = { { "device_tree", trees[1] } };
		EXPECT_EQ(got, want);
		EXPECT_EQ(uncommented, std::vector<std::string>{}) << "settings without a comment saying why";
		for (const auto &[section, settings] : got)
			if (settings.count("device_tree"))
				EXPECT_TRUE(on_card.count(settings.at("device_tree"))) << settings.at("device_tree");
	});

	std::string why;
	if (!qemu_has_board(*qemu_board_named(c.board), &why))
		GTEST_SKIP() << "the card checked, its boots skipped: " << why;
	step("the card's kernel8.img booted beside the image it came from", [&] {
		ASSERT_TRUE(on_card.count("kernel8.img")) << "no kernel8.img read back";
		// side by side, two QEMUs at once: each boot waits on its own line
		auto direct = std::async(std::launch::async, boot_session, c, image() + " directly", image());
		std::string from_card = boot_session(c, "the card's kernel8.img", on_card["kernel8.img"].string());
		std::string want = direct.get();
		if (c.loader) {
			EXPECT_EQ(want.rfind("VTLOAD 1 " + std::string(c.board) + " ", 0), 0u) << want;
		} else {
			size_t prompts = 0;
			for (size_t at = want.find(CONSOLE_PROMPT); at != std::string::npos;
			     at = want.find(CONSOLE_PROMPT, at + 1))
				prompts++;
			EXPECT_EQ(prompts, 5u) << "the banner's prompt and four answers': " << want;
		}
		EXPECT_TRUE(from_card == want) << "from the card:\n" << from_card << "\ndirectly:\n" << want;
	});
}

INSTANTIATE_TEST_SUITE_P(cards, sdcard, testing::ValuesIn(CARDS), case_name);

// a folder without a file the board needs, each in turn: refused, naming
// it, before anything is built (a fresh build folder stays unmade)
class sdcard_refuses : public testing::TestWithParam<std::string> {};

TEST_P(sdcard_refuses, a_folder_that_lacks_a_file_before_building)
{
	const board_files &b = BOARD_FILES.at(GetParam());
	temp_dir tmp("vt-sdcard-refuses");
	const fs::path &dir = tmp.path;
	std::vector<std::string> needed = b.firmware;
	needed.insert(needed.end(), b.trees.begin(), b.trees.end());
	for (const std::string &name : needed) {
		SCOPED_TRACE(name);
		fs::remove_all(dir);
		fs::path firmware = dir / "firmware", build = dir / "build", card = dir / "sdcard.img";
		make_firmware(firmware, { "", GetParam().c_str(), false, true, false, false });
		ASSERT_TRUE(fs::remove(firmware / name) || fs::remove(firmware / "broadcom" / name));
		shell_run r = make_sdcard(GetParam(), false, firmware, card, build.string());
		EXPECT_NE(r.status, 0) << r.out;
		EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
		EXPECT_FALSE(fs::exists(build)) << "built before refusing: " << r.out;
		EXPECT_FALSE(fs::exists(card));
	}
}

INSTANTIATE_TEST_SUITE_P(boards, sdcard_refuses, testing::Values("raspi3b", "raspi4b"),
			 [](const testing::TestParamInfo<std::string> &i) { return i.param; });

}   // namespace
