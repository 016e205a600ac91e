#include "host/fault_line.h"

#include <array>

#include "console/fault_line.h"

static constexpr std::string_view FORMAT = FAULT_LINE;
// the text before the first value, which every fault line begins with
static constexpr std::string_view PREFIX = FORMAT.substr(0, FORMAT.find(FAULT_LINE_FIELD));
// a value is 64 bits at most
static const size_t DIGITS_MAX = 16;
static const uint64_t VECTORS = 16;

static constexpr size_t fields_of(std::string_view format)
{
	size_t n = 0;
	for (char c : format)
		n += c == FAULT_LINE_FIELD;
	return n;
}
static_assert(fields_of(FORMAT) == FAULT_LINE_FIELDS, "console/fault_line.h: one value for each field of the line");

using line_values = std::array<uint64_t, FAULT_LINE_FIELDS>;

enum line_match {
	LINE_NONE,      // no fault line begins here
	LINE_PARTIAL,   // the text ends inside one, as it should be so far
	LINE_WHOLE,
};

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// the text against the line's layout from its first byte: whole, its
// length in *length and its values in *v, or cut short, or none
static line_match match_line(std::string_view text, line_values *v, size_t *length)
{
	size_t t = 0, field = 0;
	for (char f : FORMAT) {
		if (f != FAULT_LINE_FIELD) {
			if (t == text.size())
				return LINE_PARTIAL;
			if (text[t++] != f)
				return LINE_NONE;
			continue;
		}
		uint64_t value = 0;
		size_t digits = 0;
		for (int d; t < text.size() && (d = hex_digit(text[t])) >= 0; t++, digits++) {
			if (digits == DIGITS_MAX)
				return LINE_NONE;
			value = value << 4 | (uint64_t)d;
		}
		if (t == text.size())
			return LINE_PARTIAL;
		if (digits == 0)
			return LINE_NONE;
		(*v)[field++] = value;
	}
	if ((*v)[FAULT_LINE_VECTOR] >= VECTORS)
		return LINE_NONE;
	*length = t;
	return LINE_WHOLE;
}

static fault_line line_of(const line_values &v)
{
	fault_line f;
	f.vector = (int)v[FAULT_LINE_VECTOR];
	f.exception.esr = v[FAULT_LINE_ESR];
	f.exception.elr = v[FAULT_LINE_ELR];
	f.exception.far = v[FAULT_LINE_FAR];
	f.exception.has_far = fault_esr_has_far(f.exception.esr);
	f.registers.pc = f.exception.elr;
	f.registers.sp = v[FAULT_LINE_SP];
	f.registers.fp = v[FAULT_LINE_FP];
	f.registers.lr = v[FAULT_LINE_LR];
	return f;
}

std::optional<fault_line> fault_line_feed(fault_line_scanner &s, std::string_view bytes)
{
	s.held += bytes;
	for (size_t from = 0;;) {
		size_t at = s.held.find(PREFIX, from);
		if (at == std::string::npos) {
			// what may still be the prefix's beginning stays
			size_t keep = PREFIX.size() - 1;
			s.held.erase(0, s.held.size() > keep ? s.held.size() - keep : 0);
			return std::nullopt;
		}
		line_values v{};
		size_t length = 0;
		switch (match_line(std::string_view(s.held).substr(at), &v, &length)) {
		case LINE_WHOLE: s.held.erase(0, at + length); return line_of(v);
		case LINE_PARTIAL: s.held.erase(0, at); return std::nullopt;
		case LINE_NONE: from = at + 1; break;
		}
	}
}

std::string fault_line_vector_words(int vector)
{
	static const char *const KINDS[] = { "synchronous", "IRQ", "FIQ", "SError" };
	static const char *const GROUPS[] = {
		"from the level it was taken to, on SP_EL0",
		"from the level it was taken to, on its own SP",
		"from a lower level in AArch64",
		"from a lower level in AArch32",
	};
	return std::string(KINDS[vector % 4]) + ", " + GROUPS[vector / 4 % 4];
}

std::string fault_line_report(const fault_image &img, const fault_line &f)
{
	return fault_report(img, {}, f.exception, f.registers, {}) + "  vector " + std::to_string(f.vector) + ": " +
	       fault_line_vector_words(f.vector) + "\n";
}
