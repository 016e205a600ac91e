#include "host/fault.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/elf_symbols.h"
#include "host/qemu.h"

// the syndrome's classes this file names (ESR_ELx.EC)
enum : unsigned {
	EC_UNKNOWN = 0x00,
	EC_SVC = 0x15,
	EC_HVC = 0x16,
	EC_SMC = 0x17,
	EC_INSTRUCTION_ABORT_LOWER = 0x20,
	EC_INSTRUCTION_ABORT = 0x21,
	EC_PC_ALIGNMENT = 0x22,
	EC_DATA_ABORT_LOWER = 0x24,
	EC_DATA_ABORT = 0x25,
	EC_WATCHPOINT_LOWER = 0x34,
	EC_WATCHPOINT = 0x35,
	EC_BRK = 0x3c,
};
// the fault status codes the hints look for (ISS bits 5:0 of an abort)
enum : unsigned {
	FSC_EXTERNAL_ABORT = 0x10,
	FSC_ALIGNMENT = 0x21,
};
static const int MAX_FRAMES = 64;

static unsigned esr_class(uint64_t esr)
{
	return (esr >> 26) & 0x3f;
}

static unsigned esr_status(uint64_t esr)
{
	return esr & 0x3f;
}

static bool esr_is_abort(uint64_t esr)
{
	unsigned ec = esr_class(esr);
	return ec == EC_INSTRUCTION_ABORT_LOWER || ec == EC_INSTRUCTION_ABORT || ec == EC_DATA_ABORT_LOWER ||
	       ec == EC_DATA_ABORT;
}

static bool esr_is_data_abort(uint64_t esr)
{
	return esr_class(esr) == EC_DATA_ABORT_LOWER || esr_class(esr) == EC_DATA_ABORT;
}

static bool esr_far_not_valid(uint64_t esr)
{
	return esr_is_abort(esr) && (esr >> 10 & 1);
}

// ---- QEMU's -d int log

static std::optional<uint64_t> parse_hex(const std::string &s)
{
	if (s.empty())
		return std::nullopt;
	char *end = nullptr;
	uint64_t v = strtoull(s.c_str(), &end, 16);
	if (end == s.c_str())
		return std::nullopt;
	return v;
}

// "EL1" into 1; -1 for anything else
static int parse_el(const std::string &s)
{
	return s.size() >= 3 && s.starts_with("EL") && s[2] >= '0' && s[2] <= '3' ? s[2] - '0' : -1;
}

std::optional<fault_exception> fault_from_int_event(const qemu_int_event &e)
{
	if (!e.head.starts_with("Taking exception ") || e.fields.contains("handled"))
		return std::nullopt;
	fault_exception f;
	size_t on = e.head.rfind(" on CPU ");
	if (on != std::string::npos)
		f.cpu = atoi(e.head.c_str() + on + 8);
	auto field = [&](const char *name) {
		auto it = e.fields.find(name);
		return it == e.fields.end() ? std::string() : it->second;
	};
	// "0x25/0x96000050": the class, then the whole syndrome
	std::string esr = field("ESR");
	f.esr = parse_hex(esr.substr(esr.find('/') + 1)).value_or(0);
	f.elr = parse_hex(field("ELR")).value_or(0);
	if (std::optional<uint64_t> far = parse_hex(field("FAR")))
		f.far = *far, f.has_far = true;
	// "EL1 to EL1"
	std::string from = field("from");
	size_t to = from.find(" to ");
	if (to != std::string::npos) {
		f.from_el = parse_el(from.substr(0, to));
		f.to_el = parse_el(from.substr(to + 4));
	}
	return f;
}

// ---- the syndrome in words

static const char *class_words(unsigned ec)
{
	switch (ec) {
	case EC_UNKNOWN: return "undefined instruction (unknown reason)";
	case 0x01: return "WFI or WFE trapped";
	case 0x07: return "SVE, SIMD or floating-point access trapped";
	case 0x0e: return "illegal execution state";
	case EC_SVC: return "supervisor call (SVC)";
	case EC_HVC: return "hypervisor call (HVC)";
	case EC_SMC: return "secure monitor call (SMC)";
	case 0x18: return "MSR, MRS or system instruction trapped";
	case EC_INSTRUCTION_ABORT_LOWER: return "instruction abort (lower level)";
	case EC_INSTRUCTION_ABORT: return "instruction abort (same level)";
	case EC_PC_ALIGNMENT: return "PC alignment fault";
	case EC_DATA_ABORT_LOWER: return "data abort (lower level)";
	case EC_DATA_ABORT: return "data abort (same level)";
	case 0x26: return "SP alignment fault";
	case 0x2c: return "floating-point exception";
	case 0x2f: return "SError interrupt";
	case 0x30: return "breakpoint (lower level)";
	case 0x31: return "breakpoint (same level)";
	case 0x32: return "software step (lower level)";
	case 0x33: return "software step (same level)";
	case EC_WATCHPOINT_LOWER: return "watchpoint (lower level)";
	case EC_WATCHPOINT: return "watchpoint (same level)";
	case EC_BRK: return "BRK instruction";
	default: return nullptr;
	}
}

static std::string hex2(unsigned v)
{
	char s[8];
	snprintf(s, sizeof s, "0x%02x", v);
	return s;
}

static std::string bytes(uint64_t n)
{
	return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// an abort's fault status code (DFSC, IFSC); those of a level keep it in
// their two low bits
static std::string status_words(unsigned fsc)
{
	const std::string level = ", level " + std::to_string(fsc & 3);
	switch (fsc >> 2) {
	case 0x0: return "address size fault" + level;
	case 0x1: return "translation fault" + level;
	case 0x2: return "access flag fault" + level;
	case 0x3: return "permission fault" + level;
	case 0x5: return "synchronous external abort on a table walk" + level;
	case 0x7: return "parity or ECC error on a table walk" + level;
	}
	switch (fsc) {
	case FSC_EXTERNAL_ABORT: return "synchronous external abort";
	case 0x11: return "tag check fault";
	case 0x13: return "synchronous external abort on a table walk, level -1";
	case 0x18: return "parity or ECC error";
	case 0x1b: return "parity or ECC error on a table walk, level -1";
	case FSC_ALIGNMENT: return "alignment fault";
	case 0x23: return "granule protection fault on a table walk, level -1";
	case 0x29: return "address size fault, level -1";
	case 0x2b: return "translation fault, level -1";
	case 0x30: return "TLB conflict";
	case 0x31: return "unsupported atomic hardware update";
	case 0x34: return "lockdown (implementation defined)";
	case 0x35: return "unsupported exclusive or atomic access";
	default: return "fault status " + hex2(fsc);
	}
}

// a data abort's access: read or write, and its size where the syndrome
// holds it (ISV: SAS, bits 23:22)
static std::string access_words(uint64_t esr)
{
	if (esr >> 8 & 1)
		return "cache maintenance";
	std::string what = esr >> 6 & 1 ? "write" : "read";
	if (!(esr >> 24 & 1))
		return what;
	return what + " of " + bytes(1u << (esr >> 22 & 3));
}

std::string fault_esr_words(uint64_t esr)
{
	unsigned ec = esr_class(esr);
	const char *words = class_words(ec);
	std::string s = words ? words : "exception class " + hex2(ec);
	if (ec == EC_SVC || ec == EC_HVC || ec == EC_SMC || ec == EC_BRK)
		return s + " #" + qemu_hex(esr & 0xffff);
	if (!esr_is_abort(esr))
		return s;
	s += ": " + status_words(esr_status(esr));
	if (esr_is_data_abort(esr))
		s += ", " + access_words(esr);
	if (esr_far_not_valid(esr))
		s += " (FAR not valid)";
	return s;
}

bool fault_esr_has_far(uint64_t esr)
{
	unsigned ec = esr_class(esr);
	return esr_is_abort(esr) || ec == EC_PC_ALIGNMENT || ec == EC_WATCHPOINT_LOWER || ec == EC_WATCHPOINT;
}

// ---- the image

struct fault_image {
	elf_image elf;
	Dwfl *dwfl = nullptr;
	Dwfl_Module *module = nullptr;
	// the stack's ends, [bottom, top); both 0 when the image names none
	uint64_t stack_bottom = 0, stack_top = 0;
};

static void fault_image_close(fault_image *img)
{
	if (img->dwfl)
		dwfl_end(img->dwfl);
	delete img;
}

// the image carries its own debug information: none is looked for
// elsewhere (libdw's standard search would ask debuginfod over the network)
static int no_separate_debuginfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *,
				 GElf_Word, char **)
{
	return -1;
}

static char *debuginfo_path = nullptr;
static const Dwfl_Callbacks offline_callbacks = {
	dwfl_build_id_find_elf,
	no_separate_debuginfo,
	dwfl_offline_section_address,
	&debuginfo_path,
};

std::unique_ptr<fault_image, void (*)(fault_image *)> fault_image_open(const std::string &elf_path, std::string *error)
{
	std::unique_ptr<fault_image, void (*)(fault_image *)> img(new fault_image, fault_image_close);
	if (!elf_load(img->elf, elf_path, error))
		return { nullptr, fault_image_close };
	img->dwfl = dwfl_begin(&offline_callbacks);
	if (img->dwfl)
		img->module = dwfl_report_offline(img->dwfl, "kernel", elf_path.c_str(), -1);
	if (!img->module || dwfl_report_end(img->dwfl, nullptr, nullptr) != 0) {
		if (error)
			*error = elf_path + ": " + dwfl_errmsg(-1);
		return { nullptr, fault_image_close };
	}
	std::optional<uint64_t> bottom = elf_symbol_address(img->elf, "_stack_bottom");
	std::optional<uint64_t> top = elf_symbol_address(img->elf, "_stack_top");
	if (bottom && top && *bottom < *top)
		img->stack_bottom = *bottom, img->stack_top = *top;
	return img;
}

// the index of the allocated section that holds the address, or 0
static size_t section_at(const fault_image &img, uint64_t address)
{
	for (size_t i = 1; i < img.elf.sections.size(); i++) {
		const elf_section &s = img.elf.sections[i];
		if ((s.flags & SHF_ALLOC) && address >= s.addr && address - s.addr < s.size)
			return i;
	}
	return 0;
}

static bool in_code(const fault_image &img, uint64_t address)
{
	size_t i = section_at(img, address);
	return i != 0 && (img.elf.sections[i].flags & SHF_EXECINSTR);
}

static bool in_stack(const fault_image &img, uint64_t address)
{
	return address >= img.stack_bottom && address < img.stack_top;
}

// the name as the source writes it: a C++ symbol demangled, without its
// parameter list (the last parenthesised group at depth 0)
static std::string source_name(const char *symbol)
{
	if (!std::string_view(symbol).starts_with("_Z"))
		return symbol;
	int status = 0;
	char *d = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
	if (status != 0)
		return symbol;
	std::string name = d;
	free(d);
	if (!name.ends_with(')'))
		return name;
	int depth = 0;
	for (size_t i = name.size(); i-- > 0;) {
		if (name[i] == ')')
			depth++;
		else if (name[i] == '(' && --depth == 0)
			return name.substr(0, i);
	}
	return name;
}

// libdw joins a file's directory to its name, the compilation directory
// too, which the image's build leaves empty or "." (-ffile-prefix-map):
// "/kernel/kernel.cpp", "./kernel/kernel.h". the name again as the tree
// has it, unless its directory is a real one (a compiler's header)
static std::string tree_name(Dwarf_Die *cu, const char *joined)
{
	std::string name = joined;
	Dwarf_Files *files;
	size_t nfiles, ndirs;
	const char *const *dirs;
	if (dwarf_getsrcfiles(cu, &files, &nfiles) != 0 || dwarf_getsrcdirs(files, &dirs, &ndirs) != 0)
		return name;
	// the file's directory: the longest of the table's that leads its name
	const char *dir = nullptr;
	for (size_t i = 0; i < ndirs; i++)
		if (dirs[i] && name.starts_with(std::string(dirs[i]) + "/") && (!dir || strlen(dirs[i]) > strlen(dir)))
			dir = dirs[i];
	if (!dir || dir[0] == '/')
		return name;
	if (dir[0] == '\0')
		name.erase(0, 1);
	while (name.starts_with("./"))
		name.erase(0, 2);
	return name;
}

// the source line of a code address. the compilation unit is found by its
// own ranges, one by one: libdw before 0.19x looks an address up in
// .debug_aranges alone, which clang writes for the assembler's units only
static void place_line(const fault_image &img, fault_place &p, uint64_t address)
{
	Dwarf_Addr bias = 0;
	for (Dwarf_Die *cu = nullptr; (cu = dwfl_module_nextcu(img.module, cu, &bias));) {
		if (dwarf_haspc(cu, address - bias) != 1)
			continue;
		Dwarf_Line *line = dwarf_getsrc_die(cu, address - bias);
		const char *file = line ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
		if (!file || dwarf_lineno(line, &p.line) != 0)
			return;
		p.file = tree_name(cu, file);
		return;
	}
}

// the assembler's mapping symbols ($x, $d, $x.0) mark where code or data
// starts; they name nothing
static bool is_mapping_symbol(const char *name)
{
	return name[0] == '$';
}

// the label a mapping symbol stands beside (boot.S's _start beside $x.0),
// or nullptr: libdwfl takes either for the address's name
static const char *label_beside(const fault_image &img, GElf_Addr value, GElf_Word section)
{
	int n = dwfl_module_getsymtab(img.module);
	for (int i = 1; i < n; i++) {
		GElf_Sym sym;
		GElf_Addr at = 0;
		GElf_Word shndx = 0;
		const char *name = dwfl_module_getsym_info(img.module, i, &sym, &at, &shndx, nullptr, nullptr);
		if (name && *name && !is_mapping_symbol(name) && at == value && shndx == section)
			return name;
	}
	return nullptr;
}

fault_place fault_where(const fault_image &img, uint64_t address)
{
	fault_place p;
	p.address = address;
	if (!in_code(img, address))
		return p;
	GElf_Off offset = 0;
	GElf_Sym sym;
	GElf_Word shndx = 0;
	const char *name = dwfl_module_addrinfo(img.module, address, &offset, &sym, &shndx, nullptr, nullptr);
	if (name && is_mapping_symbol(name))
		name = label_beside(img, address - offset, shndx);
	// a symbol of another section (a data label) names no code here
	if (name && shndx == section_at(img, address)) {
		p.function = source_name(name);
		p.offset = offset;
	}
	place_line(img, p, address);
	return p;
}

// ---- the memory map

// " AS "memory", root: system": the address space the CPU sees, named in
// the header of its flat view
static bool names_memory(const std::string &line)
{
	return line.starts_with(" AS \"memory\"");
}

// "  0000000009000000-0000000009000fff (prio 0, i/o): pl011": its range,
// its kind (the word after the priority) and its name (the first word
// after the colon); later QEMUs add words after either
static std::optional<fault_region> region_line(const std::string &line)
{
	std::istringstream in(line);
	std::string range, prio, level, kind, name;
	if (!(in >> range >> prio >> level >> kind) || prio != "(prio")
		return std::nullopt;
	size_t dash = range.find('-');
	std::optional<uint64_t> first = parse_hex(range.substr(0, dash)), last;
	if (dash != std::string::npos)
		last = parse_hex(range.substr(dash + 1));
	if (!first || !last || *last < *first)
		return std::nullopt;
	// the kind ends the parenthesis, with its colon, or another word follows
	size_t colon = line.find("): ");
	if (colon == std::string::npos)
		return std::nullopt;
	std::istringstream(line.substr(colon + 3)) >> name;
	kind = kind.substr(0, kind.find_first_of(",)"));
	fault_region r;
	r.start = *first;
	r.end = *last == UINT64_MAX ? UINT64_MAX : *last + 1;
	r.name = name;
	r.ram = kind == "ram";
	return r;
}

std::vector<fault_region> fault_regions_from_mtree(const std::string &info_mtree)
{
	std::vector<fault_region> regions;
	std::istringstream in(info_mtree);
	bool memory = false;
	for (std::string line; std::getline(in, line);) {
		if (line.ends_with('\r'))
			line.pop_back();
		if (line.starts_with("FlatView "))
			memory = false;
		else if (names_memory(line))
			memory = true;
		else if (memory)
			if (std::optional<fault_region> r = region_line(line))
				regions.push_back(*r);
	}
	return regions;
}

// ---- what lies at an address

static std::string plus_offset(const std::string &name, uint64_t offset)
{
	return offset ? name + "+" + qemu_hex(offset) : name;
}

using named_symbol = std::pair<const std::string, elf_symbol>;

static bool is_object_or_function(const elf_symbol &s)
{
	return s.size && (s.type == STT_OBJECT || s.type == STT_FUNC);
}

// the image's object or function that holds the address, or nullptr
static const named_symbol *symbol_holding(const fault_image &img, uint64_t address)
{
	for (const named_symbol &s : img.elf.symbols)
		if (is_object_or_function(s.second) && address >= s.second.value &&
		    address - s.second.value < s.second.size)
			return &s;
	return nullptr;
}

// the object or function of the section that ends nearest below the
// address, or nullptr: what an access just past its end overran
static const named_symbol *symbol_before(const fault_image &img, uint64_t address, size_t section)
{
	const named_symbol *best = nullptr;
	for (const named_symbol &s : img.elf.symbols)
		if (is_object_or_function(s.second) && s.second.shndx == section &&
		    s.second.value + s.second.size <= address &&
		    (!best || s.second.value + s.second.size > best->second.value + best->second.size))
			best = &s;
	return best;
}

std::string fault_what_is_at(const fault_image &img, const std::vector<fault_region> &regions, uint64_t address)
{
	if (in_stack(img, address))
		return "the stack, " + bytes(img.stack_top - address) + " below its top";
	if (const named_symbol *s = symbol_holding(img, address)) {
		std::string at = plus_offset(source_name(s->first.c_str()), address - s->second.value);
		const char *what = s->second.type == STT_FUNC ? "function" : "buffer";
		return at + ", in a " + what + " of " + bytes(s->second.size);
	}
	if (size_t i = section_at(img, address)) {
		std::string in = "the image's " + img.elf.sections[i].name;
		const named_symbol *s = symbol_before(img, address, i);
		if (!s)
			return in + ", in no symbol";
		uint64_t past = address - s->second.value - s->second.size;
		return in + ", " + (past ? bytes(past) + " past the end of " : "right after ") +
		       source_name(s->first.c_str());
	}
	for (const fault_region &r : regions) {
		if (address < r.start || address >= r.end)
			continue;
		if (r.ram)
			return "RAM the image does not use";
		return "the device " + plus_offset(r.name, address - r.start);
	}
	if (regions.empty())
		return "outside the image and its stack (the board's memory map is not known)";
	return "no RAM or device on this board";
}

// ---- the backtrace

static std::optional<uint64_t> read_word(const fault_memory &mem, uint64_t address)
{
	return mem ? mem(address) : std::nullopt;
}

// a return address, named by its call (the instruction before it) but
// shown as the address found
static fault_place return_place(const fault_image &img, uint64_t ret)
{
	fault_place p = fault_where(img, ret - 4);
	p.address = ret;
	if (!p.function.empty())
		p.offset += 4;
	return p;
}

// a frame record {previous x29, return address} at fp, if it lies whole
// in the stack and can be read
static bool read_record(const fault_image &img, const fault_memory &mem, uint64_t fp, uint64_t *next, uint64_t *ret)
{
	if (!in_stack(img, fp) || fp % 8 || img.stack_top - fp < 16)
		return false;
	std::optional<uint64_t> n = read_word(mem, fp), r = read_word(mem, fp + 8);
	if (!n || !r)
		return false;
	*next = *n, *ret = *r;
	return true;
}

std::vector<fault_place> fault_backtrace(const fault_image &img, const fault_registers &r, const fault_memory &mem)
{
	std::vector<fault_place> frames = { fault_where(img, r.pc) };
	uint64_t fp = r.fp, next = 0, ret = 0;
	bool record = read_record(img, mem, fp, &next, &ret);
	// a leaf keeps no record: its caller's return is in lr alone, unless lr
	// is this function's own (a call it made returned) or the record's
	if (r.lr && r.lr != (record ? ret : 0)) {
		fault_place lr = return_place(img, r.lr);
		if (lr.function != frames[0].function)
			frames.push_back(lr);
	}
	while (record && ret && (int)frames.size() < MAX_FRAMES) {
		frames.push_back(return_place(img, ret));
		if (next <= fp)
			break;
		fp = next;
		record = read_record(img, mem, fp, &next, &ret);
	}
	return frames;
}

// ---- the hint

// the hint for an SP outside the kernel's stack; none for an image without
// one, nor for an SP of 0: a core that has not taken the stack yet (one the
// firmware parked, or one still in the entry code), which ran off nothing
static std::string stack_hint(const fault_image &img, uint64_t sp)
{
	if (img.stack_top == 0 || sp == 0 || (sp >= img.stack_bottom && sp <= img.stack_top))
		return "";
	std::string where = sp < img.stack_bottom ? std::to_string(img.stack_bottom - sp) + " bytes below its bottom"
						  : std::to_string(sp - img.stack_top) + " bytes above its top";
	return "the stack ran off its end (SP " + qemu_hex(sp) + ", " + where +
	       "): a recursion too deep or a local too large for its " +
	       std::to_string(img.stack_top - img.stack_bottom) + " bytes; the fault itself is only a consequence";
}

static bool covered(const std::vector<fault_region> &regions, uint64_t address)
{
	for (const fault_region &r : regions)
		if (address >= r.start && address < r.end)
			return true;
	return false;
}

// the hint without the stack's, which needs the registers
static std::string fault_hint_of(const fault_image &img, const std::vector<fault_region> &regions,
				 const fault_exception &e)
{
	if (esr_is_data_abort(e.esr) && esr_status(e.esr) == FSC_ALIGNMENT)
		return "with the MMU off all memory is Device memory, where every access must be naturally aligned: "
		       "look for a cast pointer, a packed record or code built without -mstrict-align";
	if (!in_code(img, e.elr))
		return "the kernel jumped to " + qemu_hex(e.elr) +
		       ", outside its code: a bad function pointer, or a return address overwritten on the stack";
	if (esr_is_abort(e.esr) && esr_status(e.esr) == FSC_EXTERNAL_ABORT && e.has_far && !esr_far_not_valid(e.esr) &&
	    !regions.empty() && !covered(regions, e.far))
		return "nothing answers at " + qemu_hex(e.far) +
		       ": the board has no RAM or device there (another board's address, or a pointer gone astray)";
	return "";
}

std::string fault_hint(const fault_image &img, const std::vector<fault_region> &regions, const fault_exception &e,
		       const fault_registers &r)
{
	std::string stack = stack_hint(img, r.sp);
	return stack.empty() ? fault_hint_of(img, regions, e) : stack;
}

// ---- the report

static std::string place_words(const fault_place &p)
{
	std::string s = qemu_hex(p.address);
	s += p.function.empty() ? "  (no function here)" : "  " + plus_offset(p.function, p.offset);
	if (!p.file.empty())
		s += "  " + p.file + (p.line ? ":" + std::to_string(p.line) : "");
	return s;
}

static std::string backtrace_lines(const std::vector<fault_place> &frames)
{
	std::string s = "  backtrace:\n";
	for (size_t i = 0; i < frames.size(); i++)
		s += "    #" + std::to_string(i) + " " + place_words(frames[i]) + "\n";
	return s;
}

std::string fault_report(const fault_image &img, const std::vector<fault_region> &regions, const fault_exception &e,
			 const std::optional<fault_registers> &regs, const fault_memory &mem)
{
	std::string s =
		"vtcon: the kernel took a fault on CPU " + std::to_string(e.cpu) + ": " + fault_esr_words(e.esr) + "\n";
	s += "  at " + place_words(fault_where(img, e.elr)) + "\n";
	if (fault_esr_has_far(e.esr) && e.has_far && !esr_far_not_valid(e.esr))
		s += "  address " + qemu_hex(e.far) + ": " + fault_what_is_at(img, regions, e.far) + "\n";
	std::string hint = regs ? fault_hint(img, regions, e, *regs) : fault_hint_of(img, regions, e);
	if (!hint.empty())
		s += "  hint: " + hint + "\n";
	fault_registers r = regs.value_or(fault_registers{});
	r.pc = e.elr;
	s += backtrace_lines(fault_backtrace(img, r, mem));
	s += "  ESR " + qemu_hex(e.esr) + "  ELR " + qemu_hex(e.elr);
	if (e.has_far)
		s += "  FAR " + qemu_hex(e.far);
	if (regs)
		s += "  SP " + qemu_hex(regs->sp);
	if (e.from_el >= 0 && e.to_el >= 0)
		s += "  EL" + std::to_string(e.from_el) + " to EL" + std::to_string(e.to_el);
	return s + "\n";
}

std::string fault_where_now(const fault_image &img, const fault_registers &r, const fault_memory &mem)
{
	std::string s = "vtcon: the kernel is at " + place_words(fault_where(img, r.pc)) + "\n";
	std::string hint = stack_hint(img, r.sp);
	if (!hint.empty())
		s += "  hint: " + hint + "\n";
	s += backtrace_lines(fault_backtrace(img, r, mem));
	return s + "  SP " + qemu_hex(r.sp) + "  FP " + qemu_hex(r.fp) + "  LR " + qemu_hex(r.lr) + "\n";
}
