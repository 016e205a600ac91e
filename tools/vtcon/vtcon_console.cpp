#include "tools/vtcon/vtcon_console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tools/vtcon/vtcon_preview.h"
#include "tools/vtcon/vtcon_term.h"

namespace fs = std::filesystem;

const char VTCON_KEYS_HELP[] =
	"\r\nvtcon keys:\r\n"
	"  Ctrl-A x        quit\r\n"
	"  Ctrl-A h        this help\r\n"
	"  Ctrl-A Ctrl-A   send Ctrl-A\r\n";

static const char CTRL_A = 0x01;
static const size_t PROMPT_LEN = sizeof VTCON_PROMPT - 1;

std::string vtcon_frame_path(const std::string &dir, int number, const char *ext)
{
	char name[32];
	snprintf(name, sizeof name, "frame-%04d.%s", number, ext);
	return (fs::path(dir) / name).string();
}

// NNNN of "frame-NNNN.png" or "frame-NNNN.ppm", or 0
static int frame_number_of(const std::string &name)
{
	if (name.size() < 11 || name.rfind("frame-", 0) != 0)
		return 0;
	std::string ext = name.substr(name.size() - 4);
	std::string digits = name.substr(6, name.size() - 10);
	if ((ext != ".png" && ext != ".ppm") || digits.empty() || digits.size() > 9 ||
	    digits.find_first_not_of("0123456789") != std::string::npos)
		return 0;
	return std::stoi(digits);
}

int vtcon_next_frame_number(const std::string &dir)
{
	int highest = 0;
	std::error_code ec;
	for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
		highest = std::max(highest, frame_number_of(e.path().filename().string()));
	return highest + 1;
}

vtcon_image vtcon_frame_image(const ppm_event &f)
{
	vtcon_image img;
	img.width = f.width;
	img.height = f.height;
	size_t samples = (size_t)f.width * f.height * 3;
	img.rgb.resize(samples);
	const uint8_t *raw = (const uint8_t *)f.bytes.data();
	for (size_t i = 0; i < samples; i++) {
		// two bytes a sample, most significant first, above 255
		unsigned v = f.maxval > 255 ? raw[2 * i] << 8 | raw[2 * i + 1] : raw[i];
		img.rgb[i] = (uint8_t)(f.maxval == 255 ? v : (v * 255 + f.maxval / 2) / f.maxval);
	}
	return img;
}

static bool write_ppm(const std::string &path, const ppm_event &f, std::string *error)
{
	std::ofstream out(path, std::ios::binary);
	out << f.header << f.bytes;
	out.close();
	if (out)
		return true;
	*error = path + ": cannot write";
	return false;
}

bool vtcon_frames_dir_check(const std::string &dir, std::string *error)
{
	fs::path at = fs::absolute(dir);
	std::error_code ec;
	while (!fs::exists(at, ec) && at.has_relative_path())
		at = at.parent_path();
	if (!fs::is_directory(at, ec)) {
		*error = "frames go to " + dir + ", but " + at.string() + " is not a directory";
		return false;
	}
	// a file made and removed again: the one test that root and
	// read-only mounts answer truly
	std::string probe = (at / ".vtcon-XXXXXX").string();
	int fd = mkstemp(probe.data());
	if (fd < 0) {
		*error = "frames cannot go to " + dir + ": " + at.string() + ": " + strerror(errno);
		return false;
	}
	close(fd);
	unlink(probe.c_str());
	return true;
}

bool vtcon_output_check(const std::string &path, std::string *error)
{
	std::error_code ec;
	bool existed = fs::exists(path, ec);
	if (existed && fs::is_directory(path, ec)) {
		*error = path + " is a directory";
		return false;
	}
	int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
	if (fd < 0) {
		*error = "cannot write " + path + ": " + strerror(errno);
		return false;
	}
	close(fd);
	if (!existed)
		unlink(path.c_str());
	return true;
}

// saves the frame under the next free number, or as the file asked for;
// the note line, or the error
static std::string save_frame(vtcon_console &c, const ppm_event &f, const vtcon_image &img)
{
	std::string png, ppm;
	if (c.frame_file.empty()) {
		std::error_code ec;
		fs::create_directories(c.frames_dir, ec);
		int n = vtcon_next_frame_number(c.frames_dir);
		png = vtcon_frame_path(c.frames_dir, n, "png");
		ppm = vtcon_frame_path(c.frames_dir, n, "ppm");
	} else {
		png = c.frame_file;
		ppm = fs::path(png).replace_extension("ppm").string();
		c.frame_file.clear();
	}
	std::string error;
	if (!vtcon_png_write(png, img, &error) || (c.keep_ppm && !write_ppm(ppm, f, &error))) {
		c.failed++;
		return "vtcon: frame not saved: " + error + "\r\n";
	}
	c.frames++;
	std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
	return "vtcon: frame " + size + " saved as " + png + (c.keep_ppm ? " and " + ppm : "") + "\r\n";
}

static std::string show_frame(vtcon_console &c, const ppm_event &f)
{
	vtcon_image img = vtcon_frame_image(f);
	if (c.collect) {
		c.collect->push_back(std::move(img));
		c.frames++;
		return "";
	}
	std::string out = save_frame(c, f, img);
	if (c.terminal.mode != VTCON_PREVIEW_NONE) {
		vtcon_terminal t = c.terminal;
		if (c.term_fd >= 0)
			vtcon_term_size(c.term_fd, &t.cols, &t.rows);
		out += vtcon_preview_render(img, t);
	}
	return out;
}

static std::string show_events(vtcon_console &c, const std::vector<ppm_event> &events)
{
	std::string out;
	for (const ppm_event &e : events) {
		if (e.kind == PPM_TEXT) {
			out += e.bytes;
			c.tail += e.bytes;
			if (c.tail.size() > PROMPT_LEN)
				c.tail.erase(0, c.tail.size() - PROMPT_LEN);
		} else if (e.kind == PPM_FRAME) {
			out += show_frame(c, e);
		} else {
			c.failed++;
			out += "vtcon: frame incomplete: " + std::to_string(e.got) + " of " + std::to_string(e.want) +
			       " bytes\r\n";
		}
	}
	return out;
}

// text before the first prompt shown at most: a banner, a few lines
static const size_t HELD_MAX = 1 << 16;

static bool is_text(unsigned char b)
{
	return (b >= 0x20 && b <= 0x7e) || b == '\r' || b == '\n' || b == '\t' || b == '\b' || b == 0x1b;
}

// consumes bytes up to the prompt that answers the line end vtcon sent on
// attaching: "\r\n" and the prompt, with nothing else since the last one
// (a command that was running when the line came ends in a prompt of its
// own). then what came before is shown when it was all text, else counted
static std::string skip_to_prompt(vtcon_console &c, std::string_view *bytes)
{
	if (!c.await_prompt)
		return "";
	static const std::string answer = std::string("\r\n") + VTCON_PROMPT;
	size_t i = 0;
	while (i < bytes->size() && c.await_prompt) {
		char b = (*bytes)[i++];
		c.binary = c.binary || !is_text((unsigned char)b);
		if (c.binary)
			c.held.clear();
		else if (c.held.size() < HELD_MAX)
			c.held += b;
		c.skipped++;
		c.since_prompt++;
		c.tail += b;
		if (c.tail.size() > answer.size())
			c.tail.erase(0, 1);
		if (c.tail.ends_with(VTCON_PROMPT)) {
			c.await_prompt = !(c.tail == answer && c.since_prompt == answer.size());
			c.since_prompt = 0;
		}
	}
	bytes->remove_prefix(i);
	if (c.await_prompt)
		return "";
	c.tail = VTCON_PROMPT;
	std::string shown = c.binary ? "vtcon: skipped " + std::to_string(c.skipped - answer.size()) +
					       " bytes of a frame in progress\r\n" + VTCON_PROMPT
				     : c.held;
	c.held.clear();
	return shown;
}

std::string vtcon_console_feed(vtcon_console &c, std::string_view bytes)
{
	std::string shown = skip_to_prompt(c, &bytes);
	std::vector<ppm_event> events;
	ppm_stream_feed(c.parser, bytes, events);
	return shown + show_events(c, events);
}

std::string vtcon_console_end(vtcon_console &c)
{
	std::vector<ppm_event> events;
	ppm_stream_end(c.parser, events);
	return show_events(c, events);
}

std::string vtcon_console_image(vtcon_console &c, std::string_view ppm)
{
	ppm_stream_expect_image(c.parser);
	std::string shown = vtcon_console_feed(c, ppm);
	return shown + vtcon_console_end(c);
}

bool vtcon_console_at_prompt(const vtcon_console &c)
{
	return c.tail == VTCON_PROMPT;
}

vtcon_key_action vtcon_keys_feed(vtcon_keys &k, char c, std::string *to_line)
{
	if (!k.escaped) {
		k.escaped = c == CTRL_A;
		if (!k.escaped)
			*to_line += c;
		return VTCON_KEY_NONE;
	}
	k.escaped = false;
	if (c == 'x' || c == 'X')
		return VTCON_KEY_QUIT;
	if (c == 'h' || c == 'H' || c == '?')
		return VTCON_KEY_HELP;
	if (c != CTRL_A)
		return VTCON_KEY_UNKNOWN;
	*to_line += c;
	return VTCON_KEY_NONE;
}
