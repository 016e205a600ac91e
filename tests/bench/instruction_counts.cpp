#include "tests/bench/instruction_counts.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

// the renderer's sources, as the images' debug information names them
static const char *const RENDERER_SOURCES[] = { "ossel_demo/", "tests/reference/" };

bool code_ranges::holds(uint64_t pc) const
{
	for (const auto &[first, end] : ranges)
		if (pc >= first && pc < end)
			return true;
	return false;
}

static bool renderer_source(const char *name)
{
	for (const char *dir : RENDERER_SOURCES)
		if (name && std::string_view(name).starts_with(dir))
			return true;
	return false;
}

// a unit's code, in as many ranges as the link split it into (none where
// all of it was inlined elsewhere)
static void unit_code(Dwarf_Die *unit, code_ranges *r)
{
	Dwarf_Addr base, first, end;
	for (ptrdiff_t at = 0; (at = dwarf_ranges(unit, at, &base, &first, &end)) > 0;)
		r->ranges.emplace_back(first, end);
}

bool renderer_code(const std::string &elf, code_ranges *r, std::string *error)
{
	int fd = open(elf.c_str(), O_RDONLY | O_CLOEXEC);
	Dwarf *dw = fd >= 0 ? dwarf_begin(fd, DWARF_C_READ) : nullptr;
	if (dw) {
		Dwarf_CU *cu = nullptr;
		Dwarf_Die unit;
		while (dwarf_get_units(dw, cu, &cu, nullptr, nullptr, &unit, nullptr) == 0)
			if (renderer_source(dwarf_diename(&unit)))
				unit_code(&unit, r);
		dwarf_end(dw);
	}
	if (fd >= 0)
		close(fd);
	if (r->ranges.empty())
		*error = elf + ": no code of the renderer's sources in its debug information";
	return !r->ranges.empty();
}

bool frame_counts_parse(const std::string &text, frame_counts *c)
{
	static const std::string lead = "instructions per frame, ";
	std::istringstream in(text);
	bool spans = false, full_scan = false;
	for (std::string line; std::getline(in, line);) {
		if (!line.starts_with(lead))
			continue;
		std::istringstream fields(line.substr(lead.size()));
		std::string name;
		uint64_t n = 0;
		if (!(fields >> name >> n))
			return false;
		if (name == "spans")
			c->spans = n, spans = true;
		else if (name == "full_scan")
			c->full_scan = n, full_scan = true;
	}
	return spans && full_scan;
}

// -1, 0 or 1: the full scan costs less than the spans, the same, more
static int full_scan_side(const frame_counts &c)
{
	return (c.full_scan > c.spans) - (c.full_scan < c.spans);
}

static std::string told(const frame_counts &c)
{
	return std::string(full_scan_side(c) < 0 ? "fewer" : "more") + " (" + std::to_string(c.full_scan) +
	       " against " + std::to_string(c.spans) + ")";
}

std::string frame_counts_disagree(const frame_counts &host, const frame_counts &target)
{
	if (full_scan_side(host) * full_scan_side(target) >= 0)
		return "";
	return "the full scan takes " + told(target) + " AArch64 instructions a frame than the spans, but " +
	       told(host) + " on the host: the target's count misses part of a renderer's code";
}
