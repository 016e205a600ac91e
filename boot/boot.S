// entry point: the loader jumps here on every core it starts, MMU off.
// only core 0 of the cluster goes on; it leaves EL2 for EL1 when entered
// there, enables the FP/SIMD unit, takes the stack, zeroes .bss and calls
// kernel_main. uses x0, x1 and sp only.

	.section .text.boot, "ax"
	.global _start
	.global halt

_start:
	mrs	x0, mpidr_el1
	and	x0, x0, #3		// Aff0 bits [1:0]: nonzero parks
	cbnz	x0, halt

	mrs	x0, CurrentEL
	lsr	x0, x0, #2
	cmp	x0, #2
	b.ne	in_el1			// EL1 and EL3 stay where they are

	mov	x0, #0x300000		// FPEN = 0b11: no FP/SIMD traps at EL1/EL0
	msr	cpacr_el1, x0
	mov	x0, #0x80000000		// RW: EL1 is AArch64, nothing else trapped or routed
	msr	hcr_el2, x0
	mov	x0, #0x3c5		// EL1h with D, A, I and F masked
	msr	spsr_el2, x0
	adr	x0, in_el1
	msr	elr_el2, x0
	eret

in_el1:
	mov	x0, #0x300000		// again, now for the level we run at
	msr	cpacr_el1, x0
	isb				// FP enable in force before any FP instruction
	ldr	x0, stack_top_addr
	mov	sp, x0
	ldr	x0, bss_start_addr
	ldr	x1, bss_end_addr

bss_loop:				// region is non-empty and 16-byte aligned
	str	xzr, [x0], #8
	cmp	x0, x1
	b.lo	bss_loop

	bl	kernel_main

halt:					// parked cores, and the end should kernel_main return
	wfe
	b	halt

	.balign	8			// 64-bit loads must be naturally aligned with the MMU off
stack_top_addr:	.quad	_stack_top
bss_start_addr:	.quad	_bss_start
bss_end_addr:	.quad	_bss_end
