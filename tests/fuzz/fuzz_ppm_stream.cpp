// libFuzzer target: arbitrary console bytes through the PPM stream parser,
// in reads whose sizes come from the input, checked against what the
// parser promises for any stream: every byte comes out once, as text or
// inside a frame; the frames are the images the stream holds, found here
// from the whole stream at once; and the events do not depend on where
// the reads cut it. a stream that begins with an image is also read at
// once, as a file is (ppm_read_image), and streamed after a trigger line.
//
// input: a flags byte (FLAG_*), then (FLAG_END_AT) two bytes of the
// offset at which the stream is ended and begun again, then the number of
// read sizes (flags bits 0-3) and that many read sizes, 0 an empty read,
// taken in turn; the rest is the stream.
#include "host/console.h"
#include "host/ppm_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

enum : uint8_t {
	FLAG_SIZES_MASK = 0x0f,      // bits 0-3: how many read sizes follow
	FLAG_IMAGE_FIRST = 1 << 4,   // the stream begins with an image, as a file does
	FLAG_END_AT = 1 << 5,        // the stream ends at an offset and begins again there
	FLAG_IMAGE_AFTER = 1 << 6,   // and the second part begins with an image
};

#define CHECK(cond) ((cond) ? (void)0 : fail(#cond, __LINE__))

static void fail(const char *what, int line)
{
	fprintf(stderr, "fuzz_ppm_stream.cpp:%d: check failed: %s\n", line, what);
	abort();
}

static bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// a header read from the start of s, all of it at once: "P6", then each
// number after white space and comments, then one byte of white space
// that ends the header, within PPM_HEADER_MAX bytes. false where s does
// not begin with one, whole
struct header {
	size_t size = 0;
	long value[3] = {};
	size_t want = 0;
};

static bool read_header(std::string_view s, header &h)
{
	s = s.substr(0, PPM_HEADER_MAX);
	if (!s.starts_with("P6"))
		return false;
	size_t i = 2;
	for (long &n : h.value) {
		size_t start = i;
		while (i < s.size() && (is_space(s[i]) || s[i] == '#')) {
			if (s[i] == '#')
				while (i < s.size() && s[i] != '\n' && s[i] != '\r')
					i++;
			else
				i++;
		}
		size_t digits = i;
		for (n = 0; i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 6; i++)
			n = n * 10 + (s[i] - '0');
		if (digits == start || i == digits || i - digits > 5 || i == s.size())
			return false;
	}
	const long *v = h.value;
	if (!is_space(s[i]) || v[0] < 1 || v[1] < 1 || v[2] < 1 || v[2] > 65535)
		return false;
	h.size = i + 1;
	h.want = (size_t)v[0] * (size_t)v[1] * 3 * (v[2] > 255 ? 2 : 1);
	return h.want <= PPM_RASTER_MAX;
}

// where a part's images must be, worked out from the whole part: after
// each trigger line that starts a line, an image if a header follows,
// else text on from it
struct image_at {
	size_t start;   // of the header
	header h;
};

static void find_images(std::string_view part, std::vector<image_at> &images)
{
	images.clear();
	size_t at = 0;
	bool line_start = true, image_next = false;
	while (at < part.size()) {
		header h;
		if (image_next && read_header(part.substr(at), h)) {
			images.push_back({ at, h });
			at += h.size + h.want;
			if (at >= part.size())
				break;
			// the line feed that closes it, if there is one
			line_start = part[at] == '\n';
			at += line_start;
			image_next = false;
			continue;
		}
		size_t t = part.find(CONSOLE_FRAME_TRIGGER, at);
		while (t != std::string_view::npos && !(t == at ? line_start : part[t - 1] == '\n'))
			t = part.find(CONSOLE_FRAME_TRIGGER, t + 1);
		if (t == std::string_view::npos)
			break;
		at = t + CONSOLE_FRAME_TRIGGER.size();
		line_start = true;
		image_next = true;
	}
}

// a frame's header as read here, and its numbers
static void check_header(const ppm_event &e)
{
	header h;
	CHECK(read_header(e.header, h) && h.size == e.header.size());
	CHECK(h.value[0] == e.width && h.value[1] == e.height && h.value[2] == e.maxval);
	CHECK(e.want == h.want);
}

static bool same(const ppm_event &a, const ppm_event &b)
{
	return a.kind == b.kind && a.bytes == b.bytes && a.header == b.header && a.width == b.width &&
	       a.height == b.height && a.maxval == b.maxval && a.want == b.want;
}

// the events of one call, which come after an empty text event put there
// before it: the call appends, and never merges its text into what was
// there. they go on into out, as a reader sees them, text merged across
// calls; call keeps its room for the next one
static void take_events(std::vector<ppm_event> &call, std::vector<ppm_event> &out)
{
	CHECK(call[0].kind == PPM_TEXT && call[0].bytes.empty());
	// one call's text between frames is one event
	for (size_t k = 2; k < call.size(); k++)
		CHECK(call[k - 1].kind != PPM_TEXT || call[k].kind != PPM_TEXT);
	for (size_t k = 1; k < call.size(); k++) {
		if (call[k].kind == PPM_TEXT && !out.empty() && out.back().kind == PPM_TEXT)
			out.back().bytes += call[k].bytes;
		else
			out.push_back(std::move(call[k]));
	}
	call.resize(1);
}

struct reads {
	std::string_view sizes;   // empty: the whole part in one read
	size_t next = 0;          // the size to take next
};

// one part of the stream, from a fresh parser to ppm_stream_end, in reads
// of the given sizes. checks what holds
// after each read and puts the events in out, merged. call is room for
// the events of one call, only the empty text event in it
static void run_part(ppm_stream &p, std::string_view part, reads &r, std::vector<ppm_event> &call,
		     std::vector<ppm_event> &out)
{
	CHECK(!ppm_stream_in_raster(p));
	out.clear();
	size_t at = 0, zeros = 0;
	while (at < part.size()) {
		size_t n = part.size() - at;
		if (!r.sizes.empty()) {
			n = std::min(n, (size_t)(uint8_t)r.sizes[r.next++ % r.sizes.size()]);
			// sizes all 0 would never get through the part
			zeros = n == 0 ? zeros + 1 : 0;
			if (zeros > r.sizes.size())
				n = part.size() - at;
		}
		ppm_stream_feed(p, part.substr(at, n), call);
		at += n;
		for (size_t k = 1; k < call.size(); k++)
			CHECK(call[k].kind != PPM_INCOMPLETE);
		take_events(call, out);
		size_t got = 0, want = 0;
		if (ppm_stream_in_raster(p, &got, &want))
			CHECK(got < want);
	}
	size_t got = 0, want = 0;
	bool in_raster = ppm_stream_in_raster(p, &got, &want);
	ppm_stream_end(p, call);
	CHECK(!ppm_stream_in_raster(p));
	// a raster cut short comes out as such, with the progress it had
	if (in_raster) {
		CHECK(call.size() == 2);
		CHECK(call[1].kind == PPM_INCOMPLETE && call[1].bytes.size() == got && call[1].want == want);
	} else {
		for (size_t k = 1; k < call.size(); k++)
			CHECK(call[k].kind == PPM_TEXT);
	}
	take_events(call, out);
}

// the events of a part give back the part byte for byte: text as it came,
// frames as their header, raster and the closing line feed if there was
// one; and the frames are the images the part holds, each where it is
static void check_part(std::string_view part, const std::vector<ppm_event> &events)
{
	static std::vector<image_at> images;
	find_images(part, images);
	size_t at = 0, frames = 0;
	for (size_t k = 0; k < events.size(); k++) {
		const ppm_event &e = events[k];
		if (e.kind == PPM_TEXT) {
			CHECK(part.substr(at).starts_with(e.bytes));
			at += e.bytes.size();
			continue;
		}
		check_header(e);
		CHECK(frames < images.size() && images[frames].start == at);
		CHECK(images[frames].h.size == e.header.size());
		frames++;
		CHECK(part.substr(at).starts_with(e.header));
		at += e.header.size();
		CHECK(part.substr(at).starts_with(e.bytes));
		at += e.bytes.size();
		if (e.kind == PPM_INCOMPLETE) {
			CHECK(e.bytes.size() < e.want && k == events.size() - 1);
			continue;
		}
		CHECK(e.bytes.size() == e.want);
		if (at < part.size() && part[at] == '\n')
			at++;
	}
	CHECK(at == part.size() && frames == images.size());
}

// an image at the start of a part, as a file holds it, read at once: the
// one whose header is found here, its raster as far as the part goes
static void check_read(std::string_view part)
{
	header h;
	ppm_event e;
	bool found = read_header(part, h);
	CHECK(ppm_read_image(part, &e) == found);
	if (!found)
		return;
	check_header(e);
	CHECK(e.header == part.substr(0, h.size));
	CHECK(e.bytes == part.substr(h.size, h.want));
	CHECK((e.kind == PPM_INCOMPLETE) == (e.bytes.size() < h.want) && e.kind != PPM_TEXT);
}

static void check_same(const std::vector<ppm_event> &a, const std::vector<ppm_event> &b)
{
	CHECK(a.size() == b.size());
	for (size_t k = 0; k < a.size(); k++)
		CHECK(same(a[k], b[k]));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view in((const char *)data, size);
	if (in.empty())
		return 0;
	uint8_t flags = in[0];
	in.remove_prefix(1);
	size_t end_at = in.size();
	if (flags & FLAG_END_AT) {
		if (in.size() < 2)
			return 0;
		end_at = (uint8_t)in[0] | (size_t)(uint8_t)in[1] << 8;
		in.remove_prefix(2);
	}
	size_t n_sizes = std::min((size_t)(flags & FLAG_SIZES_MASK), in.size());
	reads split{ in.substr(0, n_sizes) };
	in.remove_prefix(n_sizes);
	std::string_view parts[2] = { in.substr(0, std::min(end_at, in.size())), in.substr(std::min(end_at, in.size())) };
	bool image_first[2] = { (flags & FLAG_IMAGE_FIRST) != 0, (flags & FLAG_IMAGE_AFTER) != 0 };
	static std::string streamed[2];

	// the room for the events, kept from one execution to the next: vectors
	// grown event by event, in reads of a byte or two, are most of what an
	// execution costs under ASan
	static std::vector<ppm_event> call(1), at_once, in_reads;
	// one parser for both parts, as the end leaves it ready for more
	ppm_stream whole_p, split_p;
	reads whole{};
	for (int k = 0; k < 2; k++) {
		if (k == 1 && !(flags & FLAG_END_AT))
			break;
		// an image first is read at once, and streamed after its trigger
		if (image_first[k])
			check_read(parts[k]);
		streamed[k].assign(image_first[k] ? CONSOLE_FRAME_TRIGGER : "");
		streamed[k] += parts[k];
		run_part(whole_p, streamed[k], whole, call, at_once);
		run_part(split_p, streamed[k], split, call, in_reads);
		check_part(streamed[k], at_once);
		check_same(at_once, in_reads);
	}
	// the events freed now, not in the next execution: libFuzzer runs an
	// input again under the leak checker when it allocates more than it frees
	at_once.clear();
	in_reads.clear();
	return 0;
}
