// the fault line a Pi's kernel sends where no debugger watches the board
// (console/fault_line.h), found in what the line carries and read into the
// values host/fault.h explains
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/fault.h"

// what one fault line says
struct fault_line {
	int vector = 0;   // 0 to 15, as the table numbers its entries
	// ESR, ELR and FAR; on CPU 0, the only core that runs, at levels the
	// line does not give
	fault_exception exception;
	fault_registers registers;   // pc the ELR; sp, fp and lr
};

// the line's bytes as they come, however they are cut: text that may begin
// a fault line is held until the line is whole or proves to be none
struct fault_line_scanner {
	std::string held;
};

// the bytes in; the first whole fault line they complete, or nullopt. a
// line cut short waits for its rest; one that breaks the layout (a value
// with no digit or more than 16, a vector past 15, another byte where the
// line has its own) is no fault line, and is passed over
std::optional<fault_line> fault_line_feed(fault_line_scanner &s, std::string_view bytes);

// the vector in words: "synchronous, from the level it was taken to, on
// its own SP"
std::string fault_line_vector_words(int vector);

// the line explained by the image the board runs, as fault_report tells
// it, with the registers the line gives and no memory (the backtrace as
// far as they reach; the board's memory map not known), and its vector
std::string fault_line_report(const fault_image &img, const fault_line &f);
