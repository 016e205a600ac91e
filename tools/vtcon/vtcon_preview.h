// a frame drawn on the terminal, by chafa: the image itself where the
// terminal speaks a graphics protocol (kitty, iTerm2, sixels), symbol
// cells in colour elsewhere, plain text where it shows no colour
#pragma once
#include <string>

#include "tools/vtcon/vtcon_image.h"

enum vtcon_preview_mode {
	VTCON_PREVIEW_AUTO,   // as the environment tells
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
	int cols = 0;   // character cells across = pixels across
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
	int colours = 1 << 24;                             // of symbol cells: 1 << 24, 256, 16, or 0 for plain text
	int cols = 0, rows = 0;                            // its size, 0 when unknown
};

// what chafa's terminal database says of the terminal envp (as main's)
// names. its entries change between chafa releases (1.14 gives tmux
// direct colour, 1.12 256), so vtcon's choice is made from them apart
struct vtcon_terminal_db {
	bool kitty = false, iterm = false, sixel = false;   // image protocols
	bool direct_colour = false;                         // 24-bit colour
};

vtcon_terminal_db vtcon_terminal_db_lookup(char **envp);

// vtcon's rule: the graphics protocol the database or the variables
// terminals set name, but inside tmux or screen symbols, as they pass no
// graphics on; direct colour where the database or COLORTERM says so,
// else 256 for a 256color TERM, 16 for another, none for dumb, no TERM
// or NO_COLOR. asked, unless AUTO, is the mode
vtcon_terminal vtcon_terminal_choose(char **envp, const vtcon_terminal_db &db, vtcon_preview_mode asked);

// vtcon_terminal_choose on what the database says
vtcon_terminal vtcon_terminal_detect(char **envp, vtcon_preview_mode asked);

// the preview, ending at the start of the line below it
std::string vtcon_preview_render(const vtcon_image &img, const vtcon_terminal &t);
