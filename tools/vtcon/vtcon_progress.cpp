#include "tools/vtcon/vtcon_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

std::string vtcon_progress_text(size_t got, size_t want, double bytes_per_s)
{
	char text[128];
	int n = snprintf(text, sizeof text, "vtcon: frame %zu of %zu bytes", got, want);
	if (bytes_per_s > 0 && n > 0 && (size_t)n < sizeof text) {
		// whole seconds, rounded up: "0 s left" only at the end
		double left = std::ceil((double)(want - got) / bytes_per_s);
		snprintf(text + n, sizeof text - n, ", %.1f KB/s, %.0f s left", bytes_per_s / 1000, left);
	}
	return text;
}

std::string vtcon_progress_update(vtcon_progress &p, size_t got, size_t want, std::chrono::steady_clock::time_point now,
				  int cols)
{
	if (!p.on) {
		p.on = true;
		p.got_at_start = got;
		p.start = p.drawn = now;
		return "";
	}
	if (now - p.drawn < VTCON_PROGRESS_EVERY)
		return "";
	p.drawn = now;
	// the rate over the whole frame so far: steady on a steady line
	double seconds = std::chrono::duration<double>(now - p.start).count();
	std::string text = vtcon_progress_text(got, want, (double)(got - p.got_at_start) / seconds);
	// a line that wrapped would not be drawn over by the next
	size_t fits = cols > 1 ? (size_t)cols - 1 : SIZE_MAX;
	text.resize(std::min(text.size(), fits));
	// blanks over what is left of a longer line before it
	if (text.size() < p.width)
		text.resize(std::min(p.width, fits), ' ');
	p.width = text.size();
	return "\r" + text;
}

std::string vtcon_progress_end(vtcon_progress &p)
{
	std::string erase = p.width ? "\r" + std::string(p.width, ' ') + "\r" : "";
	p.on = false;
	p.width = 0;
	return erase;
}

std::string vtcon_load_progress_text(const std::string &name, size_t before, size_t done, size_t total, bool tty)
{
	char text[256];
	int percent = (int)(done * 100 / total);
	if (!tty) {
		if (done * 4 / total == before * 4 / total)
			return "";
		snprintf(text, sizeof text, "vtcon: loading %s %d%% %zu/%zu bytes\n", name.c_str(), percent, done, total);
		return text;
	}
	const size_t width = 30;
	size_t filled = done * width / total;
	snprintf(text, sizeof text, "\rvtcon: loading %s [%s%s] %3d%% %zu/%zu bytes%s", name.c_str(),
		 std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(), percent, done, total,
		 done == total ? "\n" : "");
	return text;
}
