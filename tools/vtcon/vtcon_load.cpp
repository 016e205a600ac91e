// --load: an image sent to the serial loader on the line before anything
// else happens there. the image is checked against the board, the loader
// found (whichever started first) and checked, and a transfer the loader
// refuses or that breaks off is sent again, up to three times
#include <cstdio>
#include <thread>

#include "host/console.h"
#include "host/loader_link.h"
#include "tools/vtcon/vtcon_line.h"

static const int ATTEMPTS = 3;
// how long the loader may take to answer a request, and to tell how the
// bytes came after the last of them is on the line
static const int ANSWER_MS = 3000;
static const int CHUNK = 1024;

// the line read a whole line at a time; what follows the last line end
// waits in the session
struct line_reader {
	vtcon_line &l;
	std::string seen;   // the whole lines so far
};

// the next whole line before the deadline, its line end taken off
static bool next_line(line_reader &r, clock_type::time_point deadline, std::string *line)
{
	for (;;) {
		int left =
			(int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
		if (left <= 0)
			return false;
		serial_read got = serial_read_until(*r.l.s, "\n", std::min(left, VTCON_POLL_MS));
		if (got.ok()) {
			r.seen += got.bytes;
			*line = got.bytes.substr(0, got.bytes.find_last_not_of("\r\n") + 1);
			return true;
		}
		// a partial line waits for the rest
		r.l.s->pending.insert(0, got.bytes);
		if (got.status == SERIAL_CLOSED)
			return false;
	}
}

// the loader's answer to what was sent: OK, GO or NO and the reason; its
// announcements and line noise passed over
static bool next_answer(line_reader &r, clock_type::time_point deadline, std::string *answer)
{
	while (next_line(r, deadline, answer))
		if (*answer == "OK" || *answer == "GO" || answer->starts_with("NO "))
			return true;
	return false;
}

// the loader's announcement: asked for once a second, line noise before
// it passed over; a kernel's prompt instead is told as such
static bool find_loader(line_reader &r, const vtcon_options &o, loader_announcement *a, std::string *why)
{
	auto deadline = clock_type::now() + std::chrono::milliseconds((int)(o.timeout_s * 1000));
	while (clock_type::now() < deadline) {
		// the line end has a kernel's shell answer with its prompt
		if (!serial_send(*r.l.s, std::string(1, LOADER_ASK) + "\r")) {
			*why = "the line closed before a loader answered";
			return false;
		}
		auto ask_again = std::min(deadline, clock_type::now() + std::chrono::seconds(1));
		for (std::string line; next_line(r, ask_again, &line);)
			if (loader_parse_announcement(line, a))
				return true;
		if ((r.seen + r.l.s->pending).find(CONSOLE_PROMPT) != std::string::npos) {
			*why = "a kernel, not the serial loader, answers on the line: boot the board's loader8.img to load";
			return false;
		}
		if (r.l.s->closed) {
			*why = "the line closed before a loader answered";
			return false;
		}
	}
	*why = "no serial loader answered within " + std::to_string((int)o.timeout_s) + " s";
	return false;
}

static bool announcement_fits(const loader_announcement &a, const loader_image &img, const vtcon_options &o,
			      std::string *why)
{
	if (a.version != LOADER_PROTOCOL)
		*why = "the loader speaks protocol " + std::to_string(a.version) + "; this vtcon speaks " +
		       std::to_string(LOADER_PROTOCOL);
	else if (a.board != o.board)
		*why = "the loader on the line is the " + a.board + "'s, not the " + o.board + "'s";
	else if (img.at < a.ram_start || img.at >= a.ram_end || img.bytes.size() > a.ram_end - img.at)
		*why = o.load + " (" + std::to_string(img.bytes.size()) + " bytes at " + qemu_hex(img.at) +
		       ") does not fit where the loader takes images, " + qemu_hex(a.ram_start) + " to " +
		       qemu_hex(a.ram_end);
	else
		return true;
	return false;
}

static void show_progress(const std::string &name, size_t done, size_t total)
{
	const int width = 30;
	int filled = (int)(done * width / total);
	fprintf(stderr, "\rvtcon: loading %s [%s%s] %3d%% %zu/%zu bytes", name.c_str(), std::string(filled, '#').c_str(),
		std::string(width - filled, '.').c_str(), (int)(done * 100 / total), done, total);
	if (done == total)
		fputc('\n', stderr);
}

// one transfer: the request, and on its acceptance the bytes; "" when the
// loader has the image, else what went wrong
static std::string transfer(line_reader &r, const loader_image &img, const vtcon_options &o)
{
	std::string answer;
	if (!serial_send(*r.l.s, loader_request(img.at, img.bytes, img.entry)))
		return "the line closed";
	if (!next_answer(r, clock_type::now() + std::chrono::milliseconds(ANSWER_MS), &answer))
		return "no answer to the request";
	if (answer != "OK")
		return "the loader refused the request: " + answer;
	for (size_t done = 0; done < img.bytes.size(); done += CHUNK) {
		std::string_view chunk = std::string_view(img.bytes).substr(done, CHUNK);
		if (!serial_send(*r.l.s, chunk))
			return "the line closed";
		show_progress(o.load, done + chunk.size(), img.bytes.size());
	}
	// the bytes still on their way at the line's speed, and the loader's own time-out
	int drain_ms = (int)(img.bytes.size() * 10 * 1000 / o.baud);
	if (!next_answer(r, clock_type::now() + std::chrono::milliseconds(drain_ms + ANSWER_MS), &answer))
		return "no answer after the image";
	return answer == "GO" ? "" : "the loader refused the image: " + answer;
}

bool vtcon_load(const vtcon_options &o, vtcon_line &l, std::string *why)
{
	const qemu_board &b = *qemu_board_named(o.board);
	loader_image img;
	if (!loader_image_read(o.load, b.raw_at, &img, why))
		return false;
	if (!vtcon_linked_for(b, o.load, img.at, why))
		return false;
	line_reader r{ l, "" };
	loader_announcement a;
	if (!find_loader(r, o, &a, why) || !announcement_fits(a, img, o, why))
		return false;
	std::string failed;
	for (int attempt = 1; attempt <= ATTEMPTS; attempt++) {
		failed = transfer(r, img, o);
		if (failed.empty()) {
			l.kernel_boots = true;
			return true;
		}
		fprintf(stderr, "\nvtcon: transfer %d of %d failed: %s\n", attempt, ATTEMPTS, failed.c_str());
		// the loader announces itself again once it is ready for the next
		if (attempt < ATTEMPTS && !find_loader(r, o, &a, why))
			return false;
	}
	*why = "the loader did not take " + o.load + " in " + std::to_string(ATTEMPTS) + " tries: " + failed;
	return false;
}
