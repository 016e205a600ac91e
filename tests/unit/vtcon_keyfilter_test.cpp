// the keys a terminal sends as escape sequences: none of their bytes
// reach the kernel, Delete becomes the DEL it erases with, everything else
// goes as typed, and vtcon's own Ctrl-A keys work around them
#include <gtest/gtest.h>

#include "tools/vtcon/vtcon_keyfilter.h"

namespace {

struct key_case {
	std::vector<std::string> reads;   // nothing comes for the sequence wait between two
	std::string to_line;
	std::vector<vtcon_key_action> actions;   // vtcon's own, in order
};

}

// each read fed a byte a call, as the interactive console feeds it: every
// sequence is split at every byte, as reads of the keyboard may split it
static void type(const key_case &k, std::string *to_line, std::vector<vtcon_key_action> *actions)
{
	vtcon_key_filter f;
	vtcon_keys keys;
	for (size_t r = 0; r < k.reads.size(); r++) {
		if (r > 0)
			actions->push_back(vtcon_key_filter_quiet(f, keys));
		for (char c : k.reads[r])
			actions->push_back(vtcon_key_filter_feed(f, keys, c, to_line));
	}
	EXPECT_FALSE(vtcon_key_filter_holding(f)) << testing::PrintToString(k.reads);
	std::erase(*actions, VTCON_KEY_NONE);
}

TEST(VtconKeyFilter, SequencesNeverReachTheKernel)
{
	using A = std::vector<vtcon_key_action>;
	const A none, quit = { VTCON_KEY_QUIT }, help = { VTCON_KEY_HELP }, unknown = { VTCON_KEY_UNKNOWN };
	const key_case cases[] = {
		// keys the kernel takes go as typed, UTF-8 and control bytes too
		{ { "help\r" }, "help\r", none },
		{ { "ab\b\x7f\x03\n" }, "ab\b\x7f\x03\n", none },
		{ { "\xc3\xa9" }, "\xc3\xa9", none },
		// arrows, Home, End, Page Up/Down, Insert, F1, F5, F12, as CSI and SS3
		{ { "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD" }, "", none },
		{ { "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~" }, "", none },
		{ { "\x1b[5~\x1b[6~\x1b[2~\x1bOP\x1b[11~\x1b[15~\x1b[24~" }, "", none },
		// with modifiers, and one that only begins as Delete does
		{ { "\x1b[1;5C\x1b[1;2H\x1b[3;5~\x1b[34~" }, "", none },
		// Delete erases; keys between sequences go as typed
		{ { "abc\x1b[3~\r" }, "abc\x7f\r", none },
		{ { "x\x1b[Ay\x1bOPz\x1b[3~!" }, "xyz\x7f!", none },
		// Esc, Alt and a key (ESC and the key): the ESC goes, the key
		// stays, as the kernel itself would take them
		{ { "\x1bx\x1b\r" }, "x\r", none },
		{ { "\x1b\x1b[A\x1b\x1b[3~" }, "\x7f", none },
		// a byte no sequence has ends an unfinished one and counts itself
		{ { "\x1b[1\r\x1bO\x7f\x1b[3\x1b[3~" }, "\r\x7f\x7f", none },
		// vtcon's Ctrl-A keys around sequences; a sequence or Delete
		// after Ctrl-A is a key like any other: the hint, nothing sent
		{ { "\x1b[A\x01x" }, "", quit },
		{ { "\x01\x1b[Ax" }, "x", unknown },
		{ { "\x01\x1b[3~" }, "", unknown },
		{ { "\x01\x1bOB\x01h" }, "", { VTCON_KEY_UNKNOWN, VTCON_KEY_HELP } },
		{ { "\x1b[1\x01h" }, "", help },
		{ { "\x1b[5~\x01\x01\x1b[6~" }, "\x01", none },
		// where the kernel is now, either case, never sent
		{ { "a\x01wb\x01W" }, "ab", { VTCON_KEY_WHERE, VTCON_KEY_WHERE } },
		// nothing comes after a sequence's start: it is dropped as it
		// stands, and what comes after it is typed afresh
		{ { "\x1b", "[A" }, "[A", none },
		{ { "ab\x1b[", "A\r" }, "abA\r", none },
		{ { "\x1bO", "P" }, "P", none },
		{ { "\x01\x1b", "x" }, "x", unknown },
		{ { "\x1b", "\x01x" }, "", quit },
	};
	for (const key_case &k : cases) {
		std::string to_line;
		std::vector<vtcon_key_action> actions;
		type(k, &to_line, &actions);
		EXPECT_EQ(to_line, k.to_line) << testing::PrintToString(k.reads);
		EXPECT_EQ(actions, k.actions) << testing::PrintToString(k.reads);
	}
}

// nothing held, nothing to drop: the wait ending changes nothing
TEST(VtconKeyFilter, QuietWithNothingHeldDoesNothing)
{
	vtcon_key_filter f;
	vtcon_keys keys;
	std::string to_line;
	EXPECT_EQ(vtcon_key_filter_feed(f, keys, '\x01', &to_line), VTCON_KEY_NONE);
	EXPECT_FALSE(vtcon_key_filter_holding(f));
	EXPECT_EQ(vtcon_key_filter_quiet(f, keys), VTCON_KEY_NONE);
	// the Ctrl-A still waits for its key
	EXPECT_EQ(vtcon_key_filter_feed(f, keys, 'x', &to_line), VTCON_KEY_QUIT);
	EXPECT_EQ(to_line, "");
}
