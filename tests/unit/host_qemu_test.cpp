// the QEMU command line the host library builds, without a machine
#include <gtest/gtest.h>

#include <algorithm>

#include "host/qemu.h"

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
// give (QEMU refuses them but for its own: the Pi 4 wants its 2 GiB said,
// the Pi 3 A+ its 512 MiB), its framebuffer is built in, and its cores
// share one host thread. the Pi 3's image runs on the A+ too
TEST(QemuCommandLine, PiBoardsAreFixedMachinesWithTheirOwnScreen)
{
	const struct {
		const char *board, *machine;
		const char *model, *memory;   // -M and -m; nullptr: no -m
	} cases[] = {
		{ "raspi3b", "", "raspi3b", nullptr },
		{ "raspi3b", "raspi3ap", "raspi3ap", "512M" },
		{ "raspi4b", "", "raspi4b", "2G" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(std::string(k.board) + " on " + k.model);
		qemu_config c;
		c.board = k.board;
		c.machine = k.machine;
		c.kernel = "/k8.img";
		c.el = 2;
		c.smp = 4;
		c.screen = true;
		auto a = qemu_command_line(c, "/tmp/x");
		EXPECT_TRUE(has_pair(a, "-M", k.model));
		EXPECT_TRUE(has_pair(a, "-accel", "tcg,thread=single"));
		for (const char *virt_only : { "-smp", "-cpu", "ramfb" })
			EXPECT_EQ(std::find(a.begin(), a.end(), virt_only), a.end()) << virt_only;
		if (k.memory)
			EXPECT_TRUE(has_pair(a, "-m", k.memory));
		else
			EXPECT_EQ(std::find(a.begin(), a.end(), "-m"), a.end());
		EXPECT_TRUE(has_pair(a, "-serial", "unix:/tmp/x/serial,server=on,wait=on"));
		EXPECT_TRUE(has_pair(a, "-kernel", "/k8.img"));
	}

	EXPECT_EQ(qemu_board_holding(0x80000), qemu_board_named("raspi3b"));
	EXPECT_EQ(qemu_board_holding(0x40080000), qemu_board_named("virt"));
	EXPECT_EQ(qemu_board_holding(0x3c000000), nullptr) << "the VideoCore's memory";

	// a model the board's image does not run on is told before QEMU is asked
	std::string why;
	EXPECT_FALSE(qemu_has_board(*qemu_board_named("raspi3b"), &why, "raspi4b"));
	EXPECT_EQ(why, "the raspi3b image runs on QEMU's raspi3b or raspi3ap, not on raspi4b");
}
