// the real image's frames against the image with the full-scan renderer
// it replaced (kernel_full_scan.elf): the target's own code, its vector
// lanes and conversions, under QEMU. at whole degrees round the turn and
// at hostile ones, the reply with its count, the colour buffer and the
// depth buffer bit for bit, read through QEMU's memory
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/elf_symbols.h"
#include "host/qemu.h"

static const std::string PROMPT = "vantrope> ";
static const uint64_t PIXELS = 400 * 400;
static const int BOOT_MS = 5000;
static const int REPLY_MS = 10000;

struct booted_image {
	std::unique_ptr<qemu_machine> machine;
	elf_image elf;
	std::string error;
};

static void boot(booted_image &b, const std::string &kernel)
{
	if (!elf_load(b.elf, kernel, &b.error))
		return;
	qemu_config c;
	c.kernel = kernel;
	c.qmp = true;
	b.machine = qemu_start(c, &b.error);
	if (b.machine && !serial_read_until(b.machine->serial, PROMPT, BOOT_MS).ok()) {
		b.error = "no prompt from " + kernel;
		b.machine.reset();
	}
}

// the reply to one line, up to and with the prompt after it
static std::string run(booted_image &b, const std::string &line)
{
	if (!serial_send(b.machine->serial, line + "\r"))
		return "(not sent)";
	return serial_read_until(b.machine->serial, PROMPT, REPLY_MS).bytes;
}

// a record's bytes; empty when it cannot be read whole
static std::string record(booted_image &b, const std::string &name, uint64_t size)
{
	std::optional<uint64_t> a = elf_symbol_address(b.elf, name);
	std::optional<std::string> bytes = a ? qmp_read_phys(b.machine->qmp, *a, size) : std::nullopt;
	return bytes && bytes->size() == size ? *bytes : "";
}

static testing::AssertionResult same_record(booted_image &a, booted_image &b, const std::string &name, uint64_t size)
{
	std::string mine = record(a, name, size), theirs = record(b, name, size);
	if (mine.empty() || theirs.empty())
		return testing::AssertionFailure() << name << " unreadable";
	if (mine != theirs)
		return testing::AssertionFailure() << name << " differs";
	return testing::AssertionSuccess();
}

class Frames : public testing::Test {
protected:
	static inline booted_image spans, full_scan;

	static void SetUpTestSuite()
	{
		boot(spans, VT_KERNEL_ELF);
		boot(full_scan, VT_FULL_SCAN_ELF);
	}

	static void TearDownTestSuite()
	{
		spans.machine.reset();
		full_scan.machine.reset();
	}

	void SetUp() override
	{
		ASSERT_TRUE(spans.machine) << spans.error;
		ASSERT_TRUE(full_scan.machine) << full_scan.error;
	}
};

TEST_F(Frames, TheImageDrawsTheFullScansFramesBitForBit)
{
	std::vector<int64_t> degrees;
	for (int64_t d = 0; d < 360; d += 5)
		degrees.push_back(d);
	for (int64_t d : std::vector<int64_t>{ 1, 29, 31, 89, 91, 359, -1, -90, -179, 405, 3690, 1000000, 2147483647, -2147483648LL })
		degrees.push_back(d);
	for (int64_t d : degrees) {
		std::string line = "gpu cube " + std::to_string(d);
		std::string reply = run(spans, line);
		ASSERT_EQ(reply, run(full_scan, line));
		ASSERT_NE(reply.find("rendered"), std::string::npos) << reply;
		ASSERT_TRUE(same_record(spans, full_scan, "gpu_color", 3 * PIXELS)) << line;
		ASSERT_TRUE(same_record(spans, full_scan, "gpu_depth", 4 * PIXELS)) << line;
	}
}
