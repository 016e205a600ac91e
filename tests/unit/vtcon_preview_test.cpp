// the preview: which kind each terminal gets, its size in symbol cells,
// and what each kind draws, read back by decoders of its own
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/common/files.h"
#include "tools/vtcon/vtcon_preview.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

static vtcon_image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
	vtcon_image img{ w, h, {} };
	for (int i = 0; i < w * h; i++)
		img.rgb.insert(img.rgb.end(), { r, g, b });
	return img;
}

static void paint(vtcon_image &img, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
	for (int y = y0; y < y0 + h; y++)
		for (int x = x0; x < x0 + w; x++) {
			uint8_t *p = &img.rgb[((size_t)y * img.width + x) * 3];
			p[0] = r, p[1] = g, p[2] = b;
		}
}

static size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
		n++;
	return n;
}

TEST(VtconPreview, FitsTheTerminal)
{
	struct fit_case {
		int width, height, term_cols, term_rows;
		int cols, pixel_rows, text_rows;
	};
	const fit_case cases[] = {
		{ 400, 400, 120, 50, 64, 64, 32 },   // wide terminal: the small size
		{ 400, 400, 40, 50, 40, 40, 20 },    // narrow: the terminal's width
		{ 400, 400, 0, 0, 64, 64, 32 },      // size unknown
		{ 400, 400, 120, 10, 16, 16, 8 },    // short: two lines stay free
		{ 400, 200, 30, 50, 30, 15, 8 },     // odd pixel rows: the last half empty
		{ 10, 10, 120, 50, 10, 10, 5 },      // never wider than the image
		{ 400, 400, 1, 1, 1, 1, 1 },         // a terminal barely there
	};
	for (const fit_case &c : cases) {
		vtcon_preview_size s = vtcon_preview_fit(c.width, c.height, c.term_cols, c.term_rows);
		EXPECT_EQ(s.cols, c.cols) << c.width << "x" << c.height << " on " << c.term_cols << "x" << c.term_rows;
		EXPECT_EQ(s.pixel_rows, c.pixel_rows)
			<< c.width << "x" << c.height << " on " << c.term_cols << "x" << c.term_rows;
		EXPECT_EQ(s.text_rows, c.text_rows)
			<< c.width << "x" << c.height << " on " << c.term_cols << "x" << c.term_rows;
	}
}

// a frame like a rendered cube: a dark ground and a few dozen colours
static vtcon_image cube_like()
{
	vtcon_image img = solid(400, 400, 8, 6, 10);
	for (int i = 0; i < 36; i++)
		paint(img, 40 + (i % 6) * 50, 40 + (i / 6) * 50, 50, 50, (uint8_t)(40 + 6 * i), (uint8_t)(255 - 7 * i),
		      (uint8_t)(i * i % 256));
	return img;
}

TEST(VtconPreview, WordsNameTheModes)
{
	const struct {
		const char *word;
		vtcon_preview_mode mode;
	} cases[] = { { "auto", VTCON_PREVIEW_AUTO },       { "kitty", VTCON_PREVIEW_KITTY },
		      { "iterm", VTCON_PREVIEW_ITERM },     { "sixel", VTCON_PREVIEW_SIXEL },
		      { "symbols", VTCON_PREVIEW_SYMBOLS }, { "none", VTCON_PREVIEW_NONE } };
	for (const auto &k : cases) {
		vtcon_preview_mode m = VTCON_PREVIEW_NONE;
		EXPECT_TRUE(vtcon_preview_parse(k.word, &m)) << k.word;
		EXPECT_EQ(m, k.mode) << k.word;
	}
	vtcon_preview_mode m;
	EXPECT_FALSE(vtcon_preview_parse("png", &m));
	EXPECT_FALSE(vtcon_preview_parse("", &m));
}

// an environment as main's envp sees it
struct test_env {
	std::vector<std::string> vars;
	std::vector<char *> envp;
	explicit test_env(const std::vector<std::string> &v) : vars(v)
	{
		for (std::string &e : vars)
			envp.push_back(e.data());
		envp.push_back(nullptr);
	}
};

TEST(VtconPreview, TheRuleWeighsTheDatabaseAndTheEnvironment)
{
	const vtcon_terminal_db none, kitty{ true }, sixel{ false, false, true }, direct{ false, false, false, true },
		kitty_direct{ true, false, false, true };
	const struct {
		std::vector<std::string> env;
		vtcon_terminal_db db;
		vtcon_preview_mode asked, mode;
		int colours;
	} cases[] = {
		{ { "TERM=xterm-kitty" }, kitty_direct, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_KITTY, 1 << 24 },
		{ { "TERM=foot" }, sixel, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SIXEL, 16 },
		{ { "TERM=xterm-256color" }, direct, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 1 << 24 },
		{ { "TERM=xterm-256color" }, none, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 256 },
		{ { "TERM=xterm", "COLORTERM=24bit" }, none, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 1 << 24 },
		{ { "TERM=xterm", "TERM_PROGRAM=iTerm.app" }, none, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_ITERM, 16 },
		{ { "TERM=xterm-256color", "NO_COLOR=1" }, direct, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 0 },
		// inside tmux the colours are what the database says of tmux, the
		// graphics the multiplexer's to hold back
		{ { "TERM=tmux-256color", "TMUX=/tmp/t,1,0" }, direct, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 1 << 24 },
		{ { "TERM=tmux-256color", "TMUX=/tmp/t,1,0" }, none, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 256 },
		{ { "TERM=xterm-kitty", "TMUX=/tmp/t,1,0" }, kitty, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 16 },
		{ { "TERM=screen" }, sixel, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 16 },
		{ { "TERM=tmux-256color", "TMUX=/tmp/t,1,0" }, none, VTCON_PREVIEW_SIXEL, VTCON_PREVIEW_SIXEL, 256 },
	};
	for (const auto &k : cases) {
		test_env env(k.env);
		vtcon_terminal t = vtcon_terminal_choose(env.envp.data(), k.db, k.asked);
		std::string shown = testing::PrintToString(k.env);
		EXPECT_EQ(t.mode, k.mode) << shown;
		EXPECT_EQ(t.colours, k.colours) << shown;
	}
}

// the same through chafa's own database: the cases every chafa release
// agrees on, and inside tmux whichever colours this one gives it
TEST(VtconPreview, TheEnvironmentTellsTheTerminal)
{
	const int AS_THE_DATABASE_SAYS = -1;   // direct colour if it gives it, else 256
	const struct {
		std::vector<std::string> env;
		vtcon_preview_mode asked, mode;
		int colours;
	} cases[] = {
		{ { "TERM=xterm-kitty" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_KITTY, 1 << 24 },
		{ { "TERM=xterm-256color", "KITTY_WINDOW_ID=1" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_KITTY, 1 << 24 },
		{ { "TERM=xterm-256color", "KONSOLE_VERSION=230800" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_KITTY, 1 << 24 },
		{ { "TERM=xterm-256color", "TERM_PROGRAM=iTerm.app" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_ITERM, 1 << 24 },
		{ { "TERM=xterm-256color", "TERM_PROGRAM=WezTerm" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SIXEL, 1 << 24 },
		{ { "TERM=foot" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SIXEL, 16 },
		{ { "TERM=xterm-256color", "WT_SESSION=1" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SIXEL, 1 << 24 },
		{ { "TERM=xterm-256color" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 1 << 24 },
		{ { "TERM=xterm" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 16 },
		{ { "TERM=xterm", "COLORTERM=truecolor" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 1 << 24 },
		{ { "TERM=dumb" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 0 },
		{ {}, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 0 },
		{ { "TERM=xterm-256color", "NO_COLOR=1" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 0 },
		// a multiplexer passes no graphics on, unless told
		{ { "TERM=tmux-256color", "TMUX=/tmp/t,1,0", "KITTY_WINDOW_ID=1" },
		  VTCON_PREVIEW_AUTO,
		  VTCON_PREVIEW_SYMBOLS,
		  AS_THE_DATABASE_SAYS },
		{ { "TERM=screen", "STY=1.pts" }, VTCON_PREVIEW_AUTO, VTCON_PREVIEW_SYMBOLS, 16 },
		{ { "TERM=tmux-256color", "TMUX=/tmp/t,1,0" },
		  VTCON_PREVIEW_SIXEL,
		  VTCON_PREVIEW_SIXEL,
		  AS_THE_DATABASE_SAYS },
	};
	for (const auto &k : cases) {
		test_env env(k.env);
		vtcon_terminal t = vtcon_terminal_detect(env.envp.data(), k.asked);
		int colours = k.colours;
		if (colours == AS_THE_DATABASE_SAYS)
			colours = vtcon_terminal_db_lookup(env.envp.data()).direct_colour ? 1 << 24 : 256;
		std::string shown = testing::PrintToString(k.env);
		EXPECT_EQ(t.mode, k.mode) << shown;
		EXPECT_EQ(t.colours, colours) << shown;
	}
}

// the frame at its own size, as exactly as sixel colours (whole per cent)
// allow, read back by libsixel
TEST(VtconPreview, SixelsAreTheFrameItself)
{
	temp_dir tmp("vt-sixel");
	const fs::path &dir = tmp.path;
	vtcon_image img = cube_like();
	std::ofstream(dir / "p.six", std::ios::binary) << vtcon_preview_render(img, { VTCON_PREVIEW_SIXEL, 256 });
	std::string cmd = "sixel2png -i " + (dir / "p.six").string() + " -o " + (dir / "p.png").string();
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	vtcon_image back;
	ASSERT_TRUE(vtcon_test_read_png((dir / "p.png").string(), &back));
	EXPECT_EQ(back.width, 400);
	ASSERT_GE(back.height, 400);
	int worst = 0;
	for (size_t i = 0; i < img.rgb.size(); i++)
		worst = std::max(worst, std::abs((int)back.rgb[i] - (int)img.rgb[i]));
	EXPECT_LE(worst, 2);
}

static int base64_value(char c)
{
	const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	size_t at = digits.find(c);
	return at == std::string::npos ? -1 : (int)at;
}

static std::string base64_decode(const std::string &text)
{
	std::string out;
	int acc = 0, n = 0;
	for (char c : text) {
		int v = base64_value(c);
		if (v < 0)
			break;   // the padding
		acc = (acc << 6 | v) & 0xFFFFFF;
		if ((n += 6) >= 8) {
			n -= 8;
			out += (char)(acc >> n & 0xFF);
		}
	}
	return out;
}

// the payloads of a kitty graphics transmission, each chunk decoded on its
// own, joined; the first chunk's keys in *keys
static std::string kitty_payload(const std::string &s, std::string *keys)
{
	std::string out;
	for (size_t at = s.find("\033_G"); at != std::string::npos; at = s.find("\033_G", at + 1)) {
		size_t end = s.find("\033\\", at);
		std::string body = s.substr(at + 3, end - at - 3);
		size_t semi = body.find(';');
		if (keys->empty())
			*keys = body.substr(0, semi);
		if (semi != std::string::npos)
			out += base64_decode(body.substr(semi + 1));
	}
	return out;
}

TEST(VtconPreview, KittyImagesCarryTheFrameItself)
{
	vtcon_image img = cube_like();
	std::string keys;
	std::string rgba = kitty_payload(vtcon_preview_render(img, { VTCON_PREVIEW_KITTY, 1 << 24 }), &keys);
	EXPECT_NE(keys.find("s=400,v=400"), std::string::npos) << keys;
	ASSERT_NE(keys.find("f=32"), std::string::npos) << keys;
	ASSERT_EQ(rgba.size(), 400u * 400 * 4);
	for (size_t p = 0; p < 400 * 400; p++)
		for (int ch = 0; ch < 3; ch++)
			ASSERT_EQ((uint8_t)rgba[4 * p + ch], img.rgb[3 * p + ch]) << "pixel " << p;
}

// symbol cells: the frame's colours in 24-bit escapes; without colour,
// letters and nothing else
TEST(VtconPreview, SymbolCellsInColourOrPlainText)
{
	vtcon_image img = cube_like();
	std::string coloured = vtcon_preview_render(img, { VTCON_PREVIEW_SYMBOLS, 1 << 24, 120, 50 });
	EXPECT_NE(coloured.find(";2;40;255;0m"), std::string::npos) << "the first block's colour is missing";
	EXPECT_EQ(count(coloured, "\r\n"), 32u);

	std::string plain = vtcon_preview_render(img, { VTCON_PREVIEW_SYMBOLS, 0, 120, 50 });
	EXPECT_EQ(plain.find('\033'), std::string::npos);
	for (char c : plain)
		ASSERT_TRUE((c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n') << (int)c;
	EXPECT_NE(plain.find_first_not_of(" \r\n"), std::string::npos) << "nothing drawn";
	EXPECT_EQ(vtcon_preview_render(img, { VTCON_PREVIEW_NONE }), "");
}
