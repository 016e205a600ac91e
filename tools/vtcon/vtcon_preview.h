// a frame drawn on the terminal: each character cell is "▀" with the upper
// pixel as foreground and the lower one as background, in 24-bit colour
#pragma once
#include <string>

#include "tools/vtcon/vtcon_image.h"

// small, so that the note above it and the prompt below stay in view
enum { VTCON_PREVIEW_MAX_COLS = 64 };

struct vtcon_preview_size {
	int cols = 0;     // character cells across = pixels across
	int pixel_rows = 0;
	int text_rows = 0;   // pixel_rows / 2, rounded up
};

// the size for an image on a terminal of term_cols × term_rows (0 when
// unknown): as wide as the terminal allows up to VTCON_PREVIEW_MAX_COLS,
// narrower when needed to leave two lines free, aspect ratio kept
vtcon_preview_size vtcon_preview_fit(int width, int height, int term_cols, int term_rows);

// the preview as terminal text, every line ending "\033[0m\r\n"; each
// pixel is the mean of the source pixels it covers
std::string vtcon_preview_render(const vtcon_image &img, vtcon_preview_size s);
