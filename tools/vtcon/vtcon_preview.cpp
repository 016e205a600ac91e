#include "tools/vtcon/vtcon_preview.h"

#include <algorithm>
#include <chafa.h>
#include <cstdint>

static const int DEFAULT_TERM_COLS = 80;

vtcon_preview_size vtcon_preview_fit(int width, int height, int term_cols, int term_rows)
{
	vtcon_preview_size s;
	if (width < 1 || height < 1)
		return s;
	int avail = term_cols > 0 ? term_cols : DEFAULT_TERM_COLS;
	s.cols = std::min({ width, avail, (int)VTCON_PREVIEW_MAX_COLS });
	s.pixel_rows = std::max(1, (height * s.cols + width / 2) / width);
	int max_pixel_rows = term_rows > 0 ? 2 * std::max(1, term_rows - 2) : s.pixel_rows;
	if (s.pixel_rows > max_pixel_rows) {
		s.cols = std::max(1, width * max_pixel_rows / height);
		s.pixel_rows = std::clamp((height * s.cols + width / 2) / width, 1, max_pixel_rows);
	}
	s.text_rows = (s.pixel_rows + 1) / 2;
	return s;
}

// graphics are laid out in cells of this many pixels, so that a frame is
// sent at its own size (the terminal places it whatever its cells are)
static const int CELL_W = 10, CELL_H = 20;

bool vtcon_preview_parse(const std::string &word, vtcon_preview_mode *mode)
{
	static const struct {
		const char *word;
		vtcon_preview_mode mode;
	} words[] = {
		{ "auto", VTCON_PREVIEW_AUTO },       { "kitty", VTCON_PREVIEW_KITTY },
		{ "iterm", VTCON_PREVIEW_ITERM },     { "sixel", VTCON_PREVIEW_SIXEL },
		{ "symbols", VTCON_PREVIEW_SYMBOLS }, { "none", VTCON_PREVIEW_NONE },
	};
	for (const auto &w : words)
		if (word == w.word) {
			*mode = w.mode;
			return true;
		}
	return false;
}

static std::string env(char **envp, const char *name)
{
	const char *v = g_environ_getenv(envp, name);
	return v ? v : "";
}

static vtcon_preview_mode choose_mode(char **envp, const vtcon_terminal_db &db)
{
	std::string term = env(envp, "TERM");
	// multiplexers pass no graphics on to the terminal they run in
	if (!env(envp, "TMUX").empty() || !env(envp, "STY").empty() || term.starts_with("screen") ||
	    term.starts_with("tmux"))
		return VTCON_PREVIEW_SYMBOLS;
	if (db.kitty || !env(envp, "KITTY_WINDOW_ID").empty() || !env(envp, "KONSOLE_VERSION").empty())
		return VTCON_PREVIEW_KITTY;
	if (db.iterm || env(envp, "TERM_PROGRAM") == "iTerm.app")
		return VTCON_PREVIEW_ITERM;
	if (db.sixel || !env(envp, "WT_SESSION").empty())
		return VTCON_PREVIEW_SIXEL;
	return VTCON_PREVIEW_SYMBOLS;
}

static int choose_colours(char **envp, const vtcon_terminal_db &db)
{
	std::string term = env(envp, "TERM"), colorterm = env(envp, "COLORTERM");
	if (term.empty() || term == "dumb" || g_environ_getenv(envp, "NO_COLOR"))
		return 0;
	if (colorterm == "truecolor" || colorterm == "24bit" || db.direct_colour)
		return 1 << 24;
	return term.find("256color") != std::string::npos ? 256 : 16;
}

vtcon_terminal_db vtcon_terminal_db_lookup(char **envp)
{
	ChafaTermInfo *ti = chafa_term_db_detect(chafa_term_db_get_default(), envp);
	vtcon_terminal_db db;
	db.kitty = chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
	db.iterm = chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
	db.sixel = chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_SIXELS);
	db.direct_colour = chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT);
	chafa_term_info_unref(ti);
	return db;
}

vtcon_terminal vtcon_terminal_choose(char **envp, const vtcon_terminal_db &db, vtcon_preview_mode asked)
{
	vtcon_terminal t;
	t.mode = asked == VTCON_PREVIEW_AUTO ? choose_mode(envp, db) : asked;
	t.colours = choose_colours(envp, db);
	return t;
}

vtcon_terminal vtcon_terminal_detect(char **envp, vtcon_preview_mode asked)
{
	return vtcon_terminal_choose(envp, vtcon_terminal_db_lookup(envp), asked);
}

static ChafaCanvasMode canvas_mode(int colours)
{
	return colours >= 1 << 24 ? CHAFA_CANVAS_MODE_TRUECOLOR
	       : colours >= 256   ? CHAFA_CANVAS_MODE_INDEXED_256
	       : colours >= 16    ? CHAFA_CANVAS_MODE_INDEXED_16
				  : CHAFA_CANVAS_MODE_FGBG;
}

static ChafaPixelMode pixel_mode(vtcon_preview_mode m)
{
	switch (m) {
	case VTCON_PREVIEW_KITTY: return CHAFA_PIXEL_MODE_KITTY;
	case VTCON_PREVIEW_ITERM: return CHAFA_PIXEL_MODE_ITERM2;
	case VTCON_PREVIEW_SIXEL: return CHAFA_PIXEL_MODE_SIXELS;
	default: return CHAFA_PIXEL_MODE_SYMBOLS;
	}
}

std::string vtcon_preview_render(const vtcon_image &img, const vtcon_terminal &t)
{
	if (t.mode == VTCON_PREVIEW_NONE || img.width < 1 || img.height < 1)
		return "";
	vtcon_image padded;
	ChafaSymbolMap *symbols = chafa_symbol_map_new();
	ChafaCanvasConfig *config = chafa_canvas_config_new();
	chafa_canvas_config_set_pixel_mode(config, pixel_mode(t.mode));
	if (t.mode == VTCON_PREVIEW_SYMBOLS) {
		// two pixels a cell, one above the other, or letters in plain text
		vtcon_preview_size s = vtcon_preview_fit(img.width, img.height, t.cols, t.rows);
		chafa_symbol_map_add_by_tags(symbols, t.colours ? CHAFA_SYMBOL_TAG_VHALF : CHAFA_SYMBOL_TAG_ASCII);
		chafa_canvas_config_set_geometry(config, s.cols, s.text_rows);
		chafa_canvas_config_set_canvas_mode(config, canvas_mode(t.colours));
	} else if (t.mode == VTCON_PREVIEW_SIXEL) {
		// sixels come in bands of six rows: one band of cells the image's
		// height, made whole with dark rows, so that it is not scaled
		int bands = (img.height + 5) / 6;
		chafa_canvas_config_set_cell_geometry(config, CELL_W, 6 * bands);
		chafa_canvas_config_set_geometry(config, (img.width + CELL_W - 1) / CELL_W, 1);
		padded = img;
		padded.height = 6 * bands;
		padded.rgb.resize((size_t)padded.width * padded.height * 3, 0);
	} else {
		chafa_canvas_config_set_cell_geometry(config, CELL_W, CELL_H);
		chafa_canvas_config_set_geometry(config, (img.width + CELL_W - 1) / CELL_W,
						 (img.height + CELL_H - 1) / CELL_H);
	}
	const vtcon_image &drawn = padded.rgb.empty() ? img : padded;
	chafa_canvas_config_set_symbol_map(config, symbols);
	chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
	ChafaCanvas *canvas = chafa_canvas_new(config);
	chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, drawn.rgb.data(), drawn.width, drawn.height,
				     drawn.width * 3);
	// chafa's fallback terminal knows every protocol: the mode decides
	GString *text = chafa_canvas_print(canvas, nullptr);
	std::string out(text->str, text->len);
	g_string_free(text, TRUE);
	chafa_canvas_unref(canvas);
	chafa_canvas_config_unref(config);
	chafa_symbol_map_unref(symbols);
	// lines end for a terminal in raw mode, and the prompt starts below
	std::string lines;
	for (char c : out) {
		if (c == '\n')
			lines += '\r';
		lines += c;
	}
	bool coloured_cells = t.mode == VTCON_PREVIEW_SYMBOLS && t.colours;
	return lines + (coloured_cells ? "\033[0m\r\n" : "\r\n");
}
