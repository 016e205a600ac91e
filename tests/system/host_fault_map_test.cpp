// the fault explainer's memory map as this machine's QEMU gives it (QEMU
// 10.0 in CI's Debian 13 root, with words 7.2 has not): each board's
// "info mtree -f" through QMP, its console's UART found by name and where
// the planted faults store found empty
#include <gtest/gtest.h>

#include "host/elf_symbols.h"
#include "host/fault.h"
#include "host/qemu.h"
#include "host/qmp.h"
#include "tests/common/steps.h"
#include "tests/target/plant_fault.h"

class FaultMap : public testing::TestWithParam<const char *> {};

TEST_P(FaultMap, TheBoardsUartAndNothingWhereThePlantedFaultsStore)
{
	const qemu_board &b = *qemu_board_named(GetParam());
	std::string why;
	if (!qemu_has_board(b, &why))
		GTEST_SKIP() << why;
	// the machine as vtcon starts it for the board, halted before its
	// first instruction: the map is the board's, not the kernel's
	qemu_config c;
	c.board = b.name;
	c.kernel = qemu_board_image(b, VT_IMAGES_DIR, "kernel_plant.elf");
	c.qmp = true;
	c.extra = { "-S" };
	test_step("info mtree -f on " + c.board);
	std::string error;
	std::unique_ptr<qemu_machine> m = qemu_start(c, &error);
	ASSERT_TRUE(m) << error;
	std::optional<std::string> text = qmp_hmp(m->qmp, "info mtree -f");
	ASSERT_TRUE(text);
	std::vector<fault_region> map = fault_regions_from_mtree(*text);
	auto img = fault_image_open(c.kernel, &error);
	ASSERT_TRUE(img) << error;
	EXPECT_EQ(fault_what_is_at(*img, map, b.uart), "the device pl011") << *text;
	EXPECT_EQ(fault_what_is_at(*img, map, PLANT_NOTHING_AT), "no RAM or device on this board") << *text;
	// the RAM right above the image's stack
	elf_image elf;
	ASSERT_TRUE(elf_load(elf, c.kernel, &error)) << error;
	EXPECT_EQ(fault_what_is_at(*img, map, elf_symbol_address(elf, "_stack_top").value()), "RAM the image does not use")
		<< *text;
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultMap, testing::Values("virt", "raspi3b", "raspi4b"),
			 [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });
