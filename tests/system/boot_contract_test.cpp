// the entry contract under QEMU, at EL1, EL2 and EL3 on four cores, and on
// the Raspberry Pi 3 at EL3 on its four, behind
// the firmware stand-in: RAM below the image, .bss, the stack and a megabyte above
// it full of a pattern, garbage in x0..x3, alignment checking on. one boot
// per entry level, looked at through QMP at the first prompt and again
// after a workload of every command, renders at angles that wrap and a
// whole frame dump, each reply as the host build of the shell gives it.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/kernel.h"
#include "robust_boot.h"
#include "robust_shell.h"

namespace {

const std::vector<std::string> WORKLOAD = {
	"help\r",
	"about\r",
	"agents\r",
	"clear\r",
	"gpu\r",
	"gpu info\r",
	"gpu cube 0\r",
	"gpu cube 30\r",
	"gpu cube 90\r",
	"gpu cube 180\r",
	"gpu cube 360\r",
	"gpu cube 4294967306\r",
	"gpu cube 2147483648\r",
	"frobnicate\r",
	"gpu ppm\r",
};

// the image built for the entry's board
std::string kernel_image(const hostile_entry &k)
{
	return qemu_board_image(*qemu_board_named(k.board), VT_IMAGES_DIR);
}

class boot_contract : public testing::TestWithParam<hostile_entry> {};

TEST_P(boot_contract, holds_from_the_first_prompt_through_a_workload)
{
	const hostile_entry &k = GetParam();
	std::string error;
	if (!qemu_has_board(*qemu_board_named(k.board), &error))
		GTEST_SKIP() << error;
	hostile_layout l;
	auto m = hostile_boot_to_prompt(l, k, kernel_image(k), &error);
	ASSERT_TRUE(m) << error;
	{
		SCOPED_TRACE("at the first prompt");
		hostile_stop_settled(*m, l);
		hostile_expect_cores(*m, k, l);
		hostile_expect_bss_cleared(*m, l);
		hostile_expect_untouched(*m, l);
		ASSERT_TRUE(qmp_cont(m->qmp));
	}

	EXPECT_EQ(shell_exchange(*m, WORKLOAD).mismatch, "");
	hostile_finish(*m, k, l);
}

std::string entry_name(const testing::TestParamInfo<hostile_entry> &i)
{
	return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(entry_levels, boot_contract, testing::ValuesIn(HOSTILE_ENTRIES), entry_name);
INSTANTIATE_TEST_SUITE_P(boards, boot_contract, testing::ValuesIn(HOSTILE_PI_BOARDS), entry_name);

}   // namespace
