// the progress line of a frame coming in: its words, how often it is
// drawn (on a clock of the test's own), and how it goes again; and the
// bar of a transfer, on a terminal and in a log
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tools/vtcon/vtcon_progress.h"

using std::chrono::milliseconds;

TEST(VtconProgress, TextSaysHowFarHowFastAndHowLong)
{
	const struct {
		size_t got, want;
		double rate;
		std::string text;
	} cases[] = {
		{ 0, 480000, 0, "vtcon: frame 0 of 480000 bytes" },
		// 115200 baud: 42 s a frame; the time left rounded up
		{ 34560, 480000, 11520, "vtcon: frame 34560 of 480000 bytes, 11.5 KB/s, 39 s left" },
		{ 479999, 480000, 11520, "vtcon: frame 479999 of 480000 bytes, 11.5 KB/s, 1 s left" },
		{ 480000, 480000, 11520, "vtcon: frame 480000 of 480000 bytes, 11.5 KB/s, 0 s left" },
		// 921600 baud, and 9600
		{ 100000, 480000, 92160, "vtcon: frame 100000 of 480000 bytes, 92.2 KB/s, 5 s left" },
		{ 960, 480000, 960, "vtcon: frame 960 of 480000 bytes, 1.0 KB/s, 499 s left" },
	};
	for (const auto &k : cases)
		EXPECT_EQ(vtcon_progress_text(k.got, k.want, k.rate), k.text) << k.got << " at " << k.rate;
}

// frames in turn on the fake clock: nothing for the first quarter second,
// then the line over itself at most four times a second, at the rate since
// the frame was first seen; blanked over where a line is shorter than the
// one before, cut to a narrow terminal, and taken away at the end
TEST(VtconProgress, DrawnAFewTimesASecondOverItselfAndTakenAway)
{
	const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
	const std::string steady = "vtcon: frame 6760 of 480000 bytes, 11.5 KB/s, 42 s left";
	const std::string fast = "vtcon: frame 479000 of 480000 bytes, 1916.0 KB/s, 1 s left";
	const std::string cut = "vtcon: frame 479600 of 480000 bytes, 63";
	const struct {
		int ms;
		size_t got;
		int cols;
		std::string drawn;   // "end": the frame ends there
	} steps[] = {
		// a frame at 115200 baud's 11,520 bytes a second
		{ 0, 1000, 80, "" },
		{ 100, 2152, 80, "" },
		{ 250, 3880, 80, "\rvtcon: frame 3880 of 480000 bytes, 11.5 KB/s, 42 s left" },
		{ 400, 5608, 80, "" },
		{ 500, 6760, 0, "\r" + steady },
		{ 600, 7912, 80, "end" },
		// the next starts its own clock
		{ 700, 0, 80, "" },
		{ 950, 479000, 80, "\r" + fast },
		{ 1200, 479500, 80, "\rvtcon: frame 479500 of 480000 bytes, 959.0 KB/s, 1 s left " },
		{ 1450, 479600, 40, "\r" + cut },
		{ 1500, 479700, 40, "end" },
	};
	vtcon_progress p;
	size_t width = 0;   // of the line the steps drew last
	for (const auto &s : steps) {
		auto now = t0 + milliseconds(s.ms);
		if (s.drawn == "end") {
			EXPECT_EQ(vtcon_progress_end(p), "\r" + std::string(width, ' ') + "\r") << "at " << s.ms << " ms";
			EXPECT_EQ(vtcon_progress_end(p), "") << "ended twice";
			continue;
		}
		EXPECT_EQ(vtcon_progress_update(p, s.got, 480000, now, s.cols), s.drawn) << "at " << s.ms << " ms";
		width = s.drawn.empty() ? width : s.drawn.size() - 1;
	}
	// a frame that came at once was never drawn: nothing to take away
	vtcon_progress_update(p, 1000, 480000, t0, 80);
	vtcon_progress_update(p, 480000, 480000, t0 + milliseconds(200), 80);
	EXPECT_EQ(vtcon_progress_end(p), "");
}

// a transfer of 4096 bytes in chunks of 1024, and one of 3000 in uneven
// ones: on a terminal the bar over itself, a line end only at the end; in
// a log a whole line at each quarter passed, and no carriage return at all
TEST(VtconProgress, LoadBarOnATerminalLinesInALog)
{
	const struct {
		size_t total;
		std::vector<size_t> sent;
		std::string log;
	} cases[] = {
		{ 4096,
		  { 1024, 2048, 3072, 4096 },
		  "vtcon: loading k.elf 25% 1024/4096 bytes\n"
		  "vtcon: loading k.elf 50% 2048/4096 bytes\n"
		  "vtcon: loading k.elf 75% 3072/4096 bytes\n"
		  "vtcon: loading k.elf 100% 4096/4096 bytes\n" },
		{ 3000,
		  { 500, 750, 1600, 1700, 1800, 2999, 3000 },
		  "vtcon: loading k.elf 25% 750/3000 bytes\n"
		  "vtcon: loading k.elf 53% 1600/3000 bytes\n"
		  "vtcon: loading k.elf 99% 2999/3000 bytes\n"
		  "vtcon: loading k.elf 100% 3000/3000 bytes\n" },
		// one chunk: one line
		{ 800, { 800 }, "vtcon: loading k.elf 100% 800/800 bytes\n" },
	};
	for (const auto &k : cases) {
		std::string log, term;
		size_t before = 0;
		for (size_t done : k.sent) {
			log += vtcon_load_progress_text("k.elf", before, done, k.total, false);
			term += vtcon_load_progress_text("k.elf", before, done, k.total, true);
			before = done;
		}
		EXPECT_EQ(log, k.log) << k.total;
		EXPECT_EQ(std::count(term.begin(), term.end(), '\r'), (long)k.sent.size()) << k.total;
		EXPECT_EQ(term.find('\n'), term.size() - 1) << k.total;
		EXPECT_NE(term.find("] 100% " + std::to_string(k.total) + "/"), std::string::npos) << term;
	}
}
