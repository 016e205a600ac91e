// the header, sections, load segments and symbol table of an ELF file, read
// with libelf
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct elf_symbol {
	uint64_t value = 0;
	uint64_t size = 0;
	uint8_t type = 0;     // STT_*: 0 none, 1 object, 2 function, 3 section, 4 file
	uint8_t bind = 0;     // STB_*: 0 local, 1 global, 2 weak
	uint16_t shndx = 0;   // section index; 0xfff1 absolute
};

struct elf_section {
	std::string name;
	uint32_t type = 0;    // SHT_*: 1 progbits, 8 nobits
	uint64_t flags = 0;   // SHF_*: SHF_ALLOC 2
	uint64_t addr = 0, size = 0;
};

struct elf_segment {
	uint32_t type = 0;    // PT_*: 1 load
	uint32_t flags = 0;   // PF_X 1, PF_W 2, PF_R 4
	uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

struct elf_image {
	uint8_t elf_class = 0;   // ELFCLASS64 is 2
	uint8_t data = 0;        // ELFDATA2LSB (little-endian) is 1
	uint16_t machine = 0;    // EM_AARCH64 is 183
	uint16_t type = 0;       // ET_REL 1, ET_EXEC 2
	uint64_t entry = 0;
	std::vector<elf_section> sections;   // by index; 0 is the null section
	std::vector<elf_segment> segments;
	std::map<std::string, elf_symbol> symbols;   // named symbols; the first of a name wins
};

// false, with the reason in *error, for a file that is no ELF or that libelf
// cannot read whole (tables or names past its end)
bool elf_load(elf_image &img, const std::string &path, std::string *error = nullptr);

// a symbol's value (its address) by name
std::optional<uint64_t> elf_symbol_address(const elf_image &img, const std::string &name);
