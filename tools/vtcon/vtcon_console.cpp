#include "tools/vtcon/vtcon_console.h"

#include "host/console.h"
#include "tools/vtcon/vtcon_frames.h"
#include "tools/vtcon/vtcon_preview.h"
#include "tools/vtcon/vtcon_term.h"

static const std::string PROMPT(CONSOLE_PROMPT);

// saves the frame under the next free number, or as the file asked for;
// the note line, or the error
static std::string save_frame(vtcon_console &c, const ppm_event &f, const vtcon_image &img)
{
	vtcon_frame_files at =
		c.frame_file.empty() ? vtcon_frame_files_next(c.frames_dir) : vtcon_frame_files_at(c.frame_file);
	c.frame_file.clear();
	std::string error;
	if (!vtcon_frame_save(at, f, img, c.keep_ppm, &error)) {
		c.failed++;
		return "vtcon: frame not saved: " + error + "\r\n";
	}
	c.frames++;
	std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
	return "vtcon: frame " + size + " saved as " + at.png + (c.keep_ppm ? " and " + at.ppm : "") + "\r\n";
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

// the most of the last line kept to draw again
static const size_t REDRAW_MAX = 1024;

static std::string show_event(vtcon_console &c, const ppm_event &e)
{
	if (e.kind == PPM_FRAME)
		return show_frame(c, e);
	if (e.kind == PPM_INCOMPLETE) {
		c.failed++;
		return "vtcon: frame incomplete: " + std::to_string(e.bytes.size()) + " of " + std::to_string(e.want) +
		       " bytes\r\n";
	}
	c.tail += e.bytes;
	if (c.tail.size() > PROMPT.size())
		c.tail.erase(0, c.tail.size() - PROMPT.size());
	size_t feed = e.bytes.rfind('\n');
	c.line = feed == std::string::npos ? c.line + e.bytes : e.bytes.substr(feed + 1);
	// a line that long is no prompt and its echo: not drawn again whole
	if (c.line.size() > REDRAW_MAX)
		c.line.erase(0, c.line.size() - REDRAW_MAX);
	return e.bytes;
}

static std::string show_events(vtcon_console &c, const std::vector<ppm_event> &events)
{
	std::string out;
	for (const ppm_event &e : events)
		out += show_event(c, e);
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
	static const std::string answer = "\r\n" + PROMPT;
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
		if (c.tail.ends_with(PROMPT)) {
			c.await_prompt = !(c.tail == answer && c.since_prompt == answer.size());
			c.since_prompt = 0;
		}
	}
	bytes->remove_prefix(i);
	if (c.await_prompt)
		return "";
	c.tail = c.line = PROMPT;
	std::string shown = c.binary ? "vtcon: skipped " + std::to_string(c.skipped - answer.size()) +
					       " bytes of a frame in progress\r\n" + PROMPT
				     : c.held;
	c.held.clear();
	return shown;
}

std::string vtcon_console_feed(vtcon_console &c, std::string_view bytes)
{
	if (!c.fault)
		c.fault = fault_line_feed(c.fault_scanner, bytes);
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

void vtcon_console_line_back(vtcon_console &c)
{
	c.await_prompt = true;
	c.held.clear();
	c.skipped = 0;
	c.since_prompt = 0;
	c.binary = false;
}

bool vtcon_console_image(vtcon_console &c, std::string_view ppm, std::string *shown)
{
	ppm_event image;
	if (!ppm_read_image(ppm, &image))
		return false;
	*shown = show_event(c, image);
	return true;
}

std::string vtcon_console_redraw(const vtcon_console &c)
{
	return "\r" + c.line;
}

bool vtcon_console_at_prompt(const vtcon_console &c)
{
	return c.tail == PROMPT;
}

void vtcon_console_line_sent(vtcon_console &c)
{
	c.tail.clear();
}

bool vtcon_console_answered(const vtcon_console &c)
{
	return !c.tail.empty();
}

bool vtcon_console_in_frame(const vtcon_console &c, size_t *got, size_t *want)
{
	return ppm_stream_in_raster(c.parser, got, want);
}
