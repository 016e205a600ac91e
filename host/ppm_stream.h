// picks binary PPM frames out of the console byte stream. the kernel sends
// the line "gpu: dumping PPM frame...\r\n" (at the start of a line) and
// then a P6 image. fed the console output in chunks of any size, the parser
// passes text through and turns each image (header, raster and the one
// closing line feed) into a frame event; no image byte is ever passed on as
// text. a header that is not a valid P6 passes through as text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// no valid header is longer than this, comments included, or announces a
// longer raster
inline constexpr size_t PPM_HEADER_MAX = 512;
inline constexpr size_t PPM_RASTER_MAX = (size_t)1 << 28;

enum ppm_event_kind {
	PPM_TEXT,         // console text, to show as it is
	PPM_FRAME,        // a whole image
	PPM_INCOMPLETE,   // input ended inside a raster
};

struct ppm_event {
	ppm_event_kind kind = PPM_TEXT;
	std::string bytes;    // TEXT: the text; FRAME, INCOMPLETE: the raster (as far as it came)
	std::string header;   // FRAME, INCOMPLETE: the header bytes, "P6" to the whitespace before the raster
	int width = 0, height = 0, maxval = 0;
	size_t want = 0;   // raster bytes the header announced: width * height * 3 (* 2 above maxval 255)
};

// how far a header has been read, a byte at a time
struct ppm_header_scan {
	int field = 0;         // 0: "P6", 1-3: width, height, maxval
	bool spaced = false;   // white space or a comment since the last field
	bool in_comment = false;
	int digits = 0;   // of the field's number
	int value[3] = {};
};

// parser state; read it only through the functions below
struct ppm_stream {
	int stage = 0;
	size_t matched = 0;   // bytes of the trigger line seen
	bool line_start = true;
	std::string held;       // a header being read
	ppm_header_scan scan;   // and how far
	ppm_event frame;        // the frame being filled
};

// feeds one chunk; events are appended to out in stream order, with the
// text of one call between frames merged into one event
void ppm_stream_feed(ppm_stream &p, std::string_view chunk, std::vector<ppm_event> &out);

// the input has ended (line closed, idle time-out: the caller decides):
// a partly read header is passed on as text, a partly read raster as
// PPM_INCOMPLETE. the parser is then ready for a new stream.
void ppm_stream_end(ppm_stream &p, std::vector<ppm_event> &out);

// one image that bytes begin with, as a file or QEMU's screen holds it,
// read at once: PPM_FRAME, or PPM_INCOMPLETE when the bytes end inside
// the raster; what follows the raster is not the image's. false when the
// bytes do not begin with a header the stream would take
bool ppm_read_image(std::string_view bytes, ppm_event *image);

// the header of a P6 image of width x height with 8-bit channels, as
// vtcon writes one and QEMU's screendump does
std::string ppm_header(int width, int height);

// true while inside a frame's raster, with the progress in got and want
bool ppm_stream_in_raster(const ppm_stream &p, size_t *got = nullptr, size_t *want = nullptr);
