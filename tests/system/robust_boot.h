// the kernel booted behind the firmware stand-in at its most hostile: RAM below
// the image, the image's .bss, its stack and a megabyte above it full of a
// pattern, garbage in x0..x3, alignment checking on, the secondaries
// started. and the checks of what a run leaves behind, for every program
// that boots this way.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "host/elf_symbols.h"
#include "loader_boot.h"

struct hostile_entry {
	const char *name;
	int el;                // the level QEMU enters at
	int run_el;            // the level the kernel must run at
	uint64_t cores;        // cores the loader leaves running (it starts the secondaries by PSCI)
	const char *psci;      // how one CPU_ON of the loader shows in the exception log
	bool drops;            // the kernel leaves EL2 by ERET
	bool screen = false;   // with QEMU's ramfb display, whose memory lies above all that is patterned
	const char *board = "virt";
};

// el1, el2 and el3, in that order, then el2 with a screen
extern const hostile_entry HOSTILE_ENTRIES[4];
// each Pi board's image, entered at EL3 on every core
extern const hostile_entry HOSTILE_PI_BOARDS[2];

void PrintTo(const hostile_entry &k, std::ostream *os);

// the addresses the checks need, from the image's symbol table, and the
// bytes of its loadable segment
struct hostile_layout {
	uint64_t ram_start = 0, load_addr = 0;   // the board's RAM and the image in it
	uint64_t bss_start = 0, bss_end = 0, stack_top = 0;
	uint64_t halt = 0, in_el1 = 0, getc = 0, getc_end = 0;
	uint64_t nagents = 0, agents = 0;
	std::string path;         // of the image
	std::string file_bytes;   // the segment's part from the file: code and read-only data
	elf_image img;
};

bool hostile_load_layout(hostile_layout &l, const std::string &elf_path, std::string *error);

// the object of the image at a, for messages
std::string hostile_object_at(const hostile_layout &l, uint64_t a);

std::unique_ptr<qemu_machine> hostile_boot(const hostile_layout &l, const hostile_entry &k, std::string *error);

// stops the machine (qmp_stop) once core 0 polls for input and the others
// idle, or as it is after a few seconds, for the checks to tell where. the
// prompt's last byte leaves core 0 still returning through uart_puts, and
// PSCI starts a core asynchronously: it may not have taken its first step
// when core 0 is already at the prompt
void hostile_stop_settled(qemu_machine &m, const hostile_layout &l);

// the checks below want the machine stopped

// core 0 waits for input in the shell at the level the entry wants, with
// D, A, I and F masked; the others wait in the entry code's idle loop
void hostile_expect_cores(qemu_machine &m, const hostile_entry &k, const hostile_layout &l);

// at the first prompt every byte of .bss is zero but for what the start-up
// has written since: the agent count and the registered records, and on a
// Pi the UART's divisors
void hostile_expect_bss_cleared(qemu_machine &m, const hostile_layout &l);

// RAM the kernel has no business writing still holds what the loader or
// the file put there: below the image, above the stack, the doubleword at
// the bottom of the stack (the .bss clear must not reach it), and the
// image's code and read-only data
void hostile_expect_untouched(qemu_machine &m, const hostile_layout &l);

// the end of every hostile run: the cores and the untouched RAM as above,
// the stack depth (printed, recorded, within 2 KiB; every byte below it
// still patterned); then QEMU quits, and its exception log must hold
// nothing but the loader's PSCI calls and the drop from EL2, none of
// them a fault as vtcon tells one
void hostile_finish(qemu_machine &m, const hostile_entry &k, const hostile_layout &l);
