// a fault the kernel takes, as vtcon tells it: the QEMU vtcon starts has
// its exception log watched (host/qemu_fault_watch.h), and at the first
// fault the machine is stopped, the faulting core's registers, the memory
// map and the stack read, QEMU killed and the fault explained
// (host/fault.h); on a line vtcon attached to, a Pi's kernel tells its
// fault in a line of its own (host/fault_line.h), explained by the image
// the board runs. and, for a kernel that hangs, where it is now
#pragma once
#include <string>

#include "tools/vtcon/vtcon_line.h"

// the ELF of an image: an ELF itself, and for a raw image NAME8.img the
// NAME.elf that make writes it from, beside it
std::string vtcon_elf_of(const std::string &image);

// vtcon's exit status when the kernel took a fault
enum { VTCON_EXIT_FAULT = 3 };

// the machine vtcon started has taken a fault, or the kernel on the line
// vtcon attached to has sent its fault line; never blocks
bool vtcon_fault_came(const vtcon_line &l);
// readable once it has, for a poll loop; -1 on a line vtcon did not start
int vtcon_fault_fd(const vtcon_line &l);

// the first fault's report, its lines ending in "\n"; QEMU is killed
std::string vtcon_fault_report(vtcon_line &l);

// the report on stderr and in the console on stdout, unless stdout is the
// same file; VTCON_EXIT_FAULT
int vtcon_fault_tell(const std::string &report);

// where the kernel is now, its lines ending in "\n": the machine stopped,
// core 0's place and backtrace read, and the machine let run on. on a line
// vtcon did not start, that it cannot tell
std::string vtcon_where_now(vtcon_line &l);
