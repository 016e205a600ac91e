// the PPM stream parser on hand-made console streams, fed in every way a
// serial line may cut them
#include <gtest/gtest.h>

#include "host/console.h"
#include "host/ppm_stream.h"

static const std::string TRIGGER(CONSOLE_FRAME_TRIGGER);
static const std::string PROMPT(CONSOLE_PROMPT);

// what a reader of the events sees: text runs merged across calls, frames
// as their kind, size and raster
struct seen {
	ppm_event_kind kind;
	std::string bytes;
	int width = 0, height = 0, maxval = 0;
	size_t want = 0;
	bool operator==(const seen &) const = default;
};

static void PrintTo(const seen &s, std::ostream *os)
{
	*os << "{kind " << s.kind << ", " << s.width << "x" << s.height << "/" << s.maxval << ", " << s.bytes.size()
	    << " of " << s.want << ", " << testing::PrintToString(s.bytes.substr(0, 80)) << "}";
}

static std::vector<seen> collect(const std::vector<ppm_event> &events)
{
	std::vector<seen> out;
	for (const ppm_event &e : events) {
		if (e.kind == PPM_TEXT && !out.empty() && out.back().kind == PPM_TEXT) {
			out.back().bytes += e.bytes;
			continue;
		}
		out.push_back({ e.kind, e.bytes, e.width, e.height, e.maxval, e.want });
	}
	return out;
}

static seen text(const std::string &s)
{
	return { PPM_TEXT, s };
}

static seen frame(int w, int h, const std::string &raster)
{
	return { PPM_FRAME, raster, w, h, 255, raster.size() };
}

// every byte value, and runs that look like line ends and the trigger
static std::string awkward_raster(size_t n)
{
	std::string r;
	for (size_t i = 0; r.size() < n; i++)
		r += (i % 7 == 3) ? TRIGGER + "P6\n1 1 255\n" : std::string(1, (char)(i * 37));
	return r.substr(0, n);
}

// a frame as the kernel sends it: the header of the frame export, the
// raster, the closing line feed
static std::string kernel_frame(int w, int h, const std::string &raster)
{
	return TRIGGER + "P6\r\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + raster + "\n";
}

static std::vector<seen> feed_in_chunks(const std::string &stream, const std::vector<size_t> &cuts)
{
	ppm_stream p;
	std::vector<ppm_event> events;
	size_t at = 0;
	for (size_t cut : cuts) {
		ppm_stream_feed(p, std::string_view(stream).substr(at, cut - at), events);
		at = cut;
	}
	ppm_stream_feed(p, std::string_view(stream).substr(at), events);
	ppm_stream_end(p, events);
	return collect(events);
}

static std::vector<seen> feed_whole(const std::string &stream)
{
	return feed_in_chunks(stream, {});
}

// one stream each, and the events it makes: fed whole, in two reads at
// every cut, and a byte at a time, the events are the same
TEST(PpmStream, StreamsWholeAtEveryCutAndByteByByte)
{
	struct stream_case {
		std::string what, stream;
		std::vector<seen> want;
	};
	// text alone: the stream passes through as it is
	auto as_text = [](const std::string &what, const std::string &stream) {
		return stream_case{ what, stream, { text(stream) } };
	};
	const std::string r45 = awkward_raster(5 * 3 * 3), r18 = awkward_raster(3 * 2 * 3),
			  r12 = awkward_raster(1 * 2 * 6), r6 = awkward_raster(2 * 1 * 3), r3 = awkward_raster(3),
			  r1000 = awkward_raster(1000), newlines = std::string(1 * 3 * 3, '\n');
	const std::vector<stream_case> cases = {
		{ "a frame with text around",
		  "\r\n" + kernel_frame(5, 3, r45) + PROMPT,
		  { text("\r\n" + TRIGGER), frame(5, 3, r45), text(PROMPT) } },
		{ "unusual white space and comments in the header",
		  TRIGGER + "P6 \t\r\n# made by hand\n  3\f\v# two rows\r\r2\n\n 255\t" + r18 + "\n" + PROMPT,
		  { text(TRIGGER), frame(3, 2, r18), text(PROMPT) } },
		{ "16-bit samples take two bytes",
		  TRIGGER + "P6 1 2 65535\n" + r12 + "\n",
		  { text(TRIGGER), { PPM_FRAME, r12, 1, 2, 65535, 12 } } },
		{ "two frames in a row with text around",
		  "vantrope> gpu ppm\r\n" + kernel_frame(2, 1, r6) + kernel_frame(1, 3, newlines) + PROMPT + "help",
		  { text("vantrope> gpu ppm\r\n" + TRIGGER), frame(2, 1, r6), text(TRIGGER), frame(1, 3, newlines),
		    text(PROMPT + "help") } },
		{ "a byte after the raster that is no line feed is text",
		  TRIGGER + "P6 1 1 255\n" + r3 + PROMPT,
		  { text(TRIGGER), frame(1, 1, r3), text(PROMPT) } },
		{ "the trigger twice, then a frame",
		  TRIGGER + kernel_frame(1, 1, r3),
		  { text(TRIGGER + TRIGGER), frame(1, 1, r3) } },
		{ "a partial trigger, then a line feed starts a fresh line",
		  "gpu: dump\n" + kernel_frame(1, 1, r3),
		  { text("gpu: dump\n" + TRIGGER), frame(1, 1, r3) } },
		{ "a raster cut short by the end",
		  TRIGGER + std::string(CONSOLE_FRAME_HEADER) + r1000,
		  { text(TRIGGER), { PPM_INCOMPLETE, r1000, 400, 400, 255, 480000 } } },
		as_text("a header cut short by the end", TRIGGER + "P6\r\n400 4"),
		// the trigger must be a line of its own: echoed input is not
		as_text("the trigger inside a line", PROMPT + TRIGGER + "P6 1 1 255\nabc\n"),
		as_text("an overlong header", TRIGGER + "P6 #" + std::string(600, 'c') + "\n1 1 255\nabc"),
		// each of these follows the trigger line and is no P6 header
		as_text("another netpbm kind", TRIGGER + "P5\n2 2 255\nabcd\n" + PROMPT),
		as_text("P3", TRIGGER + "P3\n1 1 255\n1 2 3\n" + PROMPT),
		as_text("case matters", TRIGGER + "p6 1 1 255\nabc" + PROMPT),
		as_text("no white space after the magic number", TRIGGER + "P61 1 255\nabc" + PROMPT),
		as_text("no pixels", TRIGGER + "P6 0 1 255\n" + PROMPT),
		as_text("maxval 0", TRIGGER + "P6 1 1 0\nabc" + PROMPT),
		as_text("maxval over 65535", TRIGGER + "P6 1 1 65536\nabc" + PROMPT),
		as_text("no white space after maxval", TRIGGER + "P6 1 1 255x" + PROMPT),
		as_text("too many digits", TRIGGER + "P6 123456 1 255\n" + PROMPT),
		as_text("a negative width", TRIGGER + "P6 -1 1 255\n" + PROMPT),
		as_text("a comment right after maxval", TRIGGER + "P6 1 1 255#c\nabc" + PROMPT),
		as_text("an error line", TRIGGER + "unknown: gpu:\r\n" + PROMPT),
		as_text("an empty line", TRIGGER + "\r\n" + PROMPT),
	};
	for (const stream_case &k : cases) {
		SCOPED_TRACE(k.what);
		EXPECT_EQ(feed_whole(k.stream), k.want);
		for (size_t cut = 0; cut <= k.stream.size(); cut++)
			ASSERT_EQ(feed_in_chunks(k.stream, { cut }), k.want) << "cut at " << cut;
		std::vector<size_t> every;
		for (size_t i = 1; i < k.stream.size(); i++)
			every.push_back(i);
		EXPECT_EQ(feed_in_chunks(k.stream, every), k.want) << "byte by byte";
	}
}

TEST(PpmStream, FrameSplitAroundTriggerAndHeaderInThreeReads)
{
	const std::string raster = awkward_raster(2 * 2 * 3);
	const std::string stream = "x\r\n" + kernel_frame(2, 2, raster) + PROMPT;
	const std::vector<seen> want = { text("x\r\n" + TRIGGER), frame(2, 2, raster), text(PROMPT) };
	const size_t header_end = 3 + TRIGGER.size() + 12;
	for (size_t a = 1; a < header_end; a++)
		for (size_t b = a; b <= header_end + 2; b++)
			ASSERT_EQ(feed_in_chunks(stream, { a, b }), want) << "cuts at " << a << ", " << b;
}

TEST(PpmStream, KernelSizedFrameByteByByte)
{
	const std::string raster = awkward_raster(400 * 400 * 3);
	const std::string stream = kernel_frame(400, 400, raster) + PROMPT;
	std::vector<size_t> cuts;
	for (size_t i = 1; i < stream.size(); i++)
		cuts.push_back(i);
	EXPECT_EQ(feed_in_chunks(stream, cuts),
		  (std::vector<seen>{ text(TRIGGER), frame(400, 400, raster), text(PROMPT) }));
}

TEST(PpmStream, FrameEventKeepsTheExactHeaderBytes)
{
	ppm_stream p;
	std::vector<ppm_event> events;
	ppm_stream_feed(p, kernel_frame(400, 400, std::string(480000, '\0')), events);
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[1].kind, PPM_FRAME);
	EXPECT_EQ(events[1].header, std::string(CONSOLE_FRAME_HEADER));
	EXPECT_EQ(events[1].maxval, 255);
}

TEST(PpmStream, TruncatedFrameIsReportedWithItsProgress)
{
	const std::string raster = awkward_raster(1000);
	ppm_stream p;
	std::vector<ppm_event> events;
	ppm_stream_feed(p, TRIGGER + std::string(CONSOLE_FRAME_HEADER) + raster, events);
	size_t got = 0, want = 0;
	ASSERT_TRUE(ppm_stream_in_raster(p, &got, &want));
	EXPECT_EQ(got, 1000u);
	EXPECT_EQ(want, 480000u);

	ppm_stream_end(p, events);
	EXPECT_FALSE(ppm_stream_in_raster(p));
}

TEST(PpmStream, ParserIsReadyForNewInputAfterTheEnd)
{
	ppm_stream p;
	std::vector<ppm_event> events;
	ppm_stream_feed(p, TRIGGER + "P6 2 2 255\nabc", events);
	ppm_stream_end(p, events);
	events.clear();
	ppm_stream_feed(p, "hello\r\n", events);
	EXPECT_EQ(collect(events), (std::vector<seen>{ text("hello\r\n") }));
}

TEST(PpmStream, TextOfOneCallIsOneEventAndNeverMergesIntoEarlierCalls)
{
	ppm_stream p;
	std::vector<ppm_event> events;
	ppm_stream_feed(p, "abc", events);
	ppm_stream_feed(p, "def", events);
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].bytes, "abc");
	EXPECT_EQ(events[1].bytes, "def");
}

// one image read at once, as from a file: the image's own bytes, a raster
// cut short told as such, and bytes that begin with no image refused
TEST(PpmStream, OneImageReadAtOnce)
{
	const std::string header = "P6\n# made by hand\n3 2\n255\n";
	const std::string raster = awkward_raster(18);
	struct read_case {
		const char *what;
		std::string bytes;
		bool ok;
		ppm_event_kind kind = PPM_FRAME;
		std::string raster = "";
	};
	const read_case cases[] = {
		{ "whole", header + raster, true, PPM_FRAME, raster },
		{ "more after it", header + raster + "\n" + TRIGGER + "P6 1 1 255\nabc", true, PPM_FRAME, raster },
		{ "cut short", header + raster.substr(0, 7), true, PPM_INCOMPLETE, raster.substr(0, 7) },
		{ "no raster", header, true, PPM_INCOMPLETE, "" },
		{ "another format", "P5\n3 2\n255\n" + raster, false },
		{ "the trigger line first", TRIGGER + header + raster, false },
		{ "a header cut short", "P6\n3 2", false },
		{ "nothing", "", false },
		{ "maxval 0", "P6 3 2 0\n" + raster, false },
		{ "a raster past the largest", "P6 65535 65535 65535\n", false },
	};
	for (const read_case &c : cases) {
		ppm_event e;
		ASSERT_EQ(ppm_read_image(c.bytes, &e), c.ok) << c.what;
		if (!c.ok)
			continue;
		EXPECT_EQ(e.kind, c.kind) << c.what;
		EXPECT_EQ(e.header, header) << c.what;
		EXPECT_EQ(e.bytes, c.raster) << c.what;
		EXPECT_EQ((std::vector<int>{ e.width, e.height, e.maxval }), (std::vector<int>{ 3, 2, 255 })) << c.what;
		EXPECT_EQ(e.want, raster.size()) << c.what;
	}
}
