#include "host/ppm_stream.h"

#include <algorithm>

#include "host/console.h"

enum { STAGE_TEXT, STAGE_HEADER, STAGE_RASTER, STAGE_CLOSE };

enum header_state { HEADER_MORE, HEADER_BAD, HEADER_DONE };

static bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// takes the header's next byte, c, the held-th: "P6", then width, height
// and maxval, each after white space (and "#" comments to the line end),
// then the single white-space byte that ends the header
static header_state scan_header(ppm_header_scan &h, size_t held, char c)
{
	static const std::string_view magic = "P6";
	if (h.field == 0) {
		if (c != magic[held - 1])
			return HEADER_BAD;
		if (held == magic.size())
			h.field = 1;
		return HEADER_MORE;
	}
	if (h.in_comment) {
		h.in_comment = c != '\n' && c != '\r';
		return HEADER_MORE;
	}
	bool digit = c >= '0' && c <= '9';
	if (h.digits > 0 && digit) {
		int &n = h.value[h.field - 1];
		n = n * 10 + (c - '0');
		return ++h.digits > 5 ? HEADER_BAD : HEADER_MORE;
	}
	if (h.digits > 0) {
		// the number has ended at c: maxval with the byte that ends
		// the header, width and height with what comes before the next
		if (h.field == 3) {
			const int *v = h.value;
			bool fits = v[0] >= 1 && v[1] >= 1 && v[2] >= 1 && v[2] <= 65535;
			return is_space(c) && fits ? HEADER_DONE : HEADER_BAD;
		}
		h.field++;
		h.digits = 0;
		h.spaced = false;
	}
	if (is_space(c) || c == '#') {
		h.spaced = true;
		h.in_comment = c == '#';
		return HEADER_MORE;
	}
	if (!digit || !h.spaced)
		return HEADER_BAD;
	h.value[h.field - 1] = c - '0';
	h.digits = 1;
	return HEADER_MORE;
}

// where one feed call puts its events: text merges only with text
// produced by the same call
struct sink {
	std::vector<ppm_event> &out;
	size_t first;
};

static void emit_text(sink &s, std::string_view text)
{
	if (text.empty())
		return;
	if (s.out.size() > s.first && s.out.back().kind == PPM_TEXT) {
		s.out.back().bytes.append(text);
		return;
	}
	ppm_event e;
	e.bytes = std::string(text);
	s.out.push_back(std::move(e));
}

static void feed(ppm_stream &p, std::string_view in, sink &s);

// passes text on until the trigger line is complete; returns bytes used
static size_t feed_text(ppm_stream &p, std::string_view in, sink &s)
{
	size_t i = 0;
	while (i < in.size() && p.stage == STAGE_TEXT) {
		char c = in[i++];
		// the trigger holds no line feed before its end, so a match
		// that breaks cannot restart inside itself
		if ((p.matched > 0 || p.line_start) && c == CONSOLE_FRAME_TRIGGER[p.matched])
			p.matched++;
		else
			p.matched = 0;
		p.line_start = c == '\n';
		if (p.matched == CONSOLE_FRAME_TRIGGER.size()) {
			p.matched = 0;
			p.stage = STAGE_HEADER;
		}
	}
	emit_text(s, in.substr(0, i));
	return i;
}

// a header's next byte, the held-th, taken: HEADER_DONE once it is
// whole, and then the frame it begins, its raster still empty
static header_state take_header_byte(ppm_header_scan &h, size_t held, char c, ppm_event *frame)
{
	header_state st = held > PPM_HEADER_MAX ? HEADER_BAD : scan_header(h, held, c);
	if (st != HEADER_DONE)
		return st;
	const int *v = h.value;
	size_t bytes_per_sample = v[2] > 255 ? 2 : 1;
	*frame = ppm_event();
	frame->kind = PPM_FRAME;
	frame->width = v[0];
	frame->height = v[1];
	frame->maxval = v[2];
	frame->want = (size_t)v[0] * (size_t)v[1] * 3 * bytes_per_sample;
	return frame->want > PPM_RASTER_MAX ? HEADER_BAD : HEADER_DONE;
}

static size_t feed_header(ppm_stream &p, std::string_view in, sink &s)
{
	size_t i = 0;
	while (i < in.size()) {
		p.held += in[i];
		header_state st = take_header_byte(p.scan, p.held.size(), in[i], &p.frame);
		i++;
		if (st == HEADER_MORE)
			continue;
		if (st == HEADER_BAD) {
			// not an image after all: the held bytes are text, and
			// may themselves hold the trigger again
			std::string text = std::move(p.held);
			p.held.clear();
			p.scan = ppm_header_scan();
			p.stage = STAGE_TEXT;
			feed(p, text, s);
			return i;
		}
		p.frame.header = std::move(p.held);
		p.held.clear();
		p.scan = ppm_header_scan();
		// no room set aside for what the header announces: the raster
		// grows as its bytes come, so that a header garbled on the line
		// (up to PPM_RASTER_MAX) costs no more memory than the bytes after it
		p.stage = STAGE_RASTER;
		return i;
	}
	return i;
}

static size_t feed_raster(ppm_stream &p, std::string_view in, sink &s)
{
	size_t n = std::min(in.size(), p.frame.want - p.frame.bytes.size());
	p.frame.bytes.append(in.substr(0, n));
	if (p.frame.bytes.size() == p.frame.want) {
		s.out.push_back(std::move(p.frame));
		p.frame = ppm_event();
		p.stage = STAGE_CLOSE;
	}
	return n;
}

// the line feed that closes the image belongs to it; anything else is text
static size_t feed_close(ppm_stream &p, std::string_view in)
{
	p.stage = STAGE_TEXT;
	p.line_start = false;
	if (in[0] != '\n')
		return 0;
	p.line_start = true;
	return 1;
}

static void feed(ppm_stream &p, std::string_view in, sink &s)
{
	while (!in.empty()) {
		size_t used = 0;
		switch (p.stage) {
		case STAGE_TEXT: used = feed_text(p, in, s); break;
		case STAGE_HEADER: used = feed_header(p, in, s); break;
		case STAGE_RASTER: used = feed_raster(p, in, s); break;
		case STAGE_CLOSE: used = feed_close(p, in); break;
		}
		in.remove_prefix(used);
	}
}

void ppm_stream_feed(ppm_stream &p, std::string_view chunk, std::vector<ppm_event> &out)
{
	sink s{ out, out.size() };
	feed(p, chunk, s);
}

void ppm_stream_end(ppm_stream &p, std::vector<ppm_event> &out)
{
	sink s{ out, out.size() };
	if (p.stage == STAGE_HEADER)
		emit_text(s, p.held);
	if (p.stage == STAGE_RASTER) {
		p.frame.kind = PPM_INCOMPLETE;
		out.push_back(std::move(p.frame));
	}
	p = ppm_stream();
}

std::string ppm_header(int width, int height)
{
	return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

bool ppm_read_image(std::string_view bytes, ppm_event *image)
{
	ppm_header_scan h;
	for (size_t held = 1; held <= bytes.size(); held++) {
		header_state st = take_header_byte(h, held, bytes[held - 1], image);
		if (st == HEADER_BAD)
			return false;
		if (st == HEADER_DONE) {
			image->header = bytes.substr(0, held);
			image->bytes = bytes.substr(held, image->want);
			if (image->bytes.size() < image->want)
				image->kind = PPM_INCOMPLETE;
			return true;
		}
	}
	return false;
}

bool ppm_stream_in_raster(const ppm_stream &p, size_t *got, size_t *want)
{
	if (p.stage != STAGE_RASTER)
		return false;
	if (got)
		*got = p.frame.bytes.size();
	if (want)
		*want = p.frame.want;
	return true;
}
