// the tests' own waits on the line (tests/common/line_waits.h) against the
// real image
#include <gtest/gtest.h>

#include "tests/common/line_waits.h"

// what the tests' fixtures do after a case that failed part way: the
// rest of an answer cut short, or a line half typed, is taken off the
// line, and the next command's answer is its own
TEST(LineWaits, DrainLeavesTheLineAtThePromptWhateverACaseLeftOnIt)
{
	const struct {
		const char *what;
		std::string sent;
		size_t read;
	} cases[] = {
		{ "a frame cut short", "gpu ppm\r", 100000 },
		{ "a line half typed", "abo", 3 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		qemu_config c;
		c.kernel = VT_KERNEL_ELF;
		std::string error;
		auto m = boot_to_prompt(c, &error);
		ASSERT_TRUE(m) << error;
		ASSERT_TRUE(serial_send(m->serial, k.sent));
		ASSERT_TRUE(serial_read_exact_quiet(m->serial, k.read, QUIET_MS).ok());
		ASSERT_TRUE(drain_to_prompt(m->serial));
		ASSERT_TRUE(serial_send(m->serial, "gpu info\r"));
		serial_read r = read_to_prompt(m->serial);
		EXPECT_TRUE(r.bytes.starts_with("gpu info\r\nOssel GPU v0.1")) << r.bytes;
	}
}
