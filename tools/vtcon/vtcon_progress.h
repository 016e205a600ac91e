// the progress line of a frame coming in: at 115200 baud a frame takes
// 42 s, and nothing else shows meanwhile. one line, drawn over itself a
// few times a second (bytes so far of the whole, the rate, the time
// left), and taken away again when the frame has ended, so that the note
// that follows stands where it stood
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

// the line is drawn at most this often, and first this long after the
// frame began: a frame that comes at once (a file, the screen) shows none
inline constexpr auto VTCON_PROGRESS_EVERY = std::chrono::milliseconds(250);

struct vtcon_progress {
	int fd = -1;               // the terminal it is drawn on; -1: none
	bool on = false;           // a frame is coming in
	size_t got_at_start = 0;   // its bytes when it was first seen
	std::chrono::steady_clock::time_point start, drawn;
	size_t width = 0;   // of the line on the terminal; 0: none there
};

// "vtcon: frame GOT of WANT bytes, R KB/s, S s left" (no rate or time left
// while the rate is 0)
std::string vtcon_progress_text(size_t got, size_t want, double bytes_per_s);

// got of want bytes in by now: what draws the line over itself when it is
// due (empty when not), cut to cols - 1 on a terminal that narrow (cols 0:
// not known). the first call of a frame starts its clock
std::string vtcon_progress_update(vtcon_progress &p, size_t got, size_t want, std::chrono::steady_clock::time_point now,
				  int cols);

// the frame has ended: what takes the line away, if it was drawn
std::string vtcon_progress_end(vtcon_progress &p);

// a transfer's bar, name's bytes done of total, done having been before
// at the last call: on a terminal drawn over itself, a line at the end;
// elsewhere (a log) a whole line at each quarter that done passed
std::string vtcon_load_progress_text(const std::string &name, size_t before, size_t done, size_t total, bool tty);
