// the host library's explanation of a fault (host/fault.h): the syndrome
// in words, QEMU's log of it, the planted faults' places in the real image
// kernel_plant.elf, what lies at an address on QEMU's own memory maps
// (mtree/, "info mtree -f" as QEMU 7.2 and 10.0 give it), the backtrace over
// a stack made up here, the hints, and build/vtfault whole
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "host/elf_symbols.h"
#include "host/fault.h"
#include "host/qemu.h"
#include "tests/common/files.h"
#include "tests/common/plant_source.h"
#include "tests/common/run_program.h"
#include "tests/target/plant_fault.h"

// the board's planted image, as make test-images builds it
static std::string plant_image(const char *board)
{
	return qemu_board_image(*qemu_board_named(board), VT_IMAGES_DIR, "kernel_plant.elf");
}

// "info mtree -f" as a QEMU release gave it for the board
static std::string mtree(const std::string &board, const std::string &qemu = "7.2")
{
	return read_file(std::string(VT_SOURCE_DIR) + "/tests/unit/mtree/" + board + "-qemu-" + qemu + ".txt");
}

TEST(FaultSyndrome, ClassStatusAndAccessInWords)
{
	const struct {
		uint64_t esr;
		const char *words;
		bool has_far;
	} cases[] = {
		// what this kernel's planted faults gave under QEMU 7.2 and 10.0
		{ 0x2000000, "undefined instruction (unknown reason)", false },
		{ 0x96000050, "data abort (same level): synchronous external abort, write", true },
		{ 0x86000010, "instruction abort (same level): synchronous external abort", true },
		{ 0x96000061, "data abort (same level): alignment fault, write", true },
		// the access's size only where ISV (bit 24) says SAS holds it
		{ 0x97c08021, "data abort (same level): alignment fault, read of 8 bytes", true },
		{ 0x97800061, "data abort (same level): alignment fault, write of 4 bytes", true },
		{ 0x97000041, "data abort (same level): address size fault, level 1, write of 1 byte", true },
		{ 0x93400047, "data abort (lower level): translation fault, level 3, write of 2 bytes", true },
		{ 0x86000004, "instruction abort (same level): translation fault, level 0", true },
		{ 0x82000007, "instruction abort (lower level): translation fault, level 3", true },
		{ 0x9600000e, "data abort (same level): permission fault, level 2, read", true },
		{ 0x96000009, "data abort (same level): access flag fault, level 1, read", true },
		{ 0x96000015, "data abort (same level): synchronous external abort on a table walk, level 1, read", true },
		{ 0x96000018, "data abort (same level): parity or ECC error, read", true },
		{ 0x96000030, "data abort (same level): TLB conflict, read", true },
		{ 0x96000022, "data abort (same level): fault status 0x22, read", true },
		// CM (bit 8): a cache maintenance instruction, whatever WnR says
		{ 0x96000150, "data abort (same level): synchronous external abort, cache maintenance", true },
		// FnV (bit 10): the fault address is not valid
		{ 0x96000410, "data abort (same level): synchronous external abort, read (FAR not valid)", true },
		{ 0x86000410, "instruction abort (same level): synchronous external abort (FAR not valid)", true },
		{ 0x8a000000, "PC alignment fault", true },
		{ 0x9a000000, "SP alignment fault", false },
		{ 0x56000001, "supervisor call (SVC) #0x1", false },
		{ 0x5a000000, "hypervisor call (HVC) #0x0", false },
		{ 0x5e000000, "secure monitor call (SMC) #0x0", false },
		{ 0xf20003e8, "BRK instruction #0x3e8", false },
		{ 0x06000001, "WFI or WFE trapped", false },
		{ 0x1e000000, "SVE, SIMD or floating-point access trapped", false },
		{ 0x3a000000, "illegal execution state", false },
		{ 0x62000000, "MSR, MRS or system instruction trapped", false },
		{ 0xb2000000, "floating-point exception", false },
		{ 0xbe000000, "SError interrupt", false },
		{ 0xc6000000, "breakpoint (same level)", false },
		{ 0xce000000, "software step (same level)", false },
		{ 0xd6000050, "watchpoint (same level)", true },
		{ 0xd2000000, "watchpoint (lower level)", true },
		{ 0xfe000000, "exception class 0x3f", false },
	};
	for (const auto &k : cases) {
		EXPECT_EQ(fault_esr_words(k.esr), k.words) << qemu_hex(k.esr);
		EXPECT_EQ(fault_esr_has_far(k.esr), k.has_far) << qemu_hex(k.esr);
	}
}

TEST(FaultSyndrome, TheFaultOfEachEventOfQemusLog)
{
	const struct {
		const char *log;
		std::optional<fault_exception> want;
	} cases[] = {
		{ "Taking exception 4 [Data Abort] on CPU 0\n...from EL1 to EL1\n...with ESR 0x25/0x96000050\n"
		  "...with FAR 0xc0000000\n...with ELR 0x40082c88\n...to EL1 PC 0x200 PSTATE 0x3c5\n",
		  fault_exception{ 0, 0x96000050, 0x40082c88, 0xc0000000, true, 1, 1 } },
		{ "Taking exception 1 [Undefined Instruction] on CPU 2\n...from EL3 to EL3\n...with ESR 0x0/0x2000000\n"
		  "...with ELR 0x83230\n...to EL3 PC 0x200 PSTATE 0x3cd\n",
		  fault_exception{ 2, 0x2000000, 0x83230, 0, false, 3, 3 } },
		// QEMU 10.0's, with its SPSR line
		{ "Taking exception 4 [Data Abort] on CPU 0\n...from EL1 to EL1\n...with ESR 0x25/0x96000061\n"
		  "...with SPSR 0x3c5\n...with FAR 0x40200001\n...with ELR 0x40082c98\n...to EL1 PC 0x200 PSTATE 0x3c5\n",
		  fault_exception{ 0, 0x96000061, 0x40082c98, 0x40200001, true, 1, 1 } },
		// no faults: the boot's drop to EL1, a loader's PSCI call
		{ "Exception return from AArch64 EL2 to AArch64 EL1 PC 0x40080040\n", std::nullopt },
		{ "Taking exception 11 [Hypervisor Call] on CPU 0\n...from EL1 to EL2\n...with ESR 0x16/0x5a000000\n"
		  "...handled as PSCI call\n",
		  std::nullopt },
	};
	for (const auto &k : cases) {
		std::vector<qemu_int_event> e = qemu_int_events(k.log);
		ASSERT_EQ(e.size(), 1u) << k.log;
		std::optional<fault_exception> f = fault_from_int_event(e[0]);
		ASSERT_EQ(f.has_value(), k.want.has_value()) << k.log;
		if (!f)
			continue;
		EXPECT_EQ(f->cpu, k.want->cpu) << k.log;
		EXPECT_EQ(qemu_hex(f->esr), qemu_hex(k.want->esr)) << k.log;
		EXPECT_EQ(qemu_hex(f->elr), qemu_hex(k.want->elr)) << k.log;
		EXPECT_EQ(f->has_far, k.want->has_far) << k.log;
		EXPECT_EQ(qemu_hex(f->far), qemu_hex(k.want->far)) << k.log;
		EXPECT_EQ(f->from_el, k.want->from_el) << k.log;
		EXPECT_EQ(f->to_el, k.want->to_el) << k.log;
	}
}

// the planted image, its symbols and its explainer, read once
class FaultImage : public testing::Test {
protected:
	static inline elf_image elf;
	static inline std::unique_ptr<fault_image, void (*)(fault_image *)> img{ nullptr, nullptr };
	static void SetUpTestSuite()
	{
		std::string error;
		ASSERT_TRUE(elf_load(elf, plant_image("virt"), &error)) << error;
		img = fault_image_open(plant_image("virt"), &error);
		ASSERT_TRUE(img) << error;
	}
	static void TearDownTestSuite() { img.reset(); }
	static uint64_t at(const std::string &symbol) { return elf_symbol_address(elf, symbol).value(); }
	static uint64_t stack_top() { return at("_stack_top"); }
	// a static of the planted source's own
	static elf_symbol planted_symbol(const std::string &name) { return plant_symbol(elf, name).value(); }
	static uint64_t planted(const std::string &name) { return planted_symbol(name).value; }
};

// every planted function named at its first, middle and last instruction,
// by the source's own name, at a line of its body
TEST_F(FaultImage, EachPlantedFunctionIsNamedAtALineOfItsBody)
{
	std::vector<plant_function> functions;
	for (const plant_function &f : plant_functions())
		if (f.name.starts_with("plant_"))
			functions.push_back(f);
	ASSERT_GE(functions.size(), 5u);
	for (const plant_function &f : functions) {
		ASSERT_NE(f.last, 0) << f.name;
		std::optional<elf_symbol> sym = plant_symbol(elf, f.name);
		ASSERT_TRUE(sym && sym->type == 2) << f.name;
		for (uint64_t offset : { (uint64_t)0, sym->size / 8 * 4, sym->size - 4 }) {
			fault_place p = fault_where(*img, sym->value + offset);
			EXPECT_EQ(p.address, sym->value + offset);
			EXPECT_EQ(p.function, f.name) << qemu_hex(p.address);
			EXPECT_EQ(p.offset, offset) << f.name;
			EXPECT_EQ(p.file, PLANT_SOURCE) << f.name;
			EXPECT_GE(p.line, f.first) << f.name << "+" << offset;
			EXPECT_LE(p.line, f.last) << f.name << "+" << offset;
		}
	}
}

TEST_F(FaultImage, OtherPlacesByTheNamesTheImageGivesThem)
{
	// the entry, in assembly, and a C++ function of another source
	// (beside the assembler's mapping symbol $x.0, which names nothing)
	fault_place start = fault_where(*img, at("_start") + 0x10);
	EXPECT_EQ(start.function, "_start");
	EXPECT_EQ(start.offset, 0x10u);
	EXPECT_EQ(start.file, "boot/boot.S");
	EXPECT_GT(start.line, 0);
	fault_place main = fault_where(*img, at("kernel_main") + 8);
	EXPECT_EQ(main.function, "kernel_main");
	EXPECT_EQ(main.offset, 8u);
	EXPECT_EQ(main.file, "kernel/kernel.cpp");
	// no code: data of the image, nothing at all
	for (uint64_t data : { at("gpu_color"), at("_stack_top"), (uint64_t)PLANT_NOTHING_AT }) {
		fault_place p = fault_where(*img, data);
		EXPECT_EQ(p.function, "") << qemu_hex(data);
		EXPECT_EQ(p.file, "") << qemu_hex(data);
		EXPECT_EQ(p.line, 0) << qemu_hex(data);
	}
}

TEST(FaultImageOpen, AFileThatIsNoImageIsRefusedWithTheReason)
{
	std::string error;
	EXPECT_FALSE(fault_image_open("/nonexistent/kernel.elf", &error));
	EXPECT_NE(error.find("/nonexistent/kernel.elf"), std::string::npos) << error;
	temp_dir dir("fault-image");
	std::ofstream(dir.path / "text.elf") << "not an ELF";
	error.clear();
	EXPECT_FALSE(fault_image_open((dir.path / "text.elf").string(), &error));
	EXPECT_NE(error.find("not an ELF"), std::string::npos) << error;
}

// the regions of the address space "memory", and of no other
TEST(FaultMemoryMap, TheCpusAddressSpaceFromInfoMtree)
{
	std::vector<fault_region> virt = fault_regions_from_mtree(mtree("virt"));
	ASSERT_FALSE(virt.empty());
	auto find = [](const std::vector<fault_region> &map, const std::string &name) {
		for (const fault_region &r : map)
			if (r.name == name)
				return r;
		return fault_region{};
	};
	fault_region uart = find(virt, "pl011"), ram = find(virt, "mach-virt.ram");
	EXPECT_EQ(qemu_hex(uart.start), "0x9000000");
	EXPECT_EQ(qemu_hex(uart.end), "0x9001000");
	EXPECT_FALSE(uart.ram);
	EXPECT_EQ(qemu_hex(ram.start), "0x40000000");
	EXPECT_EQ(qemu_hex(ram.end), "0x48000000");
	EXPECT_TRUE(ram.ram);
	// the I/O space's own region is not the CPU's
	EXPECT_EQ(find(virt, "io").end, 0u);
	// the Pi's GPU sees RAM up to 4 GiB, the CPU sees none above 1 GiB
	for (const fault_region &r : fault_regions_from_mtree(mtree("raspi3b")))
		EXPECT_LE(r.end, 0x40000100u) << r.name;
	// QEMU 10.0 lists the same regions, the flat views in another order
	EXPECT_EQ(fault_regions_from_mtree(mtree("virt", "10.0")).size(), virt.size());
	// QMP's text ends its lines in "\r\n"; a later QEMU's words after the
	// kind and the name, and lines of its own, are passed over
	EXPECT_EQ(fault_regions_from_mtree(std::regex_replace(mtree("virt"), std::regex("\n"), "\r\n")).size(),
		  virt.size());
	std::vector<fault_region> later = fault_regions_from_mtree(
		"FlatView #1\n AS \"memory\", root: system\n Root memory region: system\n"
		"  0000000009000000-0000000009000fff (prio 0, i/o, new words): pl011 owner:{dev id=uart}\n"
		"  a line of its own\n"
		"  0000000040000000-0000000047ffffff (prio 0, ram): mach-virt.ram KVM\n");
	ASSERT_EQ(later.size(), 2u);
	EXPECT_EQ(later[0].name, "pl011");
	EXPECT_FALSE(later[0].ram);
	EXPECT_EQ(later[1].name, "mach-virt.ram");
	EXPECT_TRUE(later[1].ram);
	EXPECT_TRUE(fault_regions_from_mtree("").empty());
}

TEST_F(FaultImage, WhatLiesAtADataAddress)
{
	std::vector<fault_region> virt = fault_regions_from_mtree(mtree("virt"));
	const elf_symbol &color = elf.symbols.at("gpu_color");
	const uint64_t top = stack_top();
	const elf_symbol keep = planted_symbol("plant_keep");
	ASSERT_EQ(keep.size, 1u);
	const struct {
		uint64_t address;
		std::string what;
	} cases[] = {
		{ top - 24, "the stack, 24 bytes below its top" },
		{ at("_stack_bottom"),
		  "the stack, " + std::to_string(top - at("_stack_bottom")) + " bytes below its top" },
		{ color.value + 0x10, "gpu_color+0x10, in a buffer of " + std::to_string(color.size) + " bytes" },
		{ color.value, "gpu_color, in a buffer of " + std::to_string(color.size) + " bytes" },
		{ at("kernel_main") + 4,
		  "kernel_main+0x4, in a function of " + std::to_string(elf.symbols.at("kernel_main").size) + " bytes" },
		// the planted unaligned store's target, one byte into the padding
		// after a one-byte object
		{ keep.value + 1, "the image's .bss, right after plant_keep" },
		{ keep.value + 3, "the image's .bss, 2 bytes past the end of plant_keep" },
		{ 0x09000000, "the device pl011" },
		{ 0x09000018, "the device pl011+0x18" },
		{ top, "RAM the image does not use" },
		{ 0x47fffff8, "RAM the image does not use" },
		{ PLANT_NOTHING_AT, "no RAM or device on this board" },
		{ 0x48000000, "no RAM or device on this board" },
	};
	for (const auto &k : cases)
		EXPECT_EQ(fault_what_is_at(*img, virt, k.address), k.what) << qemu_hex(k.address);
	// without the board's map, what is outside the image is not known
	EXPECT_EQ(fault_what_is_at(*img, {}, PLANT_NOTHING_AT),
		  "outside the image and its stack (the board's memory map is not known)");
	EXPECT_EQ(fault_what_is_at(*img, {}, stack_top() - 8), "the stack, 8 bytes below its top");
}

// each board's console UART, the RAM above its image's stack and nothing
// where the planted faults store, on each release's map
TEST(FaultMemoryMap, EachBoardsUartRamAndNothing)
{
	const struct {
		const char *board, *qemu;
	} maps[] = { { "virt", "7.2" }, { "virt", "10.0" }, { "raspi3b", "7.2" }, { "raspi4b", "10.0" } };
	for (const auto &k : maps) {
		std::string error, text = mtree(k.board, k.qemu), on = std::string(k.board) + " on QEMU " + k.qemu;
		ASSERT_FALSE(text.empty()) << on;
		auto img = fault_image_open(plant_image(k.board), &error);
		ASSERT_TRUE(img) << error;
		elf_image elf;
		ASSERT_TRUE(elf_load(elf, plant_image(k.board), &error)) << error;
		std::vector<fault_region> map = fault_regions_from_mtree(text);
		EXPECT_EQ(fault_what_is_at(*img, map, qemu_board_named(k.board)->uart), "the device pl011") << on;
		EXPECT_EQ(fault_what_is_at(*img, map, elf_symbol_address(elf, "_stack_top").value()),
			  "RAM the image does not use")
			<< on;
		EXPECT_EQ(fault_what_is_at(*img, map, PLANT_NOTHING_AT), "no RAM or device on this board") << on;
	}
}

// the target's memory as a map of words, what is not in it unreadable
static fault_memory memory_of(const std::map<uint64_t, uint64_t> &words)
{
	return [words](uint64_t address) -> std::optional<uint64_t> {
		auto it = words.find(address);
		if (it == words.end())
			return std::nullopt;
		return it->second;
	};
}

TEST_F(FaultImage, BacktraceAlongTheFramePointerChain)
{
	const uint64_t top = stack_top(), bottom = at("_stack_bottom");
	// return addresses inside three functions, each 8 bytes past a call
	const uint64_t in_main = at("kernel_main") + 0x1c, in_getc = at("__wrap_uart_getc") + 0x40,
		       in_start = at("_start") + 0x10;
	const uint64_t pc = at("kernel_main") + 0x20;
	const uint64_t leaf = planted("plant_undefined_instruction");   // a function that calls none
	const uint64_t r1 = top - 0x100, r2 = top - 0x80, r3 = top - 0x20;
	const struct {
		const char *what;
		fault_registers regs;
		std::map<uint64_t, uint64_t> memory;
		std::vector<uint64_t> frames;
	} cases[] = {
		{ "a chain of records to its end, lr this function's own",
		  { pc, r1 - 0x10, r1, pc + 8 },
		  { { r1, r2 }, { r1 + 8, in_getc }, { r2, r3 }, { r2 + 8, in_main }, { r3, 0 }, { r3 + 8, in_start } },
		  { pc, in_getc, in_main, in_start } },
		{ "a record {0, 0} ends the chain",
		  { pc, r1, r1, 0 },
		  { { r1, r2 }, { r1 + 8, in_getc }, { r2, 0 }, { r2 + 8, 0 } },
		  { pc, in_getc } },
		{ "a leaf's caller in lr alone",
		  { leaf, r2, r2, in_getc },
		  { { r2, r3 }, { r2 + 8, in_main }, { r3, 0 }, { r3 + 8, in_start } },
		  { leaf, in_getc, in_main, in_start } },
		{ "lr already the first record's return",
		  { pc, r2, r2, in_main },
		  { { r2, 0 }, { r2 + 8, in_main } },
		  { pc, in_main } },
		{ "no memory: lr alone", { pc, r1, r1, in_getc }, {}, { pc, in_getc } },
		{ "a record pointing at itself", { pc, r1, r1, 0 }, { { r1, r1 }, { r1 + 8, in_getc } }, { pc, in_getc } },
		{ "a record pointing back down",
		  { pc, r1, r1, 0 },
		  { { r1, r2 }, { r1 + 8, in_getc }, { r2, r1 }, { r2 + 8, in_main } },
		  { pc, in_getc, in_main } },
		{ "a record leaving the stack's top",
		  { pc, r1, r1, 0 },
		  { { r1, top }, { r1 + 8, in_getc }, { top, r1 + 0x1000 }, { top + 8, in_main } },
		  { pc, in_getc } },
		{ "a record across the stack's top", { pc, r1, top - 8, 0 }, { { top - 8, 0 }, { top, in_main } }, { pc } },
		{ "a frame pointer below the stack",
		  { pc, r1, bottom - 16, 0 },
		  { { bottom - 16, r1 }, { bottom - 8, in_main } },
		  { pc } },
		{ "a frame pointer out of line", { pc, r1, r1 + 4, 0 }, { { r1 + 4, r2 }, { r1 + 12, in_getc } }, { pc } },
	};
	for (const auto &k : cases) {
		std::vector<fault_place> got = fault_backtrace(*img, k.regs, memory_of(k.memory));
		std::vector<uint64_t> addresses;
		for (const fault_place &p : got)
			addresses.push_back(p.address);
		EXPECT_EQ(addresses, k.frames) << k.what;
	}
}

// a return address is named by its call, the instruction before it, and
// shown as it was found
TEST_F(FaultImage, ReturnAddressesAreNamedByTheirCall)
{
	const uint64_t main = at("kernel_main"), next = main + elf.symbols.at("kernel_main").size;
	const uint64_t r = stack_top() - 0x40;
	// a call as a function's last instruction returns to the next function
	std::vector<fault_place> frames =
		fault_backtrace(*img, { main + 0x20, r, r, 0 }, memory_of({ { r, 0 }, { r + 8, next } }));
	ASSERT_EQ(frames.size(), 2u);
	EXPECT_EQ(frames[1].address, next);
	EXPECT_EQ(frames[1].function, "kernel_main");
	EXPECT_EQ(frames[1].offset, next - main);
	EXPECT_EQ(frames[1].file, "kernel/kernel.cpp");
	EXPECT_EQ(fault_where(*img, next - 4).line, frames[1].line);
}

TEST_F(FaultImage, AtMost64Frames)
{
	const uint64_t bottom = at("_stack_bottom"), in_main = at("kernel_main") + 0x1c;
	std::map<uint64_t, uint64_t> chain;
	for (uint64_t fp = bottom; fp + 32 <= stack_top(); fp += 16)
		chain[fp] = fp + 16, chain[fp + 8] = in_main;
	ASSERT_GT(chain.size() / 2, 64u);
	std::vector<fault_place> frames = fault_backtrace(*img, { in_main, bottom, bottom, 0 }, memory_of(chain));
	EXPECT_EQ(frames.size(), 64u);
}

TEST_F(FaultImage, AHintForEachClassicCause)
{
	std::vector<fault_region> virt = fault_regions_from_mtree(mtree("virt"));
	const uint64_t code = at("kernel_main") + 8, sp = stack_top() - 0x40;
	const fault_registers fine = { code, sp, sp, 0 };
	const fault_registers overflowed = { code, at("_stack_bottom") - 0x1000, sp, 0 };
	auto fault = [](uint64_t esr, uint64_t elr, std::optional<uint64_t> far) {
		return fault_exception{ 0, esr, elr, far.value_or(0), far.has_value(), 1, 1 };
	};
	const struct {
		const char *what;
		fault_exception e;
		fault_registers regs;
		const std::vector<fault_region> *regions;
		const char *words;   // what the hint must say; "" for none
	} cases[] = {
		{ "an unaligned store", fault(0x96000061, code, 0x40200001), fine, &virt, "naturally aligned" },
		{ "an unaligned load with ISV", fault(0x97c08021, code, 0x40200101), fine, &virt, "-mstrict-align" },
		{ "a jump to nowhere", fault(0x86000010, PLANT_NOTHING_AT, PLANT_NOTHING_AT), fine, &virt,
		  "outside its code" },
		{ "an undefined instruction past the code", fault(0x2000000, at("gpu_color"), {}), fine, &virt,
		  "outside its code" },
		{ "a store where the board has nothing", fault(0x96000050, code, PLANT_NOTHING_AT), fine, &virt,
		  "no RAM or device there" },
		{ "the stack run off its bottom, wins", fault(0x2000000, PLANT_NOTHING_AT, {}), overflowed, &virt,
		  "the stack ran off its end" },
		{ "the stack above its top",
		  fault(0x96000050, code, PLANT_NOTHING_AT),
		  { code, stack_top() + 16, sp, 0 },
		  &virt,
		  "16 bytes above its top" },
		{ "an undefined instruction in the code", fault(0x2000000, code, {}), fine, &virt, "" },
		{ "an external abort of a device", fault(0x96000050, code, 0x09000000), fine, &virt, "" },
		{ "an external abort, the map not known", fault(0x96000050, code, PLANT_NOTHING_AT), fine, nullptr, "" },
	};
	const std::vector<fault_region> none;
	for (const auto &k : cases) {
		std::string hint = fault_hint(*img, k.regions ? *k.regions : none, k.e, k.regs);
		if (*k.words)
			EXPECT_NE(hint.find(k.words), std::string::npos) << k.what << ": " << hint;
		else
			EXPECT_EQ(hint, "") << k.what;
	}
}

// the report's lines, each its fact
TEST_F(FaultImage, TheReportLineByLine)
{
	std::vector<fault_region> virt = fault_regions_from_mtree(mtree("virt"));
	const uint64_t store = planted("plant_store_outside_ram") + 8, getc = at("__wrap_uart_getc") + 0x48;
	const uint64_t r = stack_top() - 0x20;
	fault_exception e{ 0, 0x96000050, store, PLANT_NOTHING_AT, true, 1, 1 };
	std::string report = fault_report(*img, virt, e, fault_registers{ store, r, r, getc },
					  memory_of({ { r, 0 }, { r + 8, at("kernel_main") + 0x1c } }));
	std::istringstream in(report);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	ASSERT_EQ(lines.size(), 9u) << report;
	EXPECT_EQ(lines[0],
		  "vtcon: the kernel took a fault on CPU 0: data abort (same level): synchronous external "
		  "abort, write");
	EXPECT_TRUE(lines[1].starts_with("  at " + qemu_hex(store) + "  plant_store_outside_ram+0x8  " + PLANT_SOURCE + ":"))
		<< lines[1];
	EXPECT_EQ(lines[2], "  address " + qemu_hex(PLANT_NOTHING_AT) + ": no RAM or device on this board");
	EXPECT_TRUE(lines[3].starts_with("  hint: nothing answers at " + qemu_hex(PLANT_NOTHING_AT))) << lines[3];
	EXPECT_EQ(lines[4], "  backtrace:");
	EXPECT_EQ(lines[5], "    #0 " + lines[1].substr(5));
	EXPECT_TRUE(lines[6].starts_with("    #1 " + qemu_hex(getc) + "  __wrap_uart_getc+0x48  " + PLANT_SOURCE))
		<< lines[6];
	EXPECT_TRUE(lines[7].starts_with("    #2 " + qemu_hex(at("kernel_main") + 0x1c) +
					 "  kernel_main+0x1c  kernel/kernel.cpp:"))
		<< lines[7];
	EXPECT_EQ(lines[8], "  ESR 0x96000050  ELR " + qemu_hex(store) + "  FAR " + qemu_hex(PLANT_NOTHING_AT) +
				    "  SP " + qemu_hex(r) + "  EL1 to EL1");
	// the Pi's fault line has neither registers nor memory: the backtrace is
	// the faulting instruction alone, and an invalid FAR is not told
	e.esr = 0x96000410;
	std::string bare = fault_report(*img, virt, e, std::nullopt, nullptr);
	EXPECT_EQ(bare.find("  address "), std::string::npos) << bare;
	EXPECT_NE(bare.find("    #0 " + lines[1].substr(5) + "\n  ESR "), std::string::npos) << bare;
}

TEST_F(FaultImage, WhereTheKernelIsNow)
{
	const uint64_t pc = at("kernel_main") + 0x20, r = stack_top() - 0x20;
	std::string now = fault_where_now(*img, { pc, r, r, 0 }, memory_of({ { r, 0 }, { r + 8, at("_start") + 0x10 } }));
	EXPECT_TRUE(now.starts_with("vtcon: the kernel is at " + qemu_hex(pc) + "  kernel_main+0x20  kernel/kernel.cpp:"))
		<< now;
	EXPECT_NE(now.find("    #1 " + qemu_hex(at("_start") + 0x10) + "  "), std::string::npos) << now;
	EXPECT_EQ(now.find("hint:"), std::string::npos) << now;
	std::string overflowed = fault_where_now(*img, { pc, at("_stack_bottom") - 64, r, 0 }, nullptr);
	EXPECT_NE(overflowed.find("hint: the stack ran off its end"), std::string::npos) << overflowed;
	// a core that has not taken the stack yet: no overflow to hint at
	std::string stackless = fault_where_now(*img, { at("_start"), 0, 0, 0 }, nullptr);
	EXPECT_EQ(stackless.find("hint:"), std::string::npos) << stackless;
}

// build/vtfault as make debug's extension runs it
class Vtfault : public FaultImage {
protected:
	temp_dir dir{ "vtfault" };
	program_run run(const std::vector<std::string> &args) { return run_program(VTFAULT_EXE, args, dir.path); }
};

TEST_F(Vtfault, ReportFromTheCommandLineAndAStackDump)
{
	const uint64_t store = planted("plant_store_outside_ram") + 8, r = stack_top() - 0x20;
	const uint64_t ret = at("kernel_main") + 0x1c;
	// the stack's last 0x20 bytes as gdb dumps them: the record at r
	std::string stack(0x20, '\0');
	for (int i = 0; i < 8; i++)
		stack[8 + i] = (char)(ret >> (8 * i));
	std::ofstream(dir.path / "stack.bin", std::ios::binary) << stack;
	std::ofstream(dir.path / "mtree.txt") << mtree("virt");
	std::vector<std::string> args = { "--elf",    plant_image("virt"),
					  "--esr",    "0x96000050",
					  "--elr",    qemu_hex(store),
					  "--far",    qemu_hex(PLANT_NOTHING_AT).substr(2),
					  "--cpu",    "0",
					  "--sp",     qemu_hex(r),
					  "--fp",     qemu_hex(r),
					  "--lr",     qemu_hex(at("__wrap_uart_getc") + 0x48),
					  "--memory", "stack.bin@" + qemu_hex(r),
					  "--mtree",  "mtree.txt" };
	program_run got = run(args);
	EXPECT_EQ(got.status, 0) << got.err;
	EXPECT_EQ(got.err, "");
	fault_exception e{ 0, 0x96000050, store, PLANT_NOTHING_AT, true, -1, -1 };
	EXPECT_EQ(got.out, fault_report(*img, fault_regions_from_mtree(mtree("virt")), e,
					fault_registers{ store, r, r, at("__wrap_uart_getc") + 0x48 },
					memory_of({ { r, 0 }, { r + 8, ret } })));
	EXPECT_NE(got.out.find("    #2 " + qemu_hex(ret) + "  kernel_main+0x1c"), std::string::npos) << got.out;
	got = run({ "--where-now", "--elf", plant_image("virt"), "--pc", qemu_hex(ret), "--sp", qemu_hex(r), "--fp",
		    qemu_hex(r), "--lr", "0", "--memory", "stack.bin@" + qemu_hex(r) });
	EXPECT_EQ(got.status, 0) << got.err;
	EXPECT_EQ(got.out, fault_where_now(*img, { ret, r, r, 0 }, memory_of({ { r, 0 }, { r + 8, ret } })));
}

TEST_F(Vtfault, BadArgumentsAreAUsageError)
{
	const std::string elf = plant_image("virt");
	const struct {
		std::vector<std::string> args;
		const char *why;
	} cases[] = {
		{ {}, "no --elf" },
		{ { "--elf", elf, "--elr", "0x40080000" }, "no --esr" },
		{ { "--elf", elf, "--esr", "0x2000000" }, "no --elr" },
		{ { "--elf", elf, "--esr", "zz", "--elr", "0" }, "--esr zz: not a hex number" },
		{ { "--elf", elf, "--esr", "0", "--elr", "0", "--cpu", "x" }, "--cpu x: not a number" },
		{ { "--elf", elf, "--esr", "0", "--elr", "0", "--sp", "0" }, "--sp, --fp and --lr go together" },
		{ { "--elf", elf, "--esr", "0", "--elr", "0", "--memory", "stack.bin" },
		  "--memory stack.bin: not FILE@HEXADDR" },
		{ { "--elf", elf, "--esr", "0", "--elr", "0", "--pc", "0" }, "--pc is not for a fault's report" },
		{ { "--elf", elf, "--esr", "0", "--elr" }, "--elr wants a value" },
		{ { "--elf", elf, "--esr", "0", "--elr", "0", "--frobnicate", "1" }, "unknown argument --frobnicate" },
		{ { "--where-now", "--elf", elf, "--pc", "0", "--sp", "0", "--fp", "0" }, "no --lr" },
		{ { "--where-now", "--elf", elf, "--pc", "0", "--sp", "0", "--fp", "0", "--lr", "0", "--esr", "0" },
		  "--esr is not for --where-now" },
	};
	for (const auto &k : cases) {
		program_run got = run(k.args);
		EXPECT_EQ(got.status, 2) << k.why;
		EXPECT_EQ(got.out, "") << k.why;
		EXPECT_TRUE(got.err.starts_with(std::string("vtfault: ") + k.why + "\nusage: vtfault --elf")) << got.err;
	}
}

TEST_F(Vtfault, AnUnreadableImageOrDumpIsTold)
{
	program_run got = run({ "--elf", "/nonexistent.elf", "--esr", "0", "--elr", "0" });
	EXPECT_EQ(got.status, 1);
	EXPECT_NE(got.err.find("/nonexistent.elf"), std::string::npos) << got.err;
	EXPECT_EQ(got.err.find("usage"), std::string::npos) << got.err;
	got = run({ "--elf", plant_image("virt"), "--esr", "0", "--elr", "0", "--memory", "missing.bin@0" });
	EXPECT_EQ(got.status, 1);
	EXPECT_NE(got.err.find("cannot read missing.bin"), std::string::npos) << got.err;
}
