// the line a Pi's vector table (platform/bcm283x/fault.S) sends when the
// kernel takes an exception, where no debugger watches the board, and that
// vtcon reads on the line it attached to (host/fault_line.h). plain
// #defines, for the assembly and the host alike. apart from console/line.h,
// whose checksum the virt image's debug information carries: the virt image
// stays as it is
#pragma once

// the line, each byte as the table sends it (its own CR LFs, not
// uart_puts'): every FAULT_LINE_FIELD is one value in lower-case hex, no
// leading zeros, the values in the order of their numbers below. it begins
// with CR LF to stand on a line of its own after whatever the console had
// half written (the prompt and the byte that faulted)
#define FAULT_LINE "\r\nvantrope: fault % ESR % ELR % FAR % SP % FP % LR %\r\n"
#define FAULT_LINE_FIELD '%'

// the vector's number, 0 to 15: its group (the level the table serves on
// SP_EL0, on its own SP, or entered from a lower level in AArch64 or in
// AArch32) times 4 plus its kind (synchronous, IRQ, FIQ, SError), telling
// a fault from a stray interrupt
#define FAULT_LINE_VECTOR 0
// ESR_ELx: what went wrong, its class (bits 31:26) and syndrome
#define FAULT_LINE_ESR 1
// ELR_ELx: the faulting instruction, the place in the code
#define FAULT_LINE_ELR 2
// FAR_ELx: the address an abort wanted (its other classes leave it unknown)
#define FAULT_LINE_FAR 3
// the stack pointer at the fault: whether the stack ran off its end
#define FAULT_LINE_SP 4
// x29 and x30: the newest frame record and the return address, where the
// backtrace starts; the board's memory is out of reach, so it ends there
#define FAULT_LINE_FP 5
#define FAULT_LINE_LR 6
#define FAULT_LINE_FIELDS 7
