#include "host/elf_symbols.h"

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

static bool fail(std::string *error, const std::string &why)
{
	if (error)
		*error = why;
	return false;
}

// libelf's own words for its last failure
static bool fail_elf(std::string *error, const std::string &path)
{
	return fail(error, path + ": " + elf_errmsg(-1));
}

// libelf quietly leaves out the tables that a cut file lacks: it counts
// fewer program headers than the file header declares, or no sections
static bool whole_tables(Elf *e, const GElf_Ehdr &h)
{
	size_t phnum, shnum;
	if (elf_getphdrnum(e, &phnum) != 0 || elf_getshdrnum(e, &shnum) != 0)
		return false;
	return (h.e_phnum == PN_XNUM || phnum == h.e_phnum) && (h.e_shoff == 0 || shnum > 0);
}

static bool read_segments(elf_image &img, Elf *e)
{
	size_t n;
	if (elf_getphdrnum(e, &n) != 0)
		return false;
	for (size_t i = 0; i < n; i++) {
		GElf_Phdr p;
		if (!gelf_getphdr(e, (int)i, &p))
			return false;
		img.segments.push_back({ p.p_type, p.p_flags, p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz });
	}
	return true;
}

// every section header, named through the section-name table
static bool read_sections(elf_image &img, Elf *e)
{
	size_t names, n;
	if (elf_getshdrnum(e, &n) != 0)
		return false;
	if (n == 0)
		return true;
	if (elf_getshdrstrndx(e, &names) != 0)
		return false;
	for (size_t i = 0; i < n; i++) {
		GElf_Shdr sh;
		Elf_Scn *scn = elf_getscn(e, i);
		if (!scn || !gelf_getshdr(scn, &sh))
			return false;
		const char *name = i == 0 ? "" : elf_strptr(e, names, sh.sh_name);
		if (!name)
			return false;
		img.sections.push_back({ name, sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_size });
	}
	return true;
}

// every SHT_SYMTAB section, named through the string table its sh_link
// gives; a name out of that table makes the file unreadable
static bool read_symbols(elf_image &img, Elf *e)
{
	for (Elf_Scn *scn = elf_nextscn(e, nullptr); scn; scn = elf_nextscn(e, scn)) {
		GElf_Shdr sh;
		if (!gelf_getshdr(scn, &sh))
			return false;
		if (sh.sh_type != SHT_SYMTAB)
			continue;
		Elf_Data *data = elf_getdata(scn, nullptr);
		if (!data)
			return false;
		size_t count = data->d_size / gelf_fsize(e, ELF_T_SYM, 1, EV_CURRENT);
		for (size_t i = 0; i < count; i++) {
			GElf_Sym s;
			if (!gelf_getsym(data, (int)i, &s))
				return false;
			if (s.st_name == 0)
				continue;
			const char *name = elf_strptr(e, sh.sh_link, s.st_name);
			if (!name)
				return false;
			img.symbols.emplace(name, elf_symbol{ s.st_value, s.st_size, (uint8_t)GELF_ST_TYPE(s.st_info),
							      (uint8_t)GELF_ST_BIND(s.st_info), s.st_shndx });
		}
	}
	return true;
}

static bool read_image(elf_image &img, Elf *e, const std::string &path, std::string *error)
{
	GElf_Ehdr h;
	if (elf_kind(e) != ELF_K_ELF || !gelf_getehdr(e, &h))
		return fail(error, path + " is not an ELF file");
	img = elf_image();
	img.elf_class = h.e_ident[EI_CLASS];
	img.data = h.e_ident[EI_DATA];
	img.type = h.e_type;
	img.machine = h.e_machine;
	img.entry = h.e_entry;
	if (!whole_tables(e, h))
		return fail(error, path + ": header tables out of the file");
	if (!read_sections(img, e) || !read_segments(img, e) || !read_symbols(img, e))
		return fail_elf(error, path);
	return true;
}

bool elf_load(elf_image &img, const std::string &path, std::string *error)
{
	if (elf_version(EV_CURRENT) == EV_NONE)
		return fail_elf(error, path);
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return fail(error, "cannot open " + path);
	Elf *e = elf_begin(fd, ELF_C_READ, nullptr);
	bool ok = e ? read_image(img, e, path, error) : fail_elf(error, path);
	elf_end(e);
	close(fd);
	return ok;
}

std::optional<uint64_t> elf_symbol_address(const elf_image &img, const std::string &name)
{
	auto it = img.symbols.find(name);
	if (it == img.symbols.end())
		return std::nullopt;
	return it->second.value;
}
