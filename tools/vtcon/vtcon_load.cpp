// --load: an image sent to the serial loader on the line before anything
// else happens there. the image is checked against the board, the loader
// found (whichever started first) and checked, and a transfer the loader
// refuses or that breaks off is sent again, up to three times; one cut
// short by the loader starting again (the board reset) or by the line
// going away (the adapter pulled out, waited for) is sent again from the
// start, up to three times too
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "host/console.h"
#include "host/loader_link.h"
#include "tools/vtcon/vtcon_fault.h"
#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_modes.h"
#include "tools/vtcon/vtcon_progress.h"
#include "tools/vtcon/vtcon_term.h"

static const int ATTEMPTS = 3;
static const int RESTARTS = 3;
// the longest line the loader answers with
static const size_t ANSWER_BYTES = 64;
static const int CHUNK = 1024;

// the line read a whole line at a time; what follows the last line end
// waits on the line
struct line_reader {
	vtcon_line &l;
	std::string seen;      // the whole lines so far
	size_t protocol_end;   // where in seen the loader's last line ended
};

// how long n bytes take on the line, 10 bits a byte (8N1)
static int line_ms(size_t n, int baud)
{
	return (int)(n * 10 * 1000 / (size_t)baud);
}

static clock_type::time_point in_ms(int ms)
{
	return clock_type::now() + std::chrono::milliseconds(ms);
}

// how long to wait for the loader's word on what was just sent: the bytes
// and the answer crossing the line, the loader's own deadlines, and then
// as long as --timeout gives it to announce itself. nothing is sent
// meanwhile: a kernel that started must get no byte it was not sent
static clock_type::time_point answer_deadline(size_t sent, int loader_ms, const vtcon_options &o)
{
	return in_ms(line_ms(sent + ANSWER_BYTES, o.baud) + loader_ms + (int)(o.timeout_s * 1000));
}

// the kernel's shell on the line: its prompt among what came since the
// loader's last line
static bool kernel_answers(const line_reader &r)
{
	return (r.seen.substr(r.protocol_end) + std::string(vtcon_line_unread(r.l))).find(CONSOLE_PROMPT) !=
	       std::string::npos;
}

// the next whole line before the deadline, its line end taken off; what
// has come is looked at once more when the deadline has passed
static bool next_line(line_reader &r, clock_type::time_point deadline, std::string *line)
{
	for (;;) {
		int left = std::max(
			0,
			(int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count());
		std::string got;
		serial_status st = vtcon_line_read_line(r.l, std::min(left, VTCON_POLL_MS), &got);
		if (st == SERIAL_OK) {
			r.seen += got;
			*line = got.substr(0, got.find_last_not_of("\r\n") + 1);
			return true;
		}
		// a partial line waits for the rest, but for the kernel's prompt,
		// which no line end follows; a machine that faulted says no more
		if (left == 0 || st == SERIAL_CLOSED || kernel_answers(r) || vtcon_fault_came(r.l))
			return false;
	}
}

// the kernel runs: what it said since the loader's last line goes to the
// console, as if it had come after GO
static void hand_to_kernel(line_reader &r)
{
	vtcon_line_kernel_started(r.l, std::string_view(r.seen).substr(r.protocol_end));
	r.seen.resize(r.protocol_end);
}

enum heard { HEARD_NOTHING, HEARD_ANSWER, HEARD_ANNOUNCEMENT, HEARD_KERNEL };

// the loader's answer (OK, GO or NO and the reason), its announcement, or
// the kernel's prompt, whichever comes first before the deadline; line
// noise passed over
static heard next_word(line_reader &r, clock_type::time_point deadline, std::string *answer, loader_announcement *a)
{
	for (std::string line; next_line(r, deadline, &line);) {
		bool is_answer = line == "OK" || line == "GO" || line.starts_with("NO ");
		bool is_announcement = !is_answer && loader_parse_announcement(line, a);
		if (is_answer || is_announcement) {
			r.protocol_end = r.seen.size();
			*answer = line;
			return is_answer ? HEARD_ANSWER : HEARD_ANNOUNCEMENT;
		}
		if (kernel_answers(r))
			return HEARD_KERNEL;
	}
	return kernel_answers(r) ? HEARD_KERNEL : HEARD_NOTHING;
}

enum found { FOUND_LOADER, FOUND_KERNEL, FOUND_NOTHING };

// the loader's announcement, line noise before it passed over: asked
// for once a second, or with ask false only listened for, as after a
// transfer, when the loader announces itself by itself. a kernel's prompt
// instead, or a GO that came late, is told as such
static found find_loader(line_reader &r, const vtcon_options &o, bool ask, loader_announcement *a, std::string *why)
{
	auto deadline = in_ms((int)(o.timeout_s * 1000));
	while (clock_type::now() < deadline) {
		// the line end has a kernel's shell answer with its prompt
		if (ask && !serial_send(*r.l.s, std::string(1, (char)LOADER_ASK) + "\r")) {
			*why = "the line closed before a loader answered";
			return FOUND_NOTHING;
		}
		std::string line;
		heard h = next_word(r, std::min(deadline, in_ms(LOADER_TURN_MS)), &line, a);
		if (h == HEARD_ANNOUNCEMENT)
			return FOUND_LOADER;
		if (h == HEARD_KERNEL || (h == HEARD_ANSWER && line == "GO")) {
			*why = "a kernel, not the serial loader, answers on the line: boot the board's loader8.img to load";
			return FOUND_KERNEL;
		}
		if (r.l.s->closed || vtcon_fault_came(r.l)) {
			*why = "the line closed before a loader answered";
			return FOUND_NOTHING;
		}
	}
	*why = "no serial loader answered within " + std::to_string((int)o.timeout_s) + " s";
	return FOUND_NOTHING;
}

static bool announcement_fits(const loader_announcement &a, const loader_image &img, const vtcon_options &o,
			      std::string *why)
{
	if (a.version != LOADER_VERSION)
		*why = "the loader speaks protocol " + std::to_string(a.version) + "; this vtcon speaks " +
		       std::to_string(LOADER_VERSION);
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

void vtcon_show_load_progress(const std::string &name, size_t before, size_t done, size_t total)
{
	fputs(vtcon_load_progress_text(name, before, done, total, isatty(2)).c_str(), stderr);
}

enum outcome { LOADED, KERNEL_RUNS, RESTARTED, LINE_GONE, FAILED, UNANSWERED };

// the loader's word on the image, while its bytes go or after them: its
// announcement instead is a loader that started again, which answers
// nothing of the transfer before
static outcome image_answer(heard h, const std::string &answer, std::string *why)
{
	switch (h) {
	case HEARD_ANSWER:
		if (answer == "GO")
			return LOADED;
		*why = "the loader refused the image: " + answer;
		return FAILED;
	case HEARD_KERNEL: return KERNEL_RUNS;
	case HEARD_ANNOUNCEMENT: return RESTARTED;
	default: return UNANSWERED;
	}
}

// the line closed under a transfer, else what went wrong
static outcome broken_off(const line_reader &r, const char *what, std::string *why)
{
	if (!r.l.s->closed && what) {
		*why = what;
		return FAILED;
	}
	*why = vtcon_line_closed(r.l);
	return LINE_GONE;
}

// one transfer: the request, and on its acceptance the bytes. LOADED on
// GO; KERNEL_RUNS when the kernel's prompt came though GO did not;
// RESTARTED, with its announcement in *a, when the loader announced
// itself again during the bytes or after them; LINE_GONE when the line
// closed; else FAILED; in each but LOADED what went wrong
static outcome transfer(line_reader &r, const loader_image &img, const vtcon_options &o, loader_announcement *a,
			std::string *why)
{
	std::string answer;
	if (!serial_send(*r.l.s, loader_request(img.at, img.bytes, img.entry)))
		return broken_off(r, nullptr, why);
	// the loader answers once the request is in, or a byte's deadline
	// after the last of it that came; an announcement before the answer
	// is the loader's to a `?` sent while it announced itself unasked
	auto asked = answer_deadline(LOADER_REQUEST_BYTES, LOADER_BYTE_MS, o);
	heard h;
	while ((h = next_word(r, asked, &answer, a)) == HEARD_ANNOUNCEMENT)
		;
	if (h != HEARD_ANSWER)
		return broken_off(r, "no answer to the request", why);
	if (answer != "OK") {
		*why = "the loader refused the request: " + answer;
		return FAILED;
	}
	for (size_t done = 0; done < img.bytes.size(); done += CHUNK) {
		std::string_view chunk = std::string_view(img.bytes).substr(done, CHUNK);
		if (!serial_send(*r.l.s, chunk))
			return broken_off(r, nullptr, why);
		vtcon_show_load_progress(o.load, done, done + chunk.size(), img.bytes.size());
		// the loader says nothing while the bytes come in, unless it
		// started again: looked for without waiting
		outcome early = image_answer(next_word(r, clock_type::now(), &answer, a), answer, why);
		if (early == RESTARTED)
			*why = "the loader started again after " + std::to_string(done + chunk.size()) + " of " +
			       std::to_string(img.bytes.size()) + " bytes";
		if (early != UNANSWERED)
			return early;
	}
	// the loader answers once the bytes are in, or a byte's deadline after
	// the last that came; the answer lost, the kernel's prompt follows at
	// once, or the loader's announcement within a turn
	outcome done = image_answer(
		next_word(r, answer_deadline(img.bytes.size(), LOADER_BYTE_MS + LOADER_TURN_MS, o), &answer, a), answer,
		why);
	if (done == RESTARTED)
		*why = "the loader started again after all " + std::to_string(img.bytes.size()) +
		       " bytes, before answering them";
	return done == UNANSWERED ? broken_off(r, "no answer after the image", why) : done;
}

// the kernel that the loader was sent runs, though its GO was not seen
static bool kernel_runs(line_reader &r)
{
	fprintf(stderr, "\nvtcon: the loader's GO was not seen, but the kernel is running\n");
	hand_to_kernel(r);
	return true;
}

// the line attached to gone during the load (the adapter pulled out and
// plugged back, the board's power with it): looked for again as the
// console looks, up to --timeout, unless --no-reconnect; then the loader
// asked for on it
static found loader_back(line_reader &r, const vtcon_options &o, loader_announcement *a, std::string *why)
{
	if (r.l.machine || o.no_reconnect) {
		*why = vtcon_line_closed(r.l) + " during the transfer";
		return FOUND_NOTHING;
	}
	fprintf(stderr, "\nvtcon: %s during the transfer; waiting for it to come back\n", vtcon_line_closed(r.l).c_str());
	auto deadline = in_ms((int)(o.timeout_s * 1000));
	while (!vtcon_line_reopen(o, r.l)) {
		if (vtcon_signal_pending() || clock_type::now() >= deadline) {
			*why = vtcon_line_closed(r.l) + " during the transfer and did not come back within " +
			       std::to_string((int)o.timeout_s) + " s";
			return FOUND_NOTHING;
		}
		pollfd p = { vtcon_signal_fd(), POLLIN, 0 };
		poll(&p, 1, VTCON_REOPEN_MS);
		vtcon_signal_continued();   // a stop's wake-up taken, or the poll would not wait
	}
	fprintf(stderr, "vtcon: %s is back\n", r.l.name.c_str());
	r.protocol_end = r.seen.size();
	return find_loader(r, o, true, a, why);
}

bool vtcon_load(const vtcon_options &o, vtcon_line &l, std::string *why)
{
	const qemu_board &b = *qemu_board_named(o.board);
	loader_image img;
	if (!loader_image_read(o.load, b.raw_at, &img, why))
		return false;
	if (!vtcon_linked_for(b, o.load, img.at, why))
		return false;
	line_reader r{ l, "", 0 };
	loader_announcement a;
	if (find_loader(r, o, true, &a, why) != FOUND_LOADER || !announcement_fits(a, img, o, why))
		return false;
	std::string failed;
	for (int attempt = 1, restarts = 0; attempt <= ATTEMPTS;) {
		outcome done = transfer(r, img, o, &a, &failed);
		if (done == LOADED) {
			vtcon_line_kernel_started(l, "");
			return true;
		}
		if (done == KERNEL_RUNS)
			return kernel_runs(r);
		// a loader that started again has announced itself, a line that
		// went away is waited for and the loader found on it: the same
		// transfer from its start, to whichever loader that now is
		if (done == RESTARTED || done == LINE_GONE) {
			if (++restarts > RESTARTS) {
				*why = "the transfer of " + o.load + " was cut short " + std::to_string(restarts) +
				       " times, the last when " + failed +
				       ": the board keeps resetting (its power, or a reset line the adapter drives) or "
				       "its line going away";
				return false;
			}
			if (done == RESTARTED)
				fprintf(stderr, "\nvtcon: %s\n", failed.c_str());
			else if (found f = loader_back(r, o, &a, why); f != FOUND_LOADER)
				return f == FOUND_KERNEL && kernel_runs(r);
			if (!announcement_fits(a, img, o, why))
				return false;
			fprintf(stderr, "vtcon: sending %s again from the start\n", o.load.c_str());
			continue;
		}
		fprintf(stderr, "\nvtcon: transfer %d of %d failed: %s\n", attempt, ATTEMPTS, failed.c_str());
		if (attempt++ == ATTEMPTS)
			break;
		// the next only once the loader has announced itself again; a
		// kernel answering instead is the one just sent
		found f = find_loader(r, o, false, &a, why);
		if (f == FOUND_KERNEL)
			return kernel_runs(r);
		if (f == FOUND_NOTHING)
			return false;
	}
	*why = "the loader did not take " + o.load + " in " + std::to_string(ATTEMPTS) + " tries: " + failed;
	return false;
}
