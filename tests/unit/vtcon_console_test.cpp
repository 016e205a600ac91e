// the console as the user sees it: text through, frames saved and noted in
// their place, numbering that never overwrites, broken frames reported;
// and the client's own keys
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/console.h"
#include "tests/common/files.h"
#include "tests/common/recorded_fault_line.h"
#include "tools/vtcon/vtcon_console.h"
#include "tools/vtcon/vtcon_frames.h"
#include "tools/vtcon/vtcon_keys.h"
#include "tools/vtcon/vtcon_preview.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

static const std::string TRIGGER(CONSOLE_FRAME_TRIGGER);
static const std::string HEADER(CONSOLE_FRAME_HEADER);
static const std::string PROMPT(CONSOLE_PROMPT);

// a raster holding every byte value, line feeds, escapes and NULs included
static std::string raster(int seed)
{
	std::string r(480000, 0);
	for (size_t i = 0; i < r.size(); i++)
		r[i] = (char)(i * 31 + i / 400 + seed);
	return r;
}

static std::string dump(const std::string &r)
{
	return TRIGGER + HEADER + r + "\n";
}

struct VtconConsole : testing::Test {
	temp_dir tmp{ "vtcon-console" };
	fs::path dir = tmp.path;

	vtcon_console console(const std::string &sub)
	{
		vtcon_console c;
		c.frames_dir = (dir / sub).string();
		return c;
	}
};

static std::string feed_in_chunks(vtcon_console &c, const std::string &stream, size_t chunk)
{
	std::string shown;
	for (size_t at = 0; at < stream.size(); at += chunk)
		shown += vtcon_console_feed(c, std::string_view(stream).substr(at, chunk));
	return shown;
}

TEST_F(VtconConsole, FrameIsSavedAndANoteTakesItsPlace)
{
	std::string r = raster(0);
	std::string before = "\r\nvantrope> gpu ppm\r\n";
	for (size_t chunk : { (size_t)1, (size_t)4093, (size_t)1 << 20 }) {
		std::string sub = "chunk" + std::to_string(chunk);
		vtcon_console c = console(sub);
		std::string shown = feed_in_chunks(c, before + dump(r) + PROMPT, chunk);
		std::string png = (dir / sub / "frame-0001.png").string();
		EXPECT_EQ(shown, before + TRIGGER + "vtcon: frame 400x400 saved as " + png + "\r\n" + PROMPT)
			<< "chunks of " << chunk;
		EXPECT_TRUE(vtcon_console_at_prompt(c));
		EXPECT_EQ(c.frames, 1);
		EXPECT_EQ(c.failed, 0);
		vtcon_image back;
		ASSERT_TRUE(vtcon_test_read_png(png, &back));
		EXPECT_EQ(std::string(back.rgb.begin(), back.rgb.end()), r);
	}
}

TEST_F(VtconConsole, NumbersContinueAfterFilesAlreadyThere)
{
	fs::create_directories(dir / "f");
	for (const char *name : { "frame-0007.png", "frame-0012.ppm", "frame-0099.txt", "frame-x.png", "other-0500.png" })
		std::ofstream(dir / "f" / name) << "keep";
	vtcon_console c = console("f");
	vtcon_console_feed(c, dump(raster(1)) + PROMPT + "gpu ppm\r\n" + dump(raster(2)) + PROMPT);
	EXPECT_EQ(c.frames, 2);
	vtcon_image a, b;
	ASSERT_TRUE(vtcon_test_read_png(dir / "f" / "frame-0013.png", &a));
	ASSERT_TRUE(vtcon_test_read_png(dir / "f" / "frame-0014.png", &b));
	EXPECT_EQ(std::string(a.rgb.begin(), a.rgb.end()), raster(1));
	EXPECT_EQ(std::string(b.rgb.begin(), b.rgb.end()), raster(2));
	EXPECT_EQ(read_file(dir / "f" / "frame-0007.png"), "keep");
	EXPECT_EQ(read_file(dir / "f" / "frame-0012.ppm"), "keep");
}

TEST_F(VtconConsole, KeptPpmIsTheStreamAsSentWithoutItsClosingLineFeed)
{
	vtcon_console c = console("p");
	c.keep_ppm = true;
	std::string shown = vtcon_console_feed(c, dump(raster(3)) + PROMPT);
	EXPECT_NE(shown.find("frame-0001.png and " + (dir / "p" / "frame-0001.ppm").string()), std::string::npos);
	EXPECT_EQ(read_file(dir / "p" / "frame-0001.ppm"), HEADER + raster(3));
}

// a frame from a file: the stream after the trigger line, kept with --ppm,
// saved as the one file asked for; the next frame is numbered again
TEST_F(VtconConsole, ImageFromAFileGoesToTheFileAskedFor)
{
	vtcon_console c = console("n");
	c.frame_file = (dir / "mine.png").string();
	std::string shown;
	ASSERT_TRUE(vtcon_console_image(c, HEADER + raster(4), &shown));
	EXPECT_EQ(shown, "vtcon: frame 400x400 saved as " + (dir / "mine.png").string() + "\r\n");
	vtcon_image back;
	ASSERT_TRUE(vtcon_test_read_png(dir / "mine.png", &back));
	EXPECT_EQ(std::string(back.rgb.begin(), back.rgb.end()), raster(4));
	vtcon_console_feed(c, dump(raster(5)));
	EXPECT_TRUE(fs::exists(dir / "n" / "frame-0001.png"));
	EXPECT_EQ(c.frames, 2);
}

// attached in the middle of a dump or of a command's text: the wait ends
// at the answer to vtcon's line end; a frame's raster before it is
// skipped, not shown, whatever the chunks, and text alone is shown
TEST_F(VtconConsole, AttachedLineShowsNothingButTextBeforeTheAnswer)
{
	const std::string answer = "\r\n" + PROMPT;
	const std::string frame_end = raster(6).substr(1000) + "\n" + PROMPT;   // began unseen
	const std::string text_end = "polled.\r\n" + PROMPT;
	struct attach_case {
		std::string before;
		std::string shown;
	};
	const attach_case cases[] = {
		{ frame_end,
		  "vtcon: skipped " + std::to_string(frame_end.size()) + " bytes of a frame in progress\r\n" + PROMPT },
		{ text_end, text_end + answer },
		{ "", answer },
	};
	for (const attach_case &k : cases)
		for (size_t chunk : { (size_t)1, (size_t)4096, (size_t)1 << 20 }) {
			std::string sub = "a" + std::to_string(k.before.size()) + "-" + std::to_string(chunk);
			vtcon_console c = console(sub);
			c.await_prompt = true;
			std::string after = "gpu ppm\r\n" + dump(raster(7)) + PROMPT;
			std::string shown = feed_in_chunks(c, k.before + answer + after, chunk);
			std::string png = (dir / sub / "frame-0001.png").string();
			EXPECT_EQ(shown.substr(0, k.shown.size()), k.shown)
				<< k.before.size() << " bytes before, chunks of " << chunk;
			EXPECT_EQ(shown.substr(k.shown.size()),
				  "gpu ppm\r\n" + TRIGGER + "vtcon: frame 400x400 saved as " + png + "\r\n" + PROMPT)
				<< k.before.size() << " bytes before, chunks of " << chunk;
			EXPECT_EQ(c.frames, 1);
		}
}

// a Pi's fault line, as one came: kept by the console, whose text it
// stays, whatever the chunks and wherever it comes: after the prompt,
// while vtcon waits for its first, or inside a frame's raster it broke off
TEST_F(VtconConsole, FaultLineIsKeptWhereverItComes)
{
	const std::string &line = RECORDED_FAULT_LINE;
	struct fault_case {
		const char *where;
		std::string before;
		bool await_prompt;
		bool shown_as_text;
	};
	const fault_case cases[] = {
		{ "after the prompt", PROMPT, false, true },
		{ "before the first prompt", "polled.", true, false },
		{ "inside a frame", TRIGGER + HEADER + raster(8).substr(0, 5000), false, false },
	};
	for (const fault_case &k : cases)
		for (size_t chunk : { (size_t)1, (size_t)7, (size_t)1 << 20 }) {
			SCOPED_TRACE(std::string(k.where) + ", chunks of " + std::to_string(chunk));
			vtcon_console c = console("f");
			c.await_prompt = k.await_prompt;
			std::string shown = feed_in_chunks(c, k.before + line, chunk);
			ASSERT_TRUE(c.fault);
			EXPECT_EQ(c.fault->exception.esr, 0x96000050u);
			EXPECT_EQ(c.fault->registers.lr, 0x841b8u);
			if (k.shown_as_text)
				EXPECT_EQ(shown, k.before + line);
		}
	vtcon_console c = console("n");
	vtcon_console_feed(c, PROMPT + line.substr(0, line.size() - 1));
	EXPECT_FALSE(c.fault) << "the line is not whole yet";
}

TEST_F(VtconConsole, BrokenFrameIsReportedAndNothingSaved)
{
	vtcon_console c = console("b");
	std::string shown = vtcon_console_feed(c, TRIGGER + HEADER + raster(4).substr(0, 1234));
	EXPECT_EQ(shown, TRIGGER);
	EXPECT_EQ(vtcon_console_end(c), "vtcon: frame incomplete: 1234 of 480000 bytes\r\n");
	EXPECT_EQ(c.failed, 1);
	EXPECT_EQ(c.frames, 0);
	EXPECT_FALSE(fs::exists(dir / "b" / "frame-0001.png"));
	// what comes after is text again
	EXPECT_EQ(vtcon_console_feed(c, PROMPT), PROMPT);
	EXPECT_TRUE(vtcon_console_at_prompt(c));
}

TEST_F(VtconConsole, HeaderThatIsNotP6PassesAsText)
{
	vtcon_console c = console("t");
	std::string text = TRIGGER + "P5\r\n4 4\n255\nnot a frame\r\n" + PROMPT;
	EXPECT_EQ(vtcon_console_feed(c, text), text);
	EXPECT_EQ(c.frames, 0);
	EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST_F(VtconConsole, FrameThatCannotBeSavedIsCountedAsFailed)
{
	std::ofstream(dir / "plain-file") << "x";
	vtcon_console c = console("plain-file");
	std::string shown = vtcon_console_feed(c, dump(raster(5)) + PROMPT);
	EXPECT_NE(shown.find("vtcon: frame not saved: "), std::string::npos) << shown;
	EXPECT_EQ(c.failed, 1);
	EXPECT_EQ(c.frames, 0);
}

TEST_F(VtconConsole, PreviewFollowsTheNote)
{
	vtcon_console c = console("v");
	c.terminal = vtcon_terminal{ VTCON_PREVIEW_SYMBOLS, 1 << 24 };
	std::string shown = vtcon_console_feed(c, dump(raster(6)) + PROMPT);
	std::string note = "saved as " + (dir / "v" / "frame-0001.png").string() + "\r\n";
	size_t after_note = shown.find(note) + note.size();
	ASSERT_NE(shown.find(note), std::string::npos);
	vtcon_image img;
	ASSERT_TRUE(vtcon_test_read_png(dir / "v" / "frame-0001.png", &img));
	std::string preview = vtcon_preview_render(img, c.terminal);
	EXPECT_EQ(shown.substr(after_note), preview + PROMPT);
}

TEST_F(VtconConsole, CollectedFramesGoToMemoryOnly)
{
	std::vector<vtcon_image> frames;
	vtcon_console c = console("c");
	c.collect = &frames;
	EXPECT_EQ(vtcon_console_feed(c, dump(raster(7)) + PROMPT), TRIGGER + PROMPT);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(std::string(frames[0].rgb.begin(), frames[0].rgb.end()), raster(7));
	EXPECT_FALSE(fs::exists(dir / "c"));
}

// what is drawn again after vtcon's own text: the kernel's last line, the
// prompt with what its editor echoed (erasures too), however the text came
// in; after a frame, the prompt that followed its note; an attached line's
// prompt once it answers
TEST_F(VtconConsole, RedrawIsTheKernelsLastLine)
{
	const struct {
		std::string stream;
		std::string line;
		bool attached;
	} cases[] = {
		{ "about\r\nNESK\r\n" + PROMPT, PROMPT, false },
		{ "help\r\n" + PROMPT + "gpu cu", PROMPT + "gpu cu", false },
		{ PROMPT + "gpu cx\b \bube", PROMPT + "gpu cx\b \bube", false },
		{ PROMPT + "gpu ppm\r\n" + dump(raster(3)) + PROMPT + "ab", PROMPT + "ab", false },
		{ "half a frame\x80\r\n" + PROMPT + "\r\n" + PROMPT, PROMPT, true },
		{ std::string(5000, 'x'), std::string(1024, 'x'), false },
	};
	for (const auto &k : cases)
		for (size_t chunk : { (size_t)1, (size_t)7, k.stream.size() }) {
			vtcon_console c = console("r");
			c.await_prompt = k.attached;
			feed_in_chunks(c, k.stream, chunk);
			EXPECT_EQ(vtcon_console_redraw(c), "\r" + k.line) << k.stream.substr(0, 40) << " in " << chunk;
		}
}

TEST(VtconFrameImage, SamplesAreScaledTo8Bits)
{
	struct scale_case {
		int maxval;
		std::string raw;   // one pixel
		std::vector<uint8_t> rgb;
	};
	const scale_case cases[] = {
		{ 255, std::string("\x00\x80\xff", 3), { 0, 128, 255 } },
		{ 15, std::string("\x00\x07\x0f", 3), { 0, 119, 255 } },
		{ 65535, std::string("\x00\x00\x80\x00\xff\xff", 6), { 0, 128, 255 } },
	};
	for (const scale_case &c : cases) {
		ppm_event f;
		f.kind = PPM_FRAME;
		f.width = f.height = 1;
		f.maxval = c.maxval;
		f.bytes = c.raw;
		EXPECT_EQ(vtcon_frame_image(f).rgb, c.rgb) << "maxval " << c.maxval;
	}
}

TEST(VtconKeys, CtrlAIsTheClientsOwnPrefix)
{
	struct key_case {
		std::string typed;
		std::string to_line;
		vtcon_key_action last;
	};
	const key_case cases[] = {
		{ "help\r", "help\r", VTCON_KEY_NONE },
		{ "\x01x", "", VTCON_KEY_QUIT },
		{ "ab\x01X", "ab", VTCON_KEY_QUIT },
		{ "\x01h", "", VTCON_KEY_HELP },
		{ "\x01\x01", "\x01", VTCON_KEY_NONE },
		{ "\x01\x01x", "\x01x", VTCON_KEY_NONE },   // the doubled Ctrl-A is spent
		{ "\x01q", "", VTCON_KEY_UNKNOWN },         // an unknown key after Ctrl-A is answered, not sent
		{ "\x03\x1a\x7f", "\x03\x1a\x7f", VTCON_KEY_NONE },   // Ctrl-C, Ctrl-Z, DEL go to the kernel
	};
	for (const key_case &c : cases) {
		vtcon_keys k;
		std::string to_line;
		vtcon_key_action last = VTCON_KEY_NONE;
		for (char ch : c.typed)
			last = vtcon_keys_feed(k, ch, &to_line);
		EXPECT_EQ(to_line, c.to_line) << testing::PrintToString(c.typed);
		EXPECT_EQ(last, c.last) << testing::PrintToString(c.typed);
	}
}
