// the ELF reader, on this very program
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/auxv.h>

#include "host/elf_symbols.h"
#include "tests/common/files.h"

// this test program itself: an ELF file of the host's that is running
extern "C" int vt_elf_probe(int x)
{
	return x * 3 + 1;
}

TEST(ElfReader, ThisProgramAgreesWithItsRunningImage)
{
	elf_image img;
	std::string err;
	ASSERT_TRUE(elf_load(img, "/proc/self/exe", &err)) << err;
	const elf_symbol &probe = img.symbols.at("vt_elf_probe");
	EXPECT_EQ(probe.type, 2);   // a function
	EXPECT_EQ(probe.bind, 1);   // global
	EXPECT_GT(probe.size, 0u);
	// the symbol and the entry are off by the same load bias in memory
	EXPECT_EQ((uintptr_t)&vt_elf_probe - probe.value, getauxval(AT_ENTRY) - img.entry);
	// the function lies inside the section its symbol names, code that is loaded
	ASSERT_LT(probe.shndx, img.sections.size());
	const elf_section &text = img.sections[probe.shndx];
	EXPECT_EQ(text.name, ".text");
	EXPECT_EQ(text.flags & 6, 6u);   // SHF_ALLOC | SHF_EXECINSTR
	EXPECT_GE(probe.value, text.addr);
	EXPECT_LE(probe.value + probe.size, text.addr + text.size);
	EXPECT_EQ(img.elf_class, 2);   // ELFCLASS64, as this test runs
	EXPECT_TRUE(std::any_of(img.segments.begin(), img.segments.end(),
				[](const elf_segment &s) { return s.type == 1 && s.filesz <= s.memsz; }));
}

TEST(ElfReader, CutCopiesAreRefusedWithTheReason)
{
	temp_dir tmp("vt-elf");
	const std::string t = tmp.path.string();
	const std::string whole = read_file("/proc/self/exe");
	ASSERT_GT(whole.size(), 4096u);
	// whole; nothing; amid the file header; the file header alone; amid the
	// program headers (they follow it); then the section headers, at the end
	// of the file, cut away or cut short
	for (size_t size :
	     { whole.size(), (size_t)0, (size_t)16, (size_t)64, (size_t)100, whole.size() / 2, whole.size() - 1 }) {
		const std::string path = t + "/cut" + std::to_string(size);
		std::ofstream(path, std::ios::binary) << whole.substr(0, size);
		elf_image img;
		std::string err;
		bool whole_file = size == whole.size();
		EXPECT_EQ(elf_load(img, path, &err), whole_file) << size;
		EXPECT_EQ(err.empty(), whole_file) << size << ": " << err;
		if (!whole_file)
			EXPECT_NE(err.find(path), std::string::npos) << err;
	}
}
