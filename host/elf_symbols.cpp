#include "host/elf_symbols.h"

#include <cstring>
#include <fstream>

// little-endian fields at byte offsets, bounds checked by the callers
template <typename T>
static T le(const std::string &f, uint64_t off)
{
	T v = 0;
	for (size_t i = sizeof(T); i-- > 0;)
		v = (T)(v << 8 | (unsigned char)f[off + i]);
	return v;
}

static bool fail(std::string *error, const std::string &why)
{
	if (error)
		*error = why;
	return false;
}

static bool fits(const std::string &f, uint64_t off, uint64_t len)
{
	return off <= f.size() && len <= f.size() - off;
}

static void read_segments(elf_image &img, const std::string &f, uint64_t phoff, uint16_t phentsize,
			  uint16_t phnum)
{
	for (uint16_t i = 0; i < phnum; i++) {
		uint64_t p = phoff + (uint64_t)i * phentsize;
		elf_segment s;
		s.type = le<uint32_t>(f, p);
		s.flags = le<uint32_t>(f, p + 4);
		s.offset = le<uint64_t>(f, p + 8);
		s.vaddr = le<uint64_t>(f, p + 16);
		s.paddr = le<uint64_t>(f, p + 24);
		s.filesz = le<uint64_t>(f, p + 32);
		s.memsz = le<uint64_t>(f, p + 40);
		img.segments.push_back(s);
	}
}

// every SHT_SYMTAB section, with the string table its sh_link names
static bool read_symbols(elf_image &img, const std::string &f, uint64_t shoff, uint16_t shentsize,
			 uint16_t shnum)
{
	for (uint16_t i = 0; i < shnum; i++) {
		uint64_t sh = shoff + (uint64_t)i * shentsize;
		if (le<uint32_t>(f, sh + 4) != 2)
			continue;
		uint64_t off = le<uint64_t>(f, sh + 24), size = le<uint64_t>(f, sh + 32);
		uint32_t link = le<uint32_t>(f, sh + 40);
		if (link >= shnum || !fits(f, off, size))
			return false;
		uint64_t strsh = shoff + (uint64_t)link * shentsize;
		uint64_t stroff = le<uint64_t>(f, strsh + 24), strsize = le<uint64_t>(f, strsh + 32);
		if (!fits(f, stroff, strsize))
			return false;
		for (uint64_t e = off; e + 24 <= off + size; e += 24) {
			uint32_t name = le<uint32_t>(f, e);
			if (name == 0 || name >= strsize)
				continue;
			const char *s = f.data() + stroff + name;
			std::string n(s, strnlen(s, strsize - name));
			elf_symbol sym;
			sym.type = (uint8_t)(f[e + 4] & 0xf);
			sym.bind = (uint8_t)((unsigned char)f[e + 4] >> 4);
			sym.shndx = le<uint16_t>(f, e + 6);
			sym.value = le<uint64_t>(f, e + 8);
			sym.size = le<uint64_t>(f, e + 16);
			img.symbols.emplace(n, sym);
		}
	}
	return true;
}

bool elf_load(elf_image &img, const std::string &path, std::string *error)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return fail(error, "cannot open " + path);
	std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (f.size() < 64 || memcmp(f.data(), "\177ELF", 4) != 0 || f[4] != 2 || f[5] != 1)
		return fail(error, path + " is not an ELF64 little-endian file");
	img = elf_image();
	img.type = le<uint16_t>(f, 16);
	img.machine = le<uint16_t>(f, 18);
	img.entry = le<uint64_t>(f, 24);
	uint64_t phoff = le<uint64_t>(f, 32), shoff = le<uint64_t>(f, 40);
	uint16_t phentsize = le<uint16_t>(f, 54), phnum = le<uint16_t>(f, 56);
	uint16_t shentsize = le<uint16_t>(f, 58), shnum = le<uint16_t>(f, 60);
	if ((phnum && (phentsize < 56 || !fits(f, phoff, (uint64_t)phnum * phentsize)))
	    || (shnum && (shentsize < 64 || !fits(f, shoff, (uint64_t)shnum * shentsize))))
		return fail(error, path + ": header tables out of the file");
	read_segments(img, f, phoff, phentsize, phnum);
	if (!read_symbols(img, f, shoff, shentsize, shnum))
		return fail(error, path + ": symbol table out of the file");
	return true;
}

std::optional<uint64_t> elf_symbol_address(const elf_image &img, const std::string &name)
{
	auto it = img.symbols.find(name);
	if (it == img.symbols.end())
		return std::nullopt;
	return it->second.value;
}
