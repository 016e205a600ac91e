// the fault line read from the line's bytes: a recorded one, whole, cut
// anywhere, amid the console's text; and lines cut short or broken, which
// are no fault
#include <gtest/gtest.h>

#include "host/fault_line.h"
#include "tests/common/recorded_fault_line.h"
#include "tests/target/plant_fault.h"

namespace {

const std::string &RECORDED = RECORDED_FAULT_LINE;

void expect_recorded(const std::optional<fault_line> &f)
{
	ASSERT_TRUE(f);
	EXPECT_EQ(f->vector, 4);
	EXPECT_EQ(f->exception.esr, 0x96000050u);
	EXPECT_EQ(f->exception.elr, 0x84208u);
	EXPECT_EQ(f->exception.far, PLANT_NOTHING_AT);
	EXPECT_TRUE(f->exception.has_far) << "a data abort has its address";
	EXPECT_EQ(f->exception.cpu, 0);
	EXPECT_EQ(f->registers.pc, 0x84208u);
	EXPECT_EQ(f->registers.sp, 0x19a6c0u);
	EXPECT_EQ(f->registers.fp, 0x19a6c0u);
	EXPECT_EQ(f->registers.lr, 0x841b8u);
}

// every fault line the chunks complete, in order
std::vector<fault_line> feed(fault_line_scanner &s, const std::vector<std::string> &chunks)
{
	std::vector<fault_line> found;
	for (const std::string &c : chunks)
		if (std::optional<fault_line> f = fault_line_feed(s, c))
			found.push_back(*f);
	return found;
}

TEST(FaultLine, RecordedLineIsReadWholeCutAnywhereAndAByteAtATime)
{
	for (size_t cut = 0; cut <= RECORDED.size(); cut++) {
		SCOPED_TRACE(cut);
		fault_line_scanner s;
		std::vector<fault_line> found = feed(s, { RECORDED.substr(0, cut), RECORDED.substr(cut) });
		ASSERT_EQ(found.size(), 1u);
		expect_recorded(found[0]);
	}
	fault_line_scanner s;
	std::vector<std::string> bytes;
	for (char c : RECORDED)
		bytes.push_back(std::string(1, c));
	std::vector<fault_line> found = feed(s, bytes);
	ASSERT_EQ(found.size(), 1u);
	expect_recorded(found[0]);
	EXPECT_LT(s.held.size(), RECORDED.size()) << "nothing of the line held after it";
}

// as the console carries it: the prompt and the byte that faulted before
// it, the banner long before, and whatever a board sends after a reset
TEST(FaultLine, LineAmidTheConsolesTextIsFoundOnce)
{
	fault_line_scanner s;
	std::vector<fault_line> found =
		feed(s, { "Vantrope NG v0.1\r\n  Bare metal.\r\nvantrope> gpu cube 30\r\ngpu: rendered 4/12 tris\r\n",
			  "vantrope> " + RECORDED.substr(0, 30), RECORDED.substr(30) + "vantrope> ", "help\r\n" });
	ASSERT_EQ(found.size(), 1u);
	expect_recorded(found[0]);
}

// a line that breaks the layout is passed over, and a whole one after it
// is still found; a line cut short is none, whatever follows it
TEST(FaultLine, BrokenOrCutShortLinesAreNoFault)
{
	struct broken {
		const char *why;
		std::string text;
	};
	auto with = [](const std::string &from, const std::string &to) {
		std::string t = RECORDED;
		return t.replace(t.find(from), from.size(), to);
	};
	const broken BROKEN[] = {
		{ "a value with no digit", with("ELR 84208", "ELR ") },
		{ "a value of 17 digits", with("ESR 96000050", "ESR 196000050aaaaaaaa") },
		{ "an upper-case digit", with("FAR c0000000", "FAR C0000000") },
		{ "a vector past the table's 16", with("fault 4", "fault 10") },
		{ "a field's name changed", with(" SP ", " sp ") },
		{ "a field missing", with(" FP 19a6c0", "") },
		{ "a byte in a value", with("LR 841b8", "LR 841x8") },
		{ "no carriage return before its line feed", with("841b8\r\n", "841b8\n") },
		{ "the line feed before it lost", RECORDED.substr(0, 1) + RECORDED.substr(2) },
		{ "cut short, the rest of another line after it", RECORDED.substr(0, 60) + "\r\nvantrope> " },
		{ "cut short inside its last value, a prompt after it",
		  RECORDED.substr(0, RECORDED.size() - 4) + "vantrope> " },
	};
	for (const broken &b : BROKEN) {
		SCOPED_TRACE(b.why);
		fault_line_scanner s;
		EXPECT_TRUE(feed(s, { b.text, "vantrope> " }).empty()) << b.text;
		std::vector<fault_line> after = feed(s, { RECORDED });
		ASSERT_EQ(after.size(), 1u) << "the whole line after it";
		expect_recorded(after[0]);
	}
	fault_line_scanner s;
	EXPECT_TRUE(feed(s, { RECORDED.substr(0, RECORDED.size() - 1) }).empty()) << "its last byte not yet come";
}

TEST(FaultLine, VectorIsToldByItsGroupAndKind)
{
	const std::pair<int, const char *> VECTORS[] = {
		{ 0, "synchronous, from the level it was taken to, on SP_EL0" },
		{ 4, "synchronous, from the level it was taken to, on its own SP" },
		{ 7, "SError, from the level it was taken to, on its own SP" },
		{ 9, "IRQ, from a lower level in AArch64" },
		{ 14, "FIQ, from a lower level in AArch32" },
	};
	for (const auto &[vector, words] : VECTORS)
		EXPECT_EQ(fault_line_vector_words(vector), words) << vector;
}

}   // namespace
