// a fault the kernel took, explained: the syndrome in words, the faulting
// instruction as function and source line (elfutils' libdw over the ELF's
// debug information), what lies at the fault address, a backtrace from
// the frame-pointer chain and a hint at the classic causes. one piece for
// every host program that tells a fault: vtcon, make debug's extension
// (through build/vtfault) and the tests
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/qemu_int_log.h"

// what the core recorded of an exception it took
struct fault_exception {
	int cpu = 0;
	uint64_t esr = 0;   // ESR_ELx: the class (bits 31:26) and its syndrome
	uint64_t elr = 0;   // the faulting instruction
	uint64_t far = 0;   // the fault address, where the class has one
	bool has_far = false;
	int from_el = -1, to_el = -1;   // -1: not known
};

// the exception an event of QEMU's -d int log records; nullopt for an
// event that is no fault: an exception return (the boot's drop from EL2 or
// EL3), or an SMC or HVC that QEMU handled as a PSCI call (a loader's)
std::optional<fault_exception> fault_from_int_event(const qemu_int_event &e);

// the syndrome in words: "data abort (same level): synchronous external
// abort, write", "undefined instruction", "instruction abort (same
// level): translation fault, level 0", "alignment fault, write of 4
// bytes"; the access size only where the syndrome gives it (ISV)
std::string fault_esr_words(uint64_t esr);
// whether the class has a fault address (the aborts, PC and watchpoint)
bool fault_esr_has_far(uint64_t esr);

// a place in the kernel's code, by its debug information
struct fault_place {
	uint64_t address = 0;
	std::string function;   // empty: no function here
	uint64_t offset = 0;    // into the function
	std::string file;       // as the image names it (boot/boot.S)
	int line = 0;           // 0: no line known
};

// the kernel's ELF, read once for every question about it
struct fault_image;
std::unique_ptr<fault_image, void (*)(fault_image *)> fault_image_open(const std::string &elf_path, std::string *error);

// the function and source line of a code address
fault_place fault_where(const fault_image &img, uint64_t address);

// a named part of the machine's memory map
struct fault_region {
	uint64_t start = 0, end = 0;   // [start, end)
	std::string name;              // QEMU's name for it: "mach-virt.ram", "pl011"
	bool ram = false;
};

// the memory map of QEMU's "info mtree -f", the flat view of the CPU's
// address space ("memory"): its RAM and devices, each a region
std::vector<fault_region> fault_regions_from_mtree(const std::string &info_mtree);

// what lies at a data address: "the stack, 24 bytes below its top",
// "gpu_color+0x10, in a buffer of 480000 bytes", "the image's .bss, right
// after plant_keep", "the device pl011+0x18", "RAM the image does not
// use", "no RAM or device on this board". regions empty: the map is not
// known, and an address outside the image and its stack is told as such
std::string fault_what_is_at(const fault_image &img, const std::vector<fault_region> &regions, uint64_t address);

// 8 bytes of the target's memory, nullopt where it cannot be read
using fault_memory = std::function<std::optional<uint64_t>(uint64_t address)>;

// the registers a backtrace starts from, read as the core stopped
struct fault_registers {
	uint64_t pc = 0;   // the faulting instruction (ELR) or, for a hang, the PC
	uint64_t sp = 0;
	uint64_t fp = 0;   // x29
	uint64_t lr = 0;   // x30
};

// the return addresses from the frame-pointer chain, innermost first, pc
// itself the first: x29 points at a record {previous x29, return address};
// the walk stops where a record leaves the stack (the ELF's _stack_bottom
// to _stack_top) or does not lie above the one before; lr stands in for
// a leaf function's missing record (a leaf keeps none). at most 64 frames
std::vector<fault_place> fault_backtrace(const fault_image &img, const fault_registers &r, const fault_memory &mem);

// one line of hint for the classic causes, or "": an unaligned access to
// Device memory, a jump to nowhere, the stack run off its end, an access
// where the board has nothing
std::string fault_hint(const fault_image &img, const std::vector<fault_region> &regions, const fault_exception &e,
		       const fault_registers &r);

// the whole report, lines ending in "\n", its first line
// "vtcon: the kernel took a fault on CPU 0: ..."; what each line says is in
// docs/debugging.md. regs and mem may be missing (the Pi's fault line has
// no memory to walk): the backtrace is then as far as they reach
std::string fault_report(const fault_image &img, const std::vector<fault_region> &regions, const fault_exception &e,
			 const std::optional<fault_registers> &regs, const fault_memory &mem);

// where the kernel is now, for a hang: its PC as function and line, the
// backtrace
std::string fault_where_now(const fault_image &img, const fault_registers &r, const fault_memory &mem);
