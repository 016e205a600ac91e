// the firmware stand-in: runs on core 0 before the kernel, at whatever level QEMU
// starts it (EL1, EL2 or EL3), with translation off. it leaves the machine
// the way a careless firmware would: RAM around the image and the image's
// .bss and stack full of a pattern, garbage in x0..x3, alignment checking
// on, on request the secondaries switched on by PSCI, and on request EL2
// left trapping what EL1 uses (from EL3 the image then entered at EL2,
// as the Pi's firmware enters it). any exception
// parks the core in the vectors below, so a fault shows as one -d int entry
// and a stopped PC instead of an endless stream of nested faults.
// position independent: every address comes from the parameter block.
// its own state lives in x19..x26, which PSCI calls preserve.
#include "loader_params.h"

	.text
loader_start:
	adr	x19, params

	// fill each range with the pattern, one doubleword at a time
	ldr	x20, [x19, #LP_PATTERN]
	add	x21, x19, #LP_RANGES
fill_range:
	ldp	x22, x23, [x21], #16
	cbz	x23, fill_done		// a zero end closes the list
fill_word:
	cmp	x22, x23
	b.hs	fill_range
	str	x20, [x22], #8
	b	fill_word
fill_done:

	// SCTLR.A for EL1 and for our own level; M stays 0. QEMU checks
	// alignment with translation off only when A is set
	adr	x23, vectors
	mrs	x22, sctlr_el1
	orr	x22, x22, #2
	msr	sctlr_el1, x22
	msr	vbar_el1, x23
	mrs	x24, CurrentEL
	lsr	x24, x24, #2
	cmp	x24, #2
	b.lo	level_done
	b.hi	at_el3
	mrs	x22, sctlr_el2
	orr	x22, x22, #2
	msr	sctlr_el2, x22
	msr	vbar_el2, x23
	b	level_done
at_el3:
	mrs	x22, sctlr_el3
	orr	x22, x22, #2
	msr	sctlr_el3, x22
	msr	vbar_el3, x23
level_done:
	isb

	// on request, EL2's controls of EL1 as no firmware's stub would leave
	// them: CNTHCTL_EL2 0 (EL1's reads of CNTPCT_EL0 and its physical
	// timer trapped), CNTVOFF_EL2 the value asked for, CPTR_EL2 its RES1
	// bits with TFP (10) and TCPAC (31): FP, SIMD and CPACR_EL1 trapped
	ldr	x25, [x19, #LP_EL2_TRAPS]
	cbz	x25, el2_done
	cmp	x24, #2
	b.lo	el2_done
	msr	cnthctl_el2, xzr
	msr	cntvoff_el2, x25
	mov	x22, #0x37ff
	movk	x22, #0x8000, lsl #16
	msr	cptr_el2, x22
	isb
el2_done:

	// secondaries 1..cores-1 by PSCI CPU_ON: QEMU's PSCI answers HVC
	// from EL1 and SMC from EL2 (at EL3 QEMU starts them all itself)
	ldr	x25, [x19, #LP_CORES]
	mov	x26, #1
cpu_on:
	cmp	x26, x25
	b.hs	cpus_done
	movz	x0, #0xc400, lsl #16	// CPU_ON, SMC64 calling convention
	movk	x0, #0x0003
	mov	x1, x26			// target MPIDR: Aff0 = core number
	ldr	x2, [x19, #LP_ENTRY]
	ldr	x3, [x19, #LP_REGS]	// context id: the secondary's x0
	cmp	x24, #1
	b.ne	1f
	hvc	#0
	b	2f
1:	smc	#0
2:	add	x26, x26, #1
	b	cpu_on
cpus_done:

	ldr	x4, [x19, #LP_ENTRY]
	ldp	x0, x1, [x19, #LP_REGS]
	ldp	x2, x3, [x19, #LP_REGS + 16]
	// EL2 left as asked from EL3: the entry made there, non-secure
	// (SCR_EL3: NS, its RES1 bits 5:4, SMD, HCE, RW), EL2h with D, A, I
	// and F masked
	ldr	x5, [x19, #LP_EL2_TRAPS]
	cbz	x5, enter
	cmp	x24, #3
	b.ne	enter
	mov	x5, #0x5b1
	msr	scr_el3, x5
	mov	x5, #0x3c9
	msr	spsr_el3, x5
	msr	elr_el3, x4
	eret
enter:
	br	x4

	// 16 entries, each a wait loop. VBAR needs 2 KiB alignment, which
	// holds for a loader placed at a 2 KiB boundary
	.org	LOADER_VECTORS
vectors:
	.rept	16
	wfe
	b	. - 4
	.balign	0x80
	.endr

	// filled in by the tests; the built binary ends with it
	.balign	8
params:
	.quad	LOADER_MAGIC
	.fill	(LP_SIZE - 8) / 8, 8, 0
