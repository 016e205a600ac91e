// vtfault: the host library's report of a fault (or, --where-now, of where
// the kernel is) from values on its command line, for make debug's gdb
// extension, which cannot link C++. gdb dumps the stack into a file and
// names it with --memory FILE@ADDRESS; the report goes to stdout
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/fault.h"

static const char USAGE[] =
	"usage: vtfault --elf KERNEL.elf --esr HEX --elr HEX [--far HEX] [--cpu N] [--sp HEX --fp HEX --lr HEX]\n"
	"               [--memory FILE@HEXADDR]... [--mtree FILE]\n"
	"       vtfault --where-now --elf KERNEL.elf --pc HEX --sp HEX --fp HEX --lr HEX [--memory FILE@HEXADDR]...\n";

// the bytes of a file where they lie in the target
struct memory_piece {
	uint64_t at = 0;
	std::string bytes;
};

struct options {
	bool where_now = false;
	std::string elf, mtree;
	std::map<std::string, uint64_t> values;                 // --esr, --elr, --far, --cpu, --pc, --sp, --fp, --lr
	std::vector<std::pair<std::string, uint64_t>> memory;   // --memory FILE@ADDRESS
};

static int usage(const std::string &why)
{
	fprintf(stderr, "vtfault: %s\n%s", why.c_str(), USAGE);
	return 2;
}

static bool parse_number(const std::string &s, int base, uint64_t *out)
{
	const char *p = s.c_str();
	if (base == 16 && (s.starts_with("0x") || s.starts_with("0X")))
		p += 2;
	char *end = nullptr;
	errno = 0;
	*out = strtoull(p, &end, base);
	return *p && *p != '-' && !*end && !errno;
}

// the options, or the reason they are not; every value option takes one
static std::optional<std::string> parse(int argc, char **argv, options *o)
{
	static const char *const hex[] = { "--esr", "--elr", "--far", "--pc", "--sp", "--fp", "--lr" };
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--where-now") {
			o->where_now = true;
			continue;
		}
		if (i + 1 >= argc)
			return a.starts_with("--") ? a + " wants a value" : "unknown argument " + a;
		std::string v = argv[++i];
		uint64_t n = 0;
		if (a == "--elf")
			o->elf = v;
		else if (a == "--mtree")
			o->mtree = v;
		else if (a == "--cpu") {
			if (!parse_number(v, 10, &n))
				return "--cpu " + v + ": not a number";
			o->values[a] = n;
		} else if (a == "--memory") {
			size_t at = v.rfind('@');
			if (at == std::string::npos || at == 0 || !parse_number(v.substr(at + 1), 16, &n))
				return "--memory " + v + ": not FILE@HEXADDR";
			o->memory.emplace_back(v.substr(0, at), n);
		} else if (std::find(std::begin(hex), std::end(hex), a) != std::end(hex)) {
			if (!parse_number(v, 16, &n))
				return a + " " + v + ": not a hex number";
			o->values[a] = n;
		} else
			return "unknown argument " + a;
	}
	return std::nullopt;
}

// what each mode must have and may have, beyond --elf and --memory
static std::optional<std::string> check(const options &o)
{
	std::vector<std::string> need, may;
	if (o.where_now)
		need = { "--pc", "--sp", "--fp", "--lr" };
	else {
		need = { "--esr", "--elr" };
		may = { "--far", "--cpu", "--sp", "--fp", "--lr" };
	}
	if (o.elf.empty())
		return std::string("no --elf");
	for (const std::string &n : need)
		if (!o.values.contains(n))
			return "no " + n;
	for (const auto &v : o.values)
		if (std::find(need.begin(), need.end(), v.first) == need.end() &&
		    std::find(may.begin(), may.end(), v.first) == may.end())
			return v.first + " is not for " + (o.where_now ? "--where-now" : "a fault's report");
	if (o.where_now && !o.mtree.empty())
		return std::string("--mtree is not for --where-now");
	int regs = o.values.contains("--sp") + o.values.contains("--fp") + o.values.contains("--lr");
	if (regs != 0 && regs != 3)
		return std::string("--sp, --fp and --lr go together");
	return std::nullopt;
}

static bool read_whole(const std::string &path, std::string *out)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	out->assign(std::istreambuf_iterator<char>(in), {});
	return !in.bad();
}

// 8 little-endian bytes that lie whole in one of the pieces
static std::optional<uint64_t> read_pieces(const std::vector<memory_piece> &pieces, uint64_t address)
{
	for (const memory_piece &p : pieces) {
		if (address < p.at || address - p.at > p.bytes.size() || p.bytes.size() - (address - p.at) < 8)
			continue;
		uint64_t v = 0;
		for (int i = 7; i >= 0; i--)
			v = v << 8 | (uint8_t)p.bytes[address - p.at + i];
		return v;
	}
	return std::nullopt;
}

static int fail(const std::string &why)
{
	fprintf(stderr, "vtfault: %s\n", why.c_str());
	return 1;
}

int main(int argc, char **argv)
{
	options o;
	if (std::optional<std::string> why = parse(argc, argv, &o))
		return usage(*why);
	if (std::optional<std::string> why = check(o))
		return usage(*why);
	std::vector<memory_piece> pieces;
	for (const auto &m : o.memory) {
		memory_piece p{ m.second, {} };
		if (!read_whole(m.first, &p.bytes))
			return fail("cannot read " + m.first + ": " + strerror(errno));
		pieces.push_back(std::move(p));
	}
	std::string mtree;
	if (!o.mtree.empty() && !read_whole(o.mtree, &mtree))
		return fail("cannot read " + o.mtree + ": " + strerror(errno));
	std::string error;
	auto img = fault_image_open(o.elf, &error);
	if (!img)
		return fail(error);
	fault_memory mem = [&](uint64_t address) { return read_pieces(pieces, address); };
	auto value = [&](const char *name) { return o.values.count(name) ? o.values.at(name) : 0; };
	std::optional<fault_registers> regs;
	if (o.values.contains("--sp"))
		regs = fault_registers{ value(o.where_now ? "--pc" : "--elr"), value("--sp"), value("--fp"),
					value("--lr") };
	std::string text;
	if (o.where_now)
		text = fault_where_now(*img, *regs, mem);
	else {
		fault_exception e;
		e.cpu = (int)value("--cpu");
		e.esr = value("--esr");
		e.elr = value("--elr");
		e.far = value("--far");
		e.has_far = o.values.contains("--far");
		text = fault_report(*img, fault_regions_from_mtree(mtree), e, regs, mem);
	}
	fputs(text.c_str(), stdout);
	return 0;
}
