// make sdcard through the real make target, from a firmware folder the
// test makes (fake firmware files and device trees, each of bytes of its
// own, among files the card must not take), never the network: a card of
// one board (BOARD=) and the card of every Pi (no BOARD), of the kernels
// and of the serial loaders (LOADER=1). each card is made once, where
// make puts it, beside the other card of its boards, which stays as it
// was, and checked in steps, each said on stdout as it starts and
// named in its failures: the card's partition table read from its MBR, its
// file system checked by fsck.fat, every file on it read back out with
// mtools, config.txt read for each model as the firmware's filters read it
// (the kernel and device tree each takes, compared byte for byte with
// their sources), and each board's image read back out booted under QEMU
// beside the image it came from, for the kernel and the serial loader; a
// folder that lacks a file the card needs refused, naming the file, before
// anything is built. a board this machine's QEMU lacks has its card
// checked and its boots skipped, with why
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// the models a card serves, as the firmware's documentation has them
// (config.txt's "Conditional filters", "Raspberry Pi revision codes"):
// the board whose firmware and image each boots, its board type, the
// model filters whose sections it sees, its device tree by Linux's name
// and by the firmware's own, and its HDMI ports
struct pi_model {
	const char *name;
	const char *board;
	unsigned type;
	std::set<std::string> filters;
	const char *tree, *firmware_tree;
	unsigned hdmi_ports;
};

const pi_model MODELS[] = {
	{ "3 B", "raspi3b", 0x08, { "pi3" }, "bcm2837-rpi-3-b.dtb", "bcm2710-rpi-3-b.dtb", 1 },
	{ "3 B+", "raspi3b", 0x0d, { "pi3", "pi3+" }, "bcm2837-rpi-3-b-plus.dtb", "bcm2710-rpi-3-b-plus.dtb", 1 },
	// the firmware repository has no tree of the A+'s own: it boots the B+'s
	{ "3 A+", "raspi3b", 0x0e, { "pi3", "pi3+" }, "bcm2837-rpi-3-a-plus.dtb", "bcm2710-rpi-3-b-plus.dtb", 1 },
	{ "Zero 2 W", "raspi3b", 0x12, { "pi0", "pi0w", "pi02" }, "bcm2837-rpi-zero-2-w.dtb", "bcm2710-rpi-zero-2-w.dtb", 1 },
	{ "4 B", "raspi4b", 0x11, { "pi4" }, "bcm2711-rpi-4-b.dtb", "bcm2711-rpi-4-b.dtb", 2 },
	{ "400", "raspi4b", 0x13, { "pi4", "pi400" }, "bcm2711-rpi-400.dtb", "bcm2711-rpi-400.dtb", 2 },
	{ "CM4", "raspi4b", 0x14, { "pi4", "cm4" }, "bcm2711-rpi-cm4-io.dtb", "bcm2711-rpi-cm4.dtb", 2 },
};

// each board's firmware, by the names the Pi's firmware looks for
const std::map<std::string, std::vector<std::string>> FIRMWARE_FILES = {
	{ "raspi3b", { "bootcode.bin", "start.elf", "fixup.dat" } },
	{ "raspi4b", { "start4.elf", "fixup4.dat" } },
};

// a card to make: its board (none: make sdcard with no BOARD, the card of
// every Pi), what goes on it, its name in the build folder, and how the
// firmware folder keeps its trees
struct card_case {
	const char *name;
	const char *board;
	bool loader;           // LOADER=1: the serial loaders instead of the kernels
	const char *card;      // where make puts it, in the build folder
	bool under_broadcom;   // the device trees in broadcom/, as Debian's kernel package has them
	bool firmware_names;   // by the firmware's own names, as Raspberry Pi OS has them
	bool overlay;          // overlays/disable-bt.dtbo in the folder

	std::vector<std::string> boards() const
	{
		if (*board)
			return { board };
		std::vector<std::string> all;
		for (const auto &[b, files] : FIRMWARE_FILES)
			all.push_back(b);
		return all;
	}
	std::vector<const pi_model *> models() const
	{
		std::vector<const pi_model *> on;
		std::vector<std::string> b = boards();
		for (const pi_model &m : MODELS)
			if (std::find(b.begin(), b.end(), m.board) != b.end())
				on.push_back(&m);
		return on;
	}
	std::string tree(const pi_model &m) const { return firmware_names ? m.firmware_tree : m.tree; }
};

const card_case CARDS[] = {
	{ "raspi3b_kernel", "raspi3b", false, "raspi3b/sdcard.img", true, false, false },
	{ "raspi3b_loader_firmware_names_overlay", "raspi3b", true, "raspi3b/sdcard-loader.img", false, true, true },
	{ "raspi4b_kernel_overlay", "raspi4b", false, "raspi4b/sdcard.img", false, false, true },
	{ "raspi4b_loader", "raspi4b", true, "raspi4b/sdcard-loader.img", true, false, false },
	{ "every_pi_kernel_overlay", "", false, "sdcard.img", true, false, true },
	{ "every_pi_loader_firmware_names", "", true, "sdcard-loader.img", false, true, false },
};

// the case of the other card of the same boards: the kernels' for the
// loaders', the loaders' for the kernels'
const card_case &other_card(const card_case &c)
{
	return *std::find_if(std::begin(CARDS), std::end(CARDS), [&](const card_case &o) {
		return std::string(o.board) == c.board && o.loader != c.loader;
	});
}

void PrintTo(const card_case &c, std::ostream *os)
{
	*os << c.name;
}

std::string case_name(const testing::TestParamInfo<card_case> &i)
{
	return i.param.name;
}

// what a real firmware folder has besides: the firmware's other builds, a
// Linux kernel8.img, config.txt and cmdline.txt, other overlays, the
// trees of models no card serves
const std::vector<std::string> OTHER_FILES = {
	"start_x.elf",  "fixup_x.dat",      "start4x.elf",
	"fixup4cd.dat", "kernel8.img",      "config.txt",
	"cmdline.txt",  "LICENCE.broadcom", "overlays/miniuart-bt.dtbo",
};
const std::vector<std::string> OTHER_TREES = { "bcm2837-rpi-cm3-io3.dtb", "bcm2710-rpi-cm3.dtb", "bcm2711-rpi-cm4s.dtb",
					       "bcm2710-rpi-zero-2.dtb", "bcm2712-rpi-5-b.dtb" };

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

// the fixture's path of a device tree the card names
fs::path tree_path(const fs::path &firmware, const card_case &c, const std::string &tree)
{
	return firmware / (c.under_broadcom ? "broadcom/" : "") / tree;
}

// the firmware folder for a case: every board's firmware, every model's
// device tree by the case's names, where the case keeps them
void make_firmware(const fs::path &dir, const card_case &c)
{
	for (const auto &[board, files] : FIRMWARE_FILES)
		for (const std::string &f : files)
			put(dir, f);
	for (const pi_model &m : MODELS)
		put(dir, tree_path("", c, c.tree(m)));
	for (const std::string &f : OTHER_FILES)
		put(dir, f);
	for (const std::string &t : OTHER_TREES)
		put(dir, tree_path("", c, t));
	if (c.overlay)
		put(dir, "overlays/disable-bt.dtbo");
}

// make sdcard as a user runs it, in the build folder, the card where make
// puts it unless one is given; no make of the test's own run passes its
// variables on, nor a BOARD of the environment
shell_run make_sdcard(const card_case &c, const fs::path &firmware, const fs::path &build, const fs::path &card = {})
{
	return shell("env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS -u BOARD make --no-print-directory -C " +
		     quoted(VT_SOURCE_DIR) + " sdcard BUILD=" + quoted(build.string()) +
		     (*c.board ? " BOARD=" + std::string(c.board) : "") + (c.loader ? " LOADER=1" : "") + " FIRMWARE=" +
		     quoted(firmware.string()) + (card.empty() ? "" : " SDCARD_IMG=" + quoted(card.string())));
}

// make test's build folder for one case at a time: ctest runs the cases
// side by side, two makes must not remake one stale image at once, and a
// case leaves each card there as it found it
struct build_turn {
	int fd = open(VT_IMAGES_DIR "/.sdcard-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	bool taken = fd >= 0 && flock(fd, LOCK_EX) == 0;
	~build_turn() { close(fd); }
};

// a file of the build folder as the case found it, put back when this
// goes: its bytes, or no file
struct kept_file {
	fs::path path;
	bool was = fs::exists(path);
	std::string bytes = was ? read_file(path) : "";

	~kept_file()
	{
		std::error_code ignored;
		if (was)
			std::ofstream(path, std::ios::binary) << bytes;
		else
			fs::remove(path, ignored);
	}
};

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

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

bool is_setting(const std::string &line)
{
	return !line.empty() && line[0] != '#' && line[0] != '[';
}

// the settings that do not follow a comment (or a section line after one)
std::vector<std::string> uncommented(const std::string &text)
{
	std::vector<std::string> bare;
	bool commented = false;
	for (const std::string &line : lines_of(text)) {
		if (is_setting(line) && !commented)
			bare.push_back(line);
		if (line.empty() || is_setting(line))
			commented = false;
		else if (line[0] == '#')
			commented = true;
	}
	return bare;
}

using settings = std::map<std::string, std::string>;

std::string said(const settings &s)
{
	std::string out;
	for (const auto &[key, value] : s)
		out += (out.empty() ? "" : ", ") + key + "=" + value;
	return "{ " + out + " }";
}

bool selects(const std::string &filter, const pi_model &m)
{
	const std::string board_type = "board-type=";
	if (filter.rfind(board_type, 0) == 0)
		return std::stoul(filter.substr(board_type.size()), nullptr, 0) == m.type;
	return m.filters.count(filter) > 0;
}

// a model's settings as the firmware reads config.txt (its documentation,
// "Conditional filters"): [all] ends every filter; a filter replaces the
// one of its own type and combines with those of others; a model filter
// selects the models that see it; a later line overrides an earlier, but
// for dtoverlay, each line of which adds an overlay. whether
// [board-type=] is of the model filters' type, and replaces one, or of
// a type of its own that combines with one, the documentation does not
// say: board_type_is_model reads it either way. a filter no model sees
// goes to *unknown
settings model_settings(const std::string &text, const pi_model &m, bool board_type_is_model,
			std::set<std::string> *unknown)
{
	std::set<std::string> known;
	for (const pi_model &each : MODELS)
		known.insert(each.filters.begin(), each.filters.end());
	std::map<std::string, std::string> filters;   // by type
	settings s;
	for (const std::string &line : lines_of(text)) {
		if (!line.empty() && line[0] == '[') {
			std::string f = line.substr(1, line.find(']') - 1);
			bool board_type = f.rfind("board-type=", 0) == 0;
			if (f == "all")
				filters.clear();
			else
				filters[board_type && !board_type_is_model ? "board-type" : "model"] = f;
			if (f != "all" && !board_type && !known.count(f))
				unknown->insert(line);
			continue;
		}
		bool selected = is_setting(line);
		for (const auto &[type, f] : filters)
			selected = selected && selects(f, m);
		if (!selected)
			continue;
		size_t eq = line.find('=');
		std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
		s[key] = key == "dtoverlay" && s.count(key) ? s[key] + " " + value : value;
	}
	return s;
}

// what a model must take from the card besides its kernel: the console
// and the screen as every model, the overlay if the folder has one, its
// own device tree, and on two HDMI ports the second forced on too
settings wanted_settings(const pi_model &m, const card_case &c)
{
	settings want = {
		{ "arm_64bit", "1" },        { "enable_uart", "1" },       { "hdmi_force_hotplug", "1" },
		{ "disable_overscan", "1" }, { "device_tree", c.tree(m) },
	};
	if (c.overlay)
		want["dtoverlay"] = "disable-bt";
	if (m.hdmi_ports == 2)
		want["hdmi_force_hotplug:1"] = "1";
	return want;
}

// what is wrong with each model's settings from config.txt, the same by
// both readings of [board-type=], and with the kernels they name: one a
// board, and another for each board. each model's settings in *taken
std::vector<std::string> model_failures(const std::string &config, const card_case &c,
					std::map<std::string, settings> *taken)
{
	std::vector<std::string> failures;
	std::set<std::string> unknown;
	std::map<std::string, std::set<std::string>> kernels;   // by board
	std::map<std::string, std::set<std::string>> boards;    // by kernel
	for (const pi_model *m : c.models()) {
		settings got = model_settings(config, *m, false, &unknown);
		settings as_model = model_settings(config, *m, true, &unknown);
		if (as_model != got)
			failures.push_back(std::string(m->name) + ": [board-type=] as a model filter gives " +
					   said(as_model) + ", as a type of its own " + said(got));
		settings want = wanted_settings(*m, c);
		if (got.count("kernel")) {
			want["kernel"] = got["kernel"];
			kernels[m->board].insert(got["kernel"]);
			boards[got["kernel"]].insert(m->board);
		}
		if (got != want)
			failures.push_back(std::string(m->name) + " takes " + said(got) + ", not " + said(want) +
					   (got.count("kernel") ? "" : " and a kernel"));
		(*taken)[m->name] = got;
	}
	for (const auto &[board, names] : kernels)
		if (names.size() != 1)
			failures.push_back("the " + board + "'s models take " + std::to_string(names.size()) + " kernels");
	for (const auto &[kernel, of] : boards)
		if (of.size() != 1)
			failures.push_back(kernel + " is the kernel of " + std::to_string(of.size()) + " boards' models");
	for (const std::string &f : unknown)
		failures.push_back("a filter no model sees: " + f);
	return failures;
}

// the config with lines [from, to) taken out
std::string without(const std::vector<std::string> &lines, size_t from, size_t to)
{
	std::string text;
	for (size_t i = 0; i < lines.size(); i++)
		if (i < from || i >= to)
			text += lines[i] + "\n";
	return text;
}

// a case's long step, said with the card it is of
void say(const card_case &c, const std::string &step)
{
	test_step(std::string("sdcard ") + c.name + ": " + step);
}

// a board's session as booted from an image: for the kernel its banner
// and the lines' answers, for the loader its first announcement
std::string boot_session(const card_case &card, const std::string &board, const std::string &what,
			 const std::string &image)
{
	say(card, "boot of " + what);
	SCOPED_TRACE("boot of " + what);   // the trace is the thread's own, and the two boots run side by side
	qemu_config c;
	c.board = board;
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

	// the board's image as make test built it
	std::string image(const std::string &board) const
	{
		return qemu_board_image(*qemu_board_named(board), VT_IMAGES_DIR,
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

	// the card made where make puts it, the other card of its boards
	// left as it was, and the card copied out; false (with the failures
	// said) when it cannot be
	bool make_in_build_folder()
	{
		build_turn turn;
		EXPECT_TRUE(turn.taken) << strerror(errno);
		const fs::path build = VT_IMAGES_DIR;
		const card_case &other = other_card(GetParam());
		kept_file made_here{ build / GetParam().card }, left{ build / other.card };
		if (!left.was)
			std::ofstream(left.path) << "the " << other.name << " card, which this make leaves\n";
		std::string before = read_file(left.path);
		shell_run made = make_sdcard(GetParam(), firmware, build);
		EXPECT_EQ(made.status, 0) << made.out;
		EXPECT_TRUE(fs::exists(made_here.path)) << "no card at " << made_here.path << ":\n" << made.out;
		EXPECT_TRUE(read_file(left.path) == before) << "making the card changed " << left.path;
		std::error_code error;
		return made.status == 0 && fs::copy_file(made_here.path, card, error);
	}

	// the card made, and its partition's bytes in partition.img; false
	// (with the failures said) when it cannot be
	bool make_card(fs::path *partition)
	{
		if (!make_in_build_folder())
			return false;
		std::string disk = read_file(card);
		EXPECT_GE(disk.size(), 512u) << card;
		if (disk.size() < 512)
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
TEST_P(sdcard, made_once_gives_each_model_its_boards_image_and_its_tree_and_boots_as_the_images)
{
	const card_case &c = GetParam();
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

	std::map<std::string, fs::path> on_card = files_on(partition);
	std::string config = on_card.count("config.txt") ? read_file(on_card["config.txt"]) : "";
	ASSERT_FALSE(config.empty()) << "no config.txt read back";
	std::map<std::string, settings> taken;

	step("each model takes its tree and its board's image, every setting with a comment saying why", [&] {
		for (const std::string &f : model_failures(config, c, &taken))
			ADD_FAILURE() << f;
		EXPECT_EQ(uncommented(config), std::vector<std::string>{}) << "settings without a comment saying why";
		for (const pi_model *m : c.models()) {
			SCOPED_TRACE(m->name);
			for (const auto &[key, source] :
			     { std::pair{ "kernel", fs::path(image(m->board)) },
			       std::pair{ "device_tree", tree_path(firmware, c, c.tree(*m)) } }) {
				const std::string &name = taken[m->name][key];
				EXPECT_TRUE(on_card.count(name) && read_file(on_card[name]) == read_file(source))
					<< key << "=" << name << " is not " << source << " on the card";
			}
		}
	});

	step("every file config.txt names on the card, and the boards' firmware, trees and images, nothing else", [&] {
		std::set<std::string> names, wanted = { "config.txt" };
		for (const auto &[name, path] : on_card)
			names.insert(name);
		for (const std::string &line : lines_of(config)) {
			std::string key = line.substr(0, line.find('=')), value = line.substr(line.find('=') + 1);
			std::string file = key == "dtoverlay"                        ? "overlays/" + value + ".dtbo"
					   : key == "kernel" || key == "device_tree" ? value
										     : "";
			if (is_setting(line) && !file.empty())
				EXPECT_TRUE(names.count(file)) << line << ": no " << file << " on the card";
		}
		for (const std::string &b : c.boards())
			for (const std::string &f : FIRMWARE_FILES.at(b)) {
				wanted.insert(f);
				if (on_card.count(f))
					EXPECT_TRUE(read_file(on_card[f]) == read_file(firmware / f)) << f;
			}
		for (const auto &[model, s] : taken)
			for (const char *key : { "kernel", "device_tree" })
				if (s.count(key))
					wanted.insert(s.at(key));
		if (c.overlay) {
			wanted.insert("overlays/disable-bt.dtbo");
			EXPECT_TRUE(on_card.count("overlays/disable-bt.dtbo") &&
				    read_file(on_card["overlays/disable-bt.dtbo"]) ==
					    read_file(firmware / "overlays/disable-bt.dtbo"));
		}
		EXPECT_EQ(names, wanted);
	});

	// by the firmware's own names the 3 A+ boots the B+'s tree, and its
	// section changes nothing
	if (!c.firmware_names)
		step("the model check fails config.txt with any one section taken out", [&] {
			std::vector<std::string> lines = lines_of(config);
			for (size_t at = 0; at < lines.size(); at++) {
				if (lines[at].empty() || lines[at][0] != '[' || lines[at] == "[all]")
					continue;
				size_t end = at + 1;
				while (end < lines.size() && (lines[end].empty() || lines[end][0] != '['))
					end++;
				std::map<std::string, settings> ignored;
				EXPECT_NE(model_failures(without(lines, at, end), c, &ignored), std::vector<std::string>{})
					<< "without " << lines[at];
				// a [board-type=] section, left open, combines with the next
				if (lines[at].rfind("[board-type=", 0) == 0 && end + 1 < lines.size() &&
				    lines[end] == "[all]")
					EXPECT_NE(model_failures(without(lines, end, end + 1), c, &ignored),
						  std::vector<std::string>{})
						<< lines[at] << " left open";
			}
		});

	std::vector<std::string> skipped;
	for (const std::string &board : c.boards()) {
		// the kernel the board's models take, one for them all
		auto first = std::find_if(std::begin(MODELS), std::end(MODELS),
					  [&](const pi_model &m) { return m.board == board; });
		std::string why, on = taken[first->name]["kernel"];
		if (!qemu_has_board(*qemu_board_named(board), &why)) {
			skipped.push_back(board + ": " + why);
			continue;
		}
		step("the " + board + "'s " + on + " booted beside the image it came from", [&] {
			ASSERT_TRUE(on_card.count(on)) << "no " << on << " read back";
			// side by side, two QEMUs at once: each boot waits on its own line
			auto direct = std::async(std::launch::async, boot_session, c, board, image(board) + " directly",
						 image(board));
			std::string from_card = boot_session(c, board, "the card's " + on, on_card[on].string());
			std::string want = direct.get();
			if (c.loader) {
				EXPECT_EQ(want.rfind("VTLOAD 1 " + board + " ", 0), 0u) << want;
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
	// skipped only if no board booted: the rest is checked, and says so
	std::string all;
	for (const std::string &s : skipped)
		all += (all.empty() ? "" : "; ") + s;
	if (skipped.size() == c.boards().size())
		GTEST_SKIP() << "the card checked, its boots skipped: " << all;
	if (!skipped.empty())
		say(c, "boots skipped: " + all);
}

INSTANTIATE_TEST_SUITE_P(cards, sdcard, testing::ValuesIn(CARDS), case_name);

// a folder without a file the card needs, each in turn: refused, naming
// it, before anything is built (a fresh build folder stays unmade)
class sdcard_refuses : public testing::TestWithParam<card_case> {};

TEST_P(sdcard_refuses, a_folder_that_lacks_a_file_before_building)
{
	const card_case &c = GetParam();
	temp_dir tmp("vt-sdcard-refuses");
	const fs::path &dir = tmp.path;
	std::vector<std::string> needed;
	for (const std::string &b : c.boards())
		needed.insert(needed.end(), FIRMWARE_FILES.at(b).begin(), FIRMWARE_FILES.at(b).end());
	for (const pi_model *m : c.models())
		needed.push_back(tree_path("", c, c.tree(*m)));
	for (const std::string &name : needed) {
		SCOPED_TRACE(name);
		fs::remove_all(dir);
		fs::path firmware = dir / "firmware", build = dir / "build", card = dir / "sdcard.img";
		make_firmware(firmware, c);
		ASSERT_TRUE(fs::remove(firmware / name));
		shell_run r = make_sdcard(c, firmware, build, card);
		EXPECT_NE(r.status, 0) << r.out;
		EXPECT_NE(r.out.find(fs::path(name).filename().string()), std::string::npos) << r.out;
		EXPECT_FALSE(fs::exists(build)) << "built before refusing: " << r.out;
		EXPECT_FALSE(fs::exists(card));
	}
}

const card_case REFUSALS[] = {
	{ "raspi3b", "raspi3b", false, "", true, false, false },
	{ "raspi4b", "raspi4b", false, "", false, false, false },
	{ "every_pi", "", false, "", true, false, false },
};

INSTANTIATE_TEST_SUITE_P(boards, sdcard_refuses, testing::ValuesIn(REFUSALS), case_name);

}   // namespace
