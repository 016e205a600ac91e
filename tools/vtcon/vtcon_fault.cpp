#include "tools/vtcon/vtcon_fault.h"

#include <cstring>
#include <elf.h>
#include <sys/stat.h>

#include "host/elf_symbols.h"
#include "host/fault.h"
#include "host/qemu_fault_watch.h"
#include "tools/vtcon/vtcon_term.h"

using image_ptr = std::unique_ptr<fault_image, void (*)(fault_image *)>;

// an image the machine runs, by its ELF
struct running_image {
	std::string elf;
	elf_image symbols;
	image_ptr debug{ nullptr, nullptr };
};

std::string vtcon_elf_of(const std::string &image)
{
	static const std::string RAW = "8.img";
	return image.ends_with(RAW) ? image.substr(0, image.size() - RAW.size()) + ".elf" : image;
}

static bool code_holds(const elf_image &img, uint64_t address)
{
	for (const elf_section &s : img.sections)
		if ((s.flags & SHF_EXECINSTR) && address >= s.addr && address - s.addr < s.size)
			return true;
	return false;
}

// of the machine's images, the one whose code holds the address, else the
// first (the image loaded last); false, with why, when none can be read
static bool image_at(const vtcon_line &l, uint64_t address, running_image *r, std::string *why)
{
	bool found = false;
	for (const std::string &image : l.images) {
		running_image candidate;
		candidate.elf = vtcon_elf_of(image);
		if (!elf_load(candidate.symbols, candidate.elf, why))
			continue;
		bool holds = code_holds(candidate.symbols, address);
		if (found && !holds)
			continue;
		candidate.debug = fault_image_open(candidate.elf, why);
		if (!candidate.debug)
			continue;
		*r = std::move(candidate);
		found = true;
		if (holds)
			break;
	}
	return found;
}

// the image's stack as it stands, read once, serving the backtrace's
// reads; outside it nothing
static fault_memory stack_of(qemu_machine &m, const elf_image &img)
{
	auto bottom = elf_symbol_address(img, "_stack_bottom"), top = elf_symbol_address(img, "_stack_top");
	std::optional<std::string> stack;
	if (bottom && top && *bottom < *top)
		stack = qmp_read_phys(m.qmp, *bottom, *top - *bottom);
	if (!stack)
		return [](uint64_t) { return std::optional<uint64_t>(); };
	return [from = *bottom, bytes = std::move(*stack)](uint64_t a) -> std::optional<uint64_t> {
		if (a < from || a - from > bytes.size() || bytes.size() - (a - from) < 8)
			return std::nullopt;
		uint64_t v;
		std::memcpy(&v, bytes.data() + (a - from), sizeof v);
		return v;
	};
}

// the registers a backtrace starts from, as the core stands
static std::optional<fault_registers> registers_of(qemu_machine &m, int cpu)
{
	auto r = qmp_registers(m.qmp, cpu);
	if (!r)
		return std::nullopt;
	return fault_registers{ r->pc, r->sp, r->x[29], r->x[30] };
}

bool vtcon_fault_came(const vtcon_line &l)
{
	return l.machine ? qemu_fault(*l.machine).has_value() : l.line_fault.has_value();
}

int vtcon_fault_fd(const vtcon_line &l)
{
	return l.machine ? qemu_fault_fd(*l.machine) : -1;
}

// the fault as the log has it, where no ELF names its place
static std::string bare_report(const fault_exception &e, const std::string &why)
{
	return "vtcon: the kernel took a fault on CPU " + std::to_string(e.cpu) + ": " + fault_esr_words(e.esr) +
	       ", at " + qemu_hex(e.elr) + (e.has_far ? ", address " + qemu_hex(e.far) : "") + "\n" +
	       "vtcon: no function or line to name: " + why + "\n";
}

// the fault line of a board vtcon attached to, by the image it runs: the
// registers the line gives, no memory, no map
static std::string line_report(const vtcon_line &l)
{
	const fault_line &f = *l.line_fault;
	running_image img;
	std::string why;
	if (!image_at(l, f.exception.elr, &img, &why))
		return bare_report(f.exception, why);
	return fault_line_report(*img.debug, f);
}

std::string vtcon_fault_report(vtcon_line &l)
{
	if (!l.machine)
		return line_report(l);
	qemu_machine &m = *l.machine;
	const fault_exception e = *qemu_fault(m);
	// the core's registers and memory as the fault left them
	qmp_stop(m.qmp);
	running_image img;
	std::string why;
	bool named = image_at(l, e.elr, &img, &why);
	// the core went on to the vectors, which change no register the
	// backtrace reads: its pc is the faulting instruction's, in ELR
	std::optional<fault_registers> regs = registers_of(m, e.cpu);
	if (regs)
		regs->pc = e.elr;
	std::vector<fault_region> regions = fault_regions_from_mtree(qmp_hmp(m.qmp, "info mtree -f").value_or(""));
	fault_memory mem = named ? stack_of(m, img.symbols) : fault_memory();
	qemu_kill(m);
	return named ? fault_report(*img.debug, regions, e, regs, mem) : bare_report(e, why);
}

static bool same_file(int a, int b)
{
	struct stat x, y;
	return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int vtcon_fault_tell(const std::string &report)
{
	// the console's last line may be the kernel's, unfinished
	if (!same_file(1, 2))
		vtcon_emit(1, "\r\n" + report);
	vtcon_emit(2, report);
	return VTCON_EXIT_FAULT;
}

std::string vtcon_where_now(vtcon_line &l)
{
	if (!l.machine)
		return "vtcon: where the kernel is now is told of the QEMU vtcon starts; on a line it attached to, it "
		       "cannot tell\n";
	qemu_machine &m = *l.machine;
	if (!qmp_stop(m.qmp))
		return "vtcon: QEMU did not stop, so where the kernel is cannot be told\n";
	std::optional<fault_registers> regs = registers_of(m, 0);
	running_image img;
	std::string why = "QEMU gave no registers";
	bool named = regs && image_at(l, regs->pc, &img, &why);
	std::string where = named ? fault_where_now(*img.debug, *regs, stack_of(m, img.symbols))
				  : "vtcon: cannot tell where the kernel is: " + why + "\n";
	qmp_cont(m.qmp);
	return where;
}
