// the kernel's console as the host meets it on the line: the shell's
// prompt, the line the kernel sends before a frame, and the frame, a binary
// PPM whose header comes as the line carries it ("P6" ends in "\r\n", as
// the console driver ends every line of its text). each is made, when
// compiled, from the kernel's own texts and numbers (console/line.h)
// sent as its console sends them
#pragma once
#include <cstddef>
#include <string_view>

#include "console/line.h"

// bytes as the kernel's console puts them on the line
struct console_line {
	char s[64] = {};
	size_t n = 0;

	// uart_puts: a carriage return before every line feed
	constexpr console_line text(std::string_view t) const
	{
		console_line r = *this;
		for (char c : t) {
			if (c == '\n')
				r.s[r.n++] = '\r';
			r.s[r.n++] = c;
		}
		return r;
	}
	// uart_putc
	constexpr console_line put(char c) const
	{
		console_line r = *this;
		r.s[r.n++] = c;
		return r;
	}
	// uart_put_dec: the digits, no sign
	constexpr console_line dec(unsigned v) const
	{
		console_line r = v >= 10 ? dec(v / 10) : *this;
		return r.put((char)('0' + v % 10));
	}
	constexpr std::string_view view() const { return { s, n }; }
};

inline constexpr console_line CONSOLE_PROMPT_LINE = console_line().text(K_PROMPT);
inline constexpr console_line CONSOLE_FRAME_TRIGGER_LINE = console_line().text(K_FRAME_TRIGGER);
inline constexpr console_line CONSOLE_FRAME_HEADER_LINE = console_line()
								  .text(OSSEL_PPM_MAGIC)
								  .dec(OSSEL_FRAME_W)
								  .put(' ')
								  .dec(OSSEL_FRAME_H)
								  .put('\n')
								  .text(OSSEL_PPM_MAXVAL)
								  .put('\n');

inline constexpr std::string_view CONSOLE_PROMPT = CONSOLE_PROMPT_LINE.view();
inline constexpr std::string_view CONSOLE_FRAME_TRIGGER = CONSOLE_FRAME_TRIGGER_LINE.view();
inline constexpr int CONSOLE_FRAME_W = OSSEL_FRAME_W, CONSOLE_FRAME_H = OSSEL_FRAME_H;
inline constexpr std::string_view CONSOLE_FRAME_HEADER = CONSOLE_FRAME_HEADER_LINE.view();
inline constexpr size_t CONSOLE_FRAME_RASTER = (size_t)CONSOLE_FRAME_W * CONSOLE_FRAME_H * 3;
// the whole stream: the header, the raster and the closing line feed
inline constexpr size_t CONSOLE_FRAME_BYTES = CONSOLE_FRAME_HEADER.size() + CONSOLE_FRAME_RASTER + 1;
