#include "robust_shell.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "fake_pl011.h"
#include "host/console.h"
#include "kernel/kernel.h"
#include "tests/common/line_waits.h"

const std::string SHELL_PROMPT(CONSOLE_PROMPT);
const std::string SHELL_HELP =
	"help\r\n"
	"commands:\r\n"
	"  about    - about this kernel\r\n"
	"  agents   - list the agent crew\r\n"
	"  gpu      - Ossel GPU: info | cube [angle] | ppm\r\n"
	"  help     - this help\r\n"
	"  clear    - clear screen\r\n" +
	SHELL_PROMPT;

static const std::string PPM_LINE(CONSOLE_FRAME_TRIGGER);
static const std::string PPM_HEADER(CONSOLE_FRAME_HEADER);
static const size_t RASTER = CONSOLE_FRAME_RASTER;

static const size_t CHUNK = 4096;   // input sent at a time
static const size_t WINDOW = 4;     // pieces in flight
static const int AFTER_MS = 20;     // silence that shows the last reply was the last

static k_shell model_shell;

std::string shell_model_start()
{
	fake_pl011_reset();
	k_start(&model_shell);
	return fake_pl011_take_output();
}

std::string shell_model_feed(std::string_view in)
{
	for (char c : in)
		k_shell_byte(&model_shell, (uint8_t)c);
	return fake_pl011_take_output();
}

// where got first leaves want: the text exactly, each raster byte as the
// host's or one lower. npos when they agree; *raster tells which kind
static size_t first_difference(std::string_view got, std::string_view want, bool *raster)
{
	size_t at = 0;
	for (;;) {
		size_t frame = want.find(PPM_LINE + PPM_HEADER, at);
		size_t text_end = frame == std::string::npos ? want.size() : frame + PPM_LINE.size() + PPM_HEADER.size();
		*raster = false;
		for (; at < text_end; at++)
			if (at >= got.size() || got[at] != want[at])
				return at;
		if (frame == std::string::npos)
			return got.size() > want.size() ? want.size() : std::string::npos;
		*raster = true;
		for (size_t end = std::min(at + RASTER, want.size()); at < end; at++) {
			if (at >= got.size())
				return at;
			uint8_t g = (uint8_t)got[at], w = (uint8_t)want[at];
			if (g != w && g + 1 != w)
				return at;
		}
	}
}

static std::string describe(const shell_exchange_result &r, const std::vector<std::string> &inputs,
			    const std::vector<size_t> &ends, size_t at, bool raster)
{
	size_t i = std::upper_bound(ends.begin(), ends.end(), at) - ends.begin();
	if (i == ends.size())
		return "output after the last reply: " + robust_escape(std::string_view(r.got).substr(at));
	size_t from = i ? ends[i - 1] : 0;
	size_t shown = std::max(from, at - std::min<size_t>(at, 40));   // some of the reply before it
	std::string where = "reply " + std::to_string(i) + " of " + std::to_string(inputs.size()) + " (to " +
			    robust_escape(inputs[i]) + "), byte " + std::to_string(at - from);
	if (at >= r.got.size())
		return where + ": the line stopped after " + std::to_string(r.got.size()) + " of " +
		       std::to_string(r.want.size()) + " bytes, then " +
		       robust_escape(std::string_view(r.want).substr(at, 60)) + " was due";
	if (raster)
		return where + ": raster byte " + std::to_string((uint8_t)r.got[at]) + ", host " +
		       std::to_string((uint8_t)r.want[at]);
	return where + ":\n  got  " + robust_escape(std::string_view(r.got).substr(shown, at - shown + 60)) +
	       "\n  want " + robust_escape(std::string_view(r.want).substr(shown, at - shown + 60));
}

// one piece of the input and where the model's output stands after it
struct input_piece {
	size_t in_end, out_end;
};

// how much of the output has come back, from the reader to the sender
struct exchange_progress {
	std::mutex lock;
	std::condition_variable changed;
	size_t got = 0;
	bool stop = false;
};

static void report(exchange_progress &p, size_t got, bool stop)
{
	std::lock_guard<std::mutex> hold(p.lock);
	p.got = got;
	p.stop = stop;
	p.changed.notify_one();
}

// sends the pieces, each once the kernel has answered all but the last
// WINDOW before it: so little is ever in flight that a send never waits
// for long, whatever pace the kernel takes
static void send_paced(serial_session &tx, std::string_view in, const std::vector<input_piece> &pieces,
		       exchange_progress &p)
{
	size_t sent = 0;
	for (size_t j = 0; j < pieces.size(); j++) {
		{
			std::unique_lock<std::mutex> hold(p.lock);
			p.changed.wait(hold, [&] { return p.stop || j < WINDOW || p.got >= pieces[j - WINDOW].out_end; });
			if (p.stop)
				return;
		}
		if (!serial_send(tx, in.substr(sent, pieces[j].in_end - sent), QUIET_MS))
			return;
		sent = pieces[j].in_end;
	}
}

shell_exchange_result shell_exchange(qemu_machine &m, const std::vector<std::string> &inputs)
{
	shell_exchange_result r;
	std::vector<size_t> ends;
	std::vector<input_piece> pieces;
	std::string in;
	for (const std::string &i : inputs) {
		for (size_t at = 0; at < i.size(); at += CHUNK) {
			std::string_view piece = std::string_view(i).substr(at, CHUNK);
			r.want += shell_model_feed(piece);
			in += piece;
			pieces.push_back({ in.size(), r.want.size() });
		}
		ends.push_back(r.want.size());
	}

	// QEMU takes a byte only when the guest reads one, and the guest waits
	// while its echo is not read: one thread sends, this one reads
	serial_session tx;
	serial_adopt_fd(tx, dup(m.serial.fd), true);
	exchange_progress progress;
	std::thread sender([&] { send_paced(tx, in, pieces, progress); });
	bool stalled = false;
	while (!stalled && r.got.size() < r.want.size()) {
		serial_read c = serial_read_some(m.serial, QUIET_MS);   // no byte for so long: the line is stuck
		r.got += c.bytes;
		stalled = !c.ok();
		report(progress, r.got.size(), false);
	}
	report(progress, r.got.size(), true);
	sender.join();
	if (!stalled)
		r.got += serial_read_idle(m.serial, AFTER_MS, QUIET_MS).bytes;

	bool raster;
	size_t at = first_difference(r.got, r.want, &raster);
	if (at != std::string::npos)
		r.mismatch = describe(r, inputs, ends, at, raster);
	return r;
}

size_t shell_count_prompts(std::string_view out)
{
	size_t n = 0;
	for (const std::string &before : { std::string("\n"), std::string("\033[H") })
		for (size_t at = 0; (at = out.find(before + SHELL_PROMPT, at)) != std::string::npos; at++)
			n++;
	return n;
}

uint64_t robust_env(const char *name, uint64_t fallback)
{
	const char *v = getenv(name);
	return v && *v ? strtoull(v, nullptr, 10) : fallback;
}

uint64_t robust_seed(const char *name)
{
	uint64_t seed = robust_env(name, std::random_device{}() | (uint64_t)std::random_device{}() << 32);
	std::cout << "[ seed     ] " << name << "=" << seed << " (set it to replay this run)\n";
	return seed;
}

std::string robust_escape(std::string_view s, size_t max)
{
	std::string o = "\"";
	size_t i = 0;
	for (; i < s.size() && o.size() < max; i++) {
		uint8_t c = (uint8_t)s[i];
		if (c == '\r')
			o += "\\r";
		else if (c == '\n')
			o += "\\n";
		else if (c == '"' || c == '\\')
			o += std::string("\\") + (char)c;
		else if (c >= 32 && c < 127)
			o += (char)c;
		else {
			char b[8];
			snprintf(b, sizeof b, "\\x%02x", c);
			o += b;
		}
	}
	return o + (i < s.size() ? "\"..." : "\"");
}

std::unique_ptr<qemu_machine> hostile_boot_to_prompt(hostile_layout &l, const hostile_entry &k,
						     const std::string &elf_path, std::string *error)
{
	if (!hostile_load_layout(l, elf_path, error))
		return nullptr;
	std::unique_ptr<qemu_machine> m = hostile_boot(l, k, error);
	if (!m)
		return nullptr;
	std::string banner = serial_read_until(m->serial, SHELL_PROMPT, BOOT_MS).bytes;
	if (banner != shell_model_start()) {
		*error = "not the banner: " + robust_escape(banner) + "\n" + qemu_stderr(*m);
		return nullptr;
	}
	return m;
}
