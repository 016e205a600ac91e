// a frame drawn on the terminal, by chafa: the image itself where the
// terminal speaks a graphics protocol (kitty, iTerm2, sixels), symbol
// cells in colour elsewhere, plain text where it shows no colour
#pragma once
#include <string>

#include "tools/vtcon/vtcon_image.h"

enum vtcon_preview_mode {
	VTCON_PREVIEW_AUTO,      // as the environment tells
	VTCON_PREVIEW_KITTY,
	VTCON_PREVIEW_ITERM,
	VTCON_PREVIEW_SIXEL,
	VTCON_PREVIEW_SYMBOLS,
	VTCON_PREVIEW_NONE,
};

// "auto", "kitty", "iterm", "sixel", "symbols" or "none"; false for another word
bool vtcon_preview_parse(const std::string &word, vtcon_preview_mode *mode);

// symbol cells stay small, so that the note above and the prompt below
// stay in view
enum { VTCON_PREVIEW_MAX_COLS = 64 };

struct vtcon_preview_size {
	int cols = 0;     // character cells across = pixels across
	int pixel_rows = 0;
	int text_rows = 0;   // pixel_rows / 2, rounded up
};

// the size in half-block cells for an image on a terminal of term_cols ×
// term_rows (0 when unknown): as wide as the terminal allows up to
// VTCON_PREVIEW_MAX_COLS, narrower when needed to leave two lines free,
// aspect ratio kept
vtcon_preview_size vtcon_preview_fit(int width, int height, int term_cols, int term_rows);

struct vtcon_terminal {
	vtcon_preview_mode mode = VTCON_PREVIEW_SYMBOLS;   // never AUTO
	int colours = 1 << 24;   // of symbol cells: 1 << 24, 256, 16, or 0 for plain text
	int cols = 0, rows = 0;  // its size, 0 when unknown
};

// what the environment (envp, as main's) tells of the terminal: the
// graphics protocol it speaks and its colours, from chafa's terminal
// database and the variables terminals set; inside tmux or screen,
// symbols, as they pass no graphics on. asked, unless AUTO, is the mode
vtcon_terminal vtcon_terminal_detect(char **envp, vtcon_preview_mode asked);

// the preview, ending at the start of the line below it
std::string vtcon_preview_render(const vtcon_image &img, const vtcon_terminal &t);
