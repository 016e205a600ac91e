// the Pi boards' exception vectors: on a board no debugger watches, an
// exception would otherwise send the core round an empty table for ever,
// silent. every entry sends the fault line of console/fault_line.h on the
// PL011 and parks the core. the table's layout is the Arm ARM's (DDI
// 0487, the AArch64 exception model's vector offsets from VBAR_ELx): 16
// entries of 0x80 bytes, four groups of four, at a base 2 KiB aligned.
// the handler keeps off the stack (it may be what broke) and leaves sp,
// x29 and x30 as the fault left them, for a host that stops the machine
// and reads them; it uses x0-x15. start.S installs the table
// (board_fault_vectors_on) before the common entry code

#include "console/fault_line.h"

	// the PL011's registers and flag, as uart/pl011.h names them
	.equ	UARTDR, 0x00
	.equ	UARTFR, 0x18
	.equ	FR_TXFF_BIT, 5

	// how often a byte reads the flags for room before it goes regardless:
	// at tens of nanoseconds a read or more, longer than a byte takes at
	// the slowest speed make builds for (0.22 s at 46 baud), and the most
	// a UART that takes nothing (off, before uart_init) holds the core
	// from its park, once
	.equ	TX_POLLS, 1 << 26

// each value waits in the register of its number: x0 the vector, x1
// ESR, ... x6 LR
#define FIELD_REG_(n) x##n
#define FIELD_REG(n) FIELD_REG_(n)

// one byte out, once the FIFO has room or the polls left (x14) are spent;
// a byte that waited in vain leaves none for the bytes after it. x8 the
// UART, x10 and x13
.macro	put byte
	mov	x13, x14
8:	ldr	w10, [x8, #UARTFR]
	tbz	w10, #FR_TXFF_BIT, 9f
	subs	x13, x13, #1
	b.pl	8b
	mov	x14, #0
9:	str	\byte, [x8, #UARTDR]
.endm

// an entry: its number, and the stack pointer the fault ran on, which is
// SP_EL0 in the first group (SP0) and otherwise the one the handler has
.macro	vector number
	.balign	0x80
	mov	FIELD_REG(FAULT_LINE_VECTOR), #\number
	.if	\number < 4
	mrs	FIELD_REG(FAULT_LINE_SP), sp_el0
	.else
	mov	FIELD_REG(FAULT_LINE_SP), sp
	.endif
	b	fault_line
.endm

	.text
	.balign	0x800			// VBAR's bits 10:0 are zero
	.global	board_fault_vectors
	.type	board_fault_vectors, %function
board_fault_vectors:
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	vector	\n
	.endr
	.size	board_fault_vectors, 0x800

// the values of the level the exception was taken to, then the line
fault_line:
	mrs	x9, CurrentEL
	cmp	x9, #(2 << 2)
	b.hi	fault_to_el3
	b.eq	fault_to_el2
	mrs	FIELD_REG(FAULT_LINE_ESR), esr_el1
	mrs	FIELD_REG(FAULT_LINE_ELR), elr_el1
	mrs	FIELD_REG(FAULT_LINE_FAR), far_el1
	b	fault_registers
fault_to_el2:
	mrs	FIELD_REG(FAULT_LINE_ESR), esr_el2
	mrs	FIELD_REG(FAULT_LINE_ELR), elr_el2
	mrs	FIELD_REG(FAULT_LINE_FAR), far_el2
	b	fault_registers
fault_to_el3:
	mrs	FIELD_REG(FAULT_LINE_ESR), esr_el3
	mrs	FIELD_REG(FAULT_LINE_ELR), elr_el3
	mrs	FIELD_REG(FAULT_LINE_FAR), far_el3
fault_registers:			// as the fault left them
	mov	FIELD_REG(FAULT_LINE_FP), x29
	mov	FIELD_REG(FAULT_LINE_LR), x30
	ldr	x8, =BOARD_UART
	mov	x14, #TX_POLLS
	adr	x7, fault_text

fault_next:				// the line's text, a byte at a time
	ldrb	w9, [x7], #1
	cbz	w9, board_fault_park
	cmp	w9, #FAULT_LINE_FIELD
	b.eq	fault_field
	put	w9
	b	fault_next

fault_field:				// x0 in hex from its first digit
	orr	x12, x0, #1
	clz	x12, x12
	mov	x11, #63
	sub	x11, x11, x12
	bic	x11, x11, #3		// the leading digit's shift
fault_digit:
	lsr	x12, x0, x11
	and	x12, x12, #0xf
	add	w9, w12, #'0'
	add	w15, w12, #('a' - 10)
	cmp	w12, #10
	csel	w9, w9, w15, lo
	put	w9
	subs	x11, x11, #4
	b.ge	fault_digit
	.if	FAULT_LINE_FIELDS != 7
	.error	"the line's values move up one register each, seven of them"
	.endif
	mov	x0, x1			// the next value up
	mov	x1, x2
	mov	x2, x3
	mov	x3, x4
	mov	x4, x5
	mov	x5, x6
	b	fault_next

	.global	board_fault_park
	.type	board_fault_park, %function
board_fault_park:			// the line sent: the core stays here
	wfe
	b	board_fault_park
	.size	board_fault_park, . - board_fault_park

fault_text:
	.asciz	FAULT_LINE

// x9: the table's address, for VBAR_EL1 (where the kernel runs, having
// left EL2) and for the level the core runs at when that is EL2 or EL3
// (QEMU's raspi boards run an ELF at EL3 on every core). a leaf: x10
	.balign	4
	.global	board_fault_vectors_on
board_fault_vectors_on:
	msr	vbar_el1, x9
	mrs	x10, CurrentEL
	cmp	x10, #(2 << 2)
	b.lo	vectors_set
	b.eq	vectors_to_el2
	msr	vbar_el3, x9
	b	vectors_set
vectors_to_el2:
	msr	vbar_el2, x9
vectors_set:
	isb
	ret

	.balign	8			// 64-bit literals must be naturally aligned
	.ltorg
