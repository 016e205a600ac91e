// the boot image's link map and the renderer object's interface, read
// back with the host library's ELF reader from the files the build produced
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/elf_symbols.h"
#include "kernel/kernel.h"

namespace {

struct elf_sym {
	std::string name;      // demangled, without a parameter list
	std::string section;   // "" when undefined or absolute
	bool defined = false;
	uint8_t bind = 0, type = 0;
	uint64_t value = 0, size = 0;
};

struct elf_dump {
	elf_image elf;
	std::vector<elf_sym> symbols;
	std::string error;   // set when the file could not be read
};

std::string demangled(const std::string &name)
{
	int status;
	char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
	std::string plain = status == 0 ? d : name;
	free(d);
	return plain.substr(0, plain.find('('));
}

elf_dump read_elf(const std::string &path)
{
	elf_dump d;
	if (!elf_load(d.elf, path, &d.error))
		return d;
	for (const auto &[name, s] : d.elf.symbols) {
		std::string section = s.shndx != SHN_UNDEF && s.shndx < SHN_LORESERVE && s.shndx < d.elf.sections.size()
					      ? d.elf.sections[s.shndx].name
					      : "";
		d.symbols.push_back({ demangled(name), section, s.shndx != SHN_UNDEF, s.bind, s.type, s.value, s.size });
	}
	return d;
}

const elf_sym *find(const elf_dump &d, const std::string &name)
{
	for (const elf_sym &s : d.symbols)
		if (s.name == name)
			return &s;
	return nullptr;
}

// 64-bit little-endian AArch64, of the ELF type given
void expect_aarch64(const elf_dump &d, int type)
{
	EXPECT_EQ(d.elf.elf_class, ELFCLASS64);
	EXPECT_EQ(d.elf.data, ELFDATA2LSB);
	EXPECT_EQ(d.elf.machine, EM_AARCH64);
	EXPECT_EQ(d.elf.type, type);
}

const elf_section *find_section(const elf_dump &d, const std::string &name)
{
	for (const elf_section &s : d.elf.sections)
		if (s.name == name)
			return &s;
	return nullptr;
}

const uint64_t LOAD_ADDR = 0x40080000;

class kernel_image : public testing::Test {
protected:
	static void SetUpTestSuite() { img = read_elf(VT_KERNEL_ELF); }
	void SetUp() override { ASSERT_EQ(img.error, ""); }

	// a symbol that must exist; 0 (with a failure) when it does not
	static uint64_t addr(const std::string &name)
	{
		const elf_sym *s = find(img, name);
		EXPECT_NE(s, nullptr) << name << " missing from the image";
		return s ? s->value : 0;
	}
	static elf_dump img;
};
elf_dump kernel_image::img;

TEST_F(kernel_image, is_one_segment_at_the_link_address_entered_at_its_first_byte)
{
	expect_aarch64(img, ET_EXEC);

	std::vector<elf_segment> loads;
	for (const elf_segment &p : img.elf.segments)
		if (p.type == PT_LOAD)
			loads.push_back(p);
	ASSERT_EQ(loads.size(), 1u);
	EXPECT_EQ(loads[0].vaddr, LOAD_ADDR);
	EXPECT_EQ(loads[0].paddr, LOAD_ADDR);
	EXPECT_EQ(img.elf.entry, LOAD_ADDR);
	EXPECT_EQ(addr("_start"), LOAD_ADDR);
}

TEST_F(kernel_image, places_boot_code_text_rodata_and_bss_in_that_order)
{
	std::vector<elf_section> alloc;
	for (const elf_section &s : img.elf.sections)
		if (s.flags & SHF_ALLOC)
			alloc.push_back(s);
	std::sort(alloc.begin(), alloc.end(), [](const elf_section &a, const elf_section &b) { return a.addr < b.addr; });
	std::vector<std::string> names;
	for (const elf_section &s : alloc)
		names.push_back(s.name);
	EXPECT_EQ(names, (std::vector<std::string>{ ".text.boot", ".text", ".rodata", ".bss" }));
	ASSERT_FALSE(alloc.empty());
	EXPECT_EQ(alloc[0].addr, LOAD_ADDR);
	for (size_t i = 1; i < alloc.size(); i++)
		EXPECT_GE(alloc[i].addr, alloc[i - 1].addr + alloc[i - 1].size)
			<< alloc[i].name << " overlaps " << alloc[i - 1].name;
}

// the frame buffers live in the segment's memory image, not in the file
TEST_F(kernel_image, bounds_the_bss_and_the_stack_and_keeps_the_buffers_out_of_the_file)
{
	uint64_t bss_start = addr("_bss_start"), bss_end = addr("_bss_end");
	const elf_section *bss = find_section(img, ".bss");
	ASSERT_NE(bss, nullptr);
	EXPECT_EQ(bss->type, SHT_NOBITS);
	EXPECT_EQ(bss->addr, bss_start);
	EXPECT_EQ(bss->addr + bss->size, bss_end);
	EXPECT_EQ(bss_start % 16, 0u);
	EXPECT_EQ(bss_end % 16, 0u);
	EXPECT_LT(bss_start, bss_end);
	EXPECT_EQ(addr("_stack_bottom"), bss_end);
	EXPECT_EQ(addr("_stack_top"), bss_end + 0x4000);

	ASSERT_FALSE(img.elf.segments.empty());
	const elf_segment &seg = img.elf.segments[0];
	EXPECT_EQ(seg.vaddr + seg.memsz, bss_end);
	EXPECT_LE(seg.vaddr + seg.filesz, bss_start);

	// what the loader copies from the file: code and constants only (the
	// debug information beside it is never loaded)
	EXPECT_LT(seg.filesz, 64 * 1024u) << "the loaded part of the file should hold code and constants only";
	RecordProperty("image_loaded_bytes", std::to_string(seg.filesz));
}

TEST_F(kernel_image, holds_the_static_records_in_link_order_with_the_colour_buffer_last)
{
	std::vector<elf_sym> objects;
	for (const elf_sym &s : img.symbols)
		if (s.section == ".bss" && s.type == STT_OBJECT)
			objects.push_back(s);
	std::sort(objects.begin(), objects.end(), [](const elf_sym &a, const elf_sym &b) { return a.value < b.value; });
	std::vector<std::string> names;
	for (const elf_sym &s : objects)
		names.push_back(s.name);
	EXPECT_EQ(names, (std::vector<std::string>{ "vt_nagents", "vt_agents", "cube_n", "cube", "gpu_ctx", "gpu_ready",
						    "gpu_depth", "gpu_color" }));

	uint64_t bss_start = addr("_bss_start"), bss_end = addr("_bss_end");
	for (size_t i = 0; i < objects.size(); i++) {
		const elf_sym &o = objects[i];
		EXPECT_GE(o.value, bss_start) << o.name;
		EXPECT_LE(o.value + o.size, bss_end) << o.name;
		if (i > 0) {
			EXPECT_GE(o.value, objects[i - 1].value + objects[i - 1].size)
				<< o.name << " overlaps " << objects[i - 1].name;
		}
	}

	struct sized {
		const char *name;
		uint64_t size;
	};
	for (const sized &s :
	     { sized{ "vt_nagents", 4 }, sized{ "vt_agents", 16 * sizeof(vt_agent) }, sized{ "cube_n", 4 },
	       sized{ "gpu_ready", 4 }, sized{ "gpu_depth", 400 * 400 * 4 }, sized{ "gpu_color", 400 * 400 * 3 } }) {
		if (const elf_sym *o = find(img, s.name)) {
			EXPECT_EQ(o->size, s.size) << s.name;
		}
	}
	if (const elf_sym *color = find(img, "gpu_color")) {
		EXPECT_LE(color->value + color->size, bss_end);
		EXPECT_GT(color->value + color->size + 16, bss_end) << "gpu_color is not directly below the stack";
	}
}

class renderer_object : public testing::Test {
protected:
	static void SetUpTestSuite() { obj = read_elf(VT_OSSEL_OBJECT); }
	void SetUp() override { ASSERT_EQ(obj.error, ""); }
	static elf_dump obj;
};
elf_dump renderer_object::obj;

TEST_F(renderer_object, is_an_aarch64_relocatable_object)
{
	expect_aarch64(obj, ET_REL);
}

TEST_F(renderer_object, imports_only_the_two_console_operations)
{
	std::set<std::string> undefined;
	for (const elf_sym &s : obj.symbols)
		if (!s.defined && !s.name.empty())
			undefined.insert(s.name);
	EXPECT_EQ(undefined, (std::set<std::string>{ "uart_putc", "uart_puts" }));
}

TEST_F(renderer_object, exports_the_four_operations_and_keeps_its_helpers_local)
{
	std::set<std::string> functions;
	for (const elf_sym &s : obj.symbols)
		if (s.bind == STB_GLOBAL && s.type == STT_FUNC && s.defined)
			functions.insert(s.name);
	EXPECT_EQ(functions, (std::set<std::string>{ "ossel_nesk_init", "ossel_nesk_render", "ossel_nesk_dump_ppm",
						     "ossel_nesk_info" }));

	// the compiler may inline them away; any that it kept must be local
	for (const char *helper : { "push_tri", "ossel_project", "uart_put_dec" }) {
		if (const elf_sym *s = find(obj, helper)) {
			EXPECT_EQ(s->bind, STB_LOCAL) << helper;
		}
	}
}

}   // namespace
